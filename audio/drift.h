#pragma once

// Keeps the software buffer at the fill an over started with, whatever the
// card's clock does against the talker's: a card that runs fast drains the
// buffer, a slow one fills it. The fill is observed once per period written;
// after a settling time its average becomes the target, and from then on a
// smoothed fill that stays off the target asks for a small change of the
// playout speed, proportional to the excess and limited to kMaxCorrection.
class DriftControl
{
public:
    static constexpr double kSettleMs = 1000.0; // averaging for the target
    // The loop settles in about a second without overshoot: the correction
    // answers an error within 1 s, the average looks back half that.
    static constexpr double kSmoothingMs = 500.0;  // time constant of the fill average
    static constexpr double kDeadBandMs = 2.0;     // fill errors below this are left alone
    static constexpr double kGainPerMs = 0.001;    // speed change per ms of error beyond the band
    static constexpr double kMaxCorrection = 0.02; // 2 %: the worst card and a few losses

    // Starts over with no target: the next observations settle it.
    void reset();
    // One observation of the fill, periodMs after the last one.
    void observe(double fillMs, double periodMs);
    // Input samples to play per output sample: 1 at the target, above 1
    // when the buffer is too full.
    double speed() const { return 1.0 + m_correction; }
    bool settled() const { return m_settledMs >= kSettleMs; }
    double targetMs() const { return m_targetMs; }
    double smoothedMs() const { return m_smoothedMs; }

private:
    double m_settledMs = 0.0;
    double m_sumMs = 0.0;
    double m_targetMs = 0.0;
    double m_smoothedMs = 0.0;
    double m_correction = 0.0;
};
