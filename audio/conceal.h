#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <deque>

// A talker's arrival pacing, without sequence numbers: he sends one frame
// each frame duration, so the earliest arrivals of an over draw a line of
// nominal times, and how late each frame comes behind that line is the
// path's jitter. A frame that comes more than one frame duration later than
// the jitter explains follows frames that were lost.
class ArrivalPacing
{
public:
    static constexpr int kWindowFrames = 150; // the last 3 s of 20 ms frames
    static constexpr int kMaxMissing = 3;
    static constexpr size_t kWarmUpFrames = 25; // a longer pause is a pause, not a loss

    explicit ArrivalPacing(double frameMs = 20.0) : m_frameMs(frameMs) {}

    // A new over: the line and the jitter start afresh.
    void reset();
    // One frame arrived at nowMs; the frames missing just before it.
    int arrive(double nowMs);
    // How late the talker's frames came behind his line, 95th percentile
    // of the window (0 until a few frames arrived).
    double jitterMs() const;
    double frameMs() const { return m_frameMs; }

private:
    double m_frameMs;
    bool m_started = false;
    double m_baseMs = 0.0; // nominal arrival of frame 0
    qint64 m_index = 0;    // of the last frame arrived
    std::deque<double> m_lateness;
};

// The software buffer's target from the jitter the talker shows: enough to
// cover his frames' lateness plus half a frame of fill between arrivals,
// kept within what the card and the buffer allow.
double playoutTargetMs(double jitterMs, double frameMs, double minMs, double maxMs);

// Share of the frames lost, smoothed over about `frames` frames.
class LossRatio
{
public:
    explicit LossRatio(int frames = 500) : m_alpha(1.0 / frames) {}
    void observe(int received, int missing);
    double percent() const { return 100.0 * m_ratio; }
    // Enough frames seen for the share to mean something.
    bool isKnown() const { return m_seen * m_alpha >= 1.0; }

private:
    double m_alpha;
    qint64 m_seen = 0;
    double m_ratio = 0.0;
};

// Mono 16-bit PCM helpers of the concealment.
double rmsOf(const qint16 *pcm, int n);
// Holds a concealed frame at the level the talker had: each block of
// blockSamples is scaled towards referenceRms (times hold, which falls with
// every further frame concealed in a row), never by more than maxGain.
void holdLevel(QByteArray &pcm, double referenceRms, double hold, int blockSamples, double maxGain = 10.0);
// Cross-fades the head of a real frame from the concealment's continuation
// (raised cosine over the continuation's length).
void crossFade(QByteArray &frame, const QByteArray &continuation);
