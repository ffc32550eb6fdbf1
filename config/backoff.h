#pragma once

class QRandomGenerator;

// The delays of a link that retries after failures: each attempt waits a
// step with about 10 % jitter, so that many gateways do not come back in
// lockstep; the step doubles after each attempt up to the cap. Shared by the
// control connection, the voice link and the board link.
class Backoff
{
public:
    Backoff(int initialMs, int maxMs) : m_initialMs(initialMs), m_maxMs(maxMs) {}
    // For limits that may change between attempts; the step reached stays.
    void setLimits(int initialMs, int maxMs)
    {
        m_initialMs = initialMs;
        m_maxMs = maxMs;
    }

    // The delay before the next attempt; the step then grows.
    int next(QRandomGenerator &random);
    // The step the next attempt would wait, before jitter.
    int step() const { return m_stepMs > 0 ? m_stepMs : m_initialMs; }
    // Back to the first step, after a success.
    void reset() { m_stepMs = 0; }

private:
    int m_initialMs;
    int m_maxMs;
    int m_stepMs = 0; // 0: no attempt since the last reset
};
