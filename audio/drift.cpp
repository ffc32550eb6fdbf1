/*
 * Averages the fill into a target first, then steers the playout speed by the smoothed error.
 */
#include "audio/drift.h"

#include <algorithm>
#include <cmath>

void DriftControl::reset()
{
    *this = DriftControl();
}

void DriftControl::observe(double fillMs, double periodMs)
{
    if (periodMs <= 0.0)
        return;
    if (!settled()) {
        m_settledMs += periodMs;
        m_sumMs += fillMs * periodMs;
        if (settled())
            m_smoothedMs = m_targetMs = m_sumMs / m_settledMs;
        return;
    }
    const double alpha = std::min(1.0, periodMs / kSmoothingMs);
    m_smoothedMs += alpha * (fillMs - m_smoothedMs);
    const double error = m_smoothedMs - m_targetMs;
    // An error of +7 ms is 5 beyond the band, so speed() gives 1.005; from 22 ms the cap holds.
    const double beyond = std::max(0.0, std::fabs(error) - kDeadBandMs);
    m_correction = std::copysign(std::min(kMaxCorrection, beyond * kGainPerMs), error);
}
