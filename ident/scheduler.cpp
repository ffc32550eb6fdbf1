/*
 * Turns traffic events and clock readings into a decision to start or cancel an identification.
 * Events that can open a gap end in tryStart(), the one place that returns Start; it sets
 * m_playing, which blocks further starts until finished(), emergencyStop() or a disabling policy
 * clears it. track() has to follow changes to what owed() reads, so that m_owedAtMs holds the
 * moment the debt arose.
 */
#include "ident/scheduler.h"

#include <QtGlobal>

IdentScheduler::IdentScheduler(qint64 nowMs) : m_referenceMs(nowMs) {}

bool IdentScheduler::owed() const
{
    return m_policy.enabled && (m_keyedSince || !m_policy.afterTxOnly);
}

void IdentScheduler::track(qint64 nowMs)
{
    const bool owedNow = owed();
    // Only the change from not owed to owed is stamped; later keying leaves the first time in
    // place.
    if (owedNow && !m_owed)
        m_owedAtMs = nowMs;
    m_owed = owedNow;
}

IdentScheduler::Action IdentScheduler::tryStart(qint64 nowMs)
{
    if (m_playing || m_roomTalking || m_squelchOpen || !owed())
        return Action::None;
    // With an interval of 600000 ms counted from 0, a start is possible from 540000 on.
    if (nowMs < deadline() - kPoliteWindowMs)
        return Action::None;
    // Computed before m_referenceMs moves, because deadline() depends on it. Deadline 600000,
    // keyed at 700000, started at 705000: 5000 late, not 105000.
    m_lateMs = qMax<qint64>(0, nowMs - qMax(deadline(), m_owedAtMs));
    m_playing = true;
    m_referenceMs = nowMs;
    m_keyedSince = false;
    // Cleared so that track() sees a new debt and stamps it when the policy owes one without
    // keying.
    m_owed = false;
    track(nowMs);
    return Action::Start;
}

IdentScheduler::Action IdentScheduler::setPolicy(const Policy &policy, qint64 nowMs)
{
    const bool wasEnabled = m_policy.enabled;
    m_policy = policy;
    if (!policy.enabled) {
        m_keyedSince = false;
        track(nowMs);
        if (m_playing) {
            m_playing = false;
            return Action::Cancel;
        }
        return Action::None;
    }
    // What went out while identification was off is not owed.
    if (!wasEnabled) {
        m_referenceMs = nowMs;
        m_keyedSince = false;
    }
    track(nowMs);
    return tryStart(nowMs);
}

IdentScheduler::Action IdentScheduler::roomOverStarted(qint64)
{
    // One that plays goes on: it is short, and cutting it would leave the
    // station unidentified. A talker keeps PTT afterwards.
    m_roomTalking = true;
    return Action::None;
}

IdentScheduler::Action IdentScheduler::roomOverEnded(qint64 nowMs)
{
    m_roomTalking = false;
    return tryStart(nowMs);
}

IdentScheduler::Action IdentScheduler::squelchChanged(bool open, qint64 nowMs)
{
    m_squelchOpen = open;
    return open ? Action::None : tryStart(nowMs);
}

void IdentScheduler::transmitterKeyed(qint64 nowMs)
{
    // While off this is undone when identification is switched on.
    m_keyedSince = true;
    track(nowMs);
}

IdentScheduler::Action IdentScheduler::emergencyStop(qint64 nowMs)
{
    // A full interval must pass again, even under a policy that owes without keying.
    m_referenceMs = nowMs;
    m_keyedSince = false;
    m_owed = false;
    track(nowMs);
    if (!m_playing)
        return Action::None;
    m_playing = false;
    return Action::Cancel;
}

void IdentScheduler::finished(qint64)
{
    m_playing = false;
}

IdentScheduler::Action IdentScheduler::tick(qint64 nowMs)
{
    return tryStart(nowMs);
}

std::optional<qint64> IdentScheduler::dueInMs(qint64 nowMs) const
{
    if (m_playing || !owed())
        return std::nullopt;
    return qMax<qint64>(0, deadline() - nowMs);
}
