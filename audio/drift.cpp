#include "audio/drift.h"

#include <algorithm>
#include <cmath>

void DriftControl::reset()
{
    *this = DriftControl();
}

void DriftControl::setTargetMs(double targetMs)
{
    m_given = true;
    m_targetMs = targetMs;
    m_settledMs = kSettleMs;
}

void DriftControl::observe(double fillMs, double periodMs)
{
    if (periodMs <= 0.0)
        return;
    // The first fill of an over is mostly on its way to the card, not the
    // buffer's steady fill: the average starts from the target, and only a
    // fill that stays off it moves the speed.
    if (m_given && !m_observed)
        m_smoothedMs = m_targetMs;
    m_observed = true;
    if (!m_given && !settled()) {
        m_settledMs += periodMs;
        m_sumMs += fillMs * periodMs;
        if (settled())
            m_smoothedMs = m_targetMs = m_sumMs / m_settledMs;
        return;
    }
    const double alpha = std::min(1.0, periodMs / kSmoothingMs);
    m_smoothedMs += alpha * (fillMs - m_smoothedMs);
    const double error = m_smoothedMs - m_targetMs;
    const double beyond = std::max(0.0, std::fabs(error) - kDeadBandMs);
    m_correction = std::copysign(std::min(kMaxCorrection, beyond * kGainPerMs), error);
}
