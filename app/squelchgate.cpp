/*
 * Turns squelch edges and clock readings into the start, stop and time-out of transmissions, as a
 * state machine over m_phase. squelch() takes the edges, tick() the passing of time, and each
 * returns one action for the caller to carry out. Deadlines are derived afresh from the stored
 * times, so nextDeadline() has to be asked again after either call, and all nowMs values must come
 * from one clock.
 */
#include "app/squelchgate.h"

#include <algorithm>

SquelchGate::Action SquelchGate::squelch(bool open, qint64 nowMs)
{
    // Repeated reports end here, so the cases below see real edges only; in Closed that edge is an
    // opening.
    if (open == m_open)
        return Action::None;
    m_open = open;
    switch (m_phase) {
    case Phase::Closed:
        m_overStart = nowMs;
        m_held.clear();
        if (m_timing.minMs > 0) {
            m_phase = Phase::Qualifying;
            return Action::None;
        }
        return startOver();
    case Phase::Qualifying:
        // A kerchunk: nothing of it reaches the room.
        m_phase = Phase::Closed;
        m_held.clear();
        return Action::None;
    case Phase::Open:
        m_closedAt = nowMs;
        if (m_timing.hangMs > 0) {
            m_phase = Phase::Hanging;
            return Action::None;
        }
        m_phase = Phase::Closed;
        return Action::Stop;
    case Phase::Hanging:
        // m_overStart stays as it was, so the time limit counts across the gap.
        m_phase = Phase::Open;
        return Action::None;
    case Phase::TimedOut:
        // Opening again restarts nothing; closing starts the penalty.
        if (!open)
            m_closedAt = nowMs;
        return Action::None;
    }
    return Action::None;
}

SquelchGate::Action SquelchGate::tick(qint64 nowMs)
{
    const std::optional<qint64> due = nextDeadline();
    if (!due || nowMs < *due)
        return Action::None;
    const bool limited = m_timing.timeoutMs > 0;
    const bool overLong = limited && nowMs - m_overStart >= m_timing.timeoutMs;
    switch (m_phase) {
    case Phase::Closed:
        return Action::None;
    case Phase::Qualifying:
        if (overLong)
            return cut(nowMs);
        return startOver();
    case Phase::Open:
        return overLong ? cut(nowMs) : Action::None;
    case Phase::Hanging:
        // The limit wins over the hang: with timeoutMs 180000 and hangMs 500, an over begun at 0
        // and closed at 179800 is cut at 180000, not stopped at 180300. The penalty still counts
        // from the closing and ends at 181800.
        if (overLong)
            return cut(nowMs);
        m_phase = Phase::Closed;
        return Action::Stop;
    case Phase::TimedOut:
        if (m_open) {
            m_lastWarned = nowMs;
            return Action::WarnAgain;
        }
        m_phase = Phase::Closed;
        return Action::Cleared;
    }
    return Action::None;
}

std::optional<qint64> SquelchGate::nextDeadline() const
{
    const std::optional<qint64> limit =
        m_timing.timeoutMs > 0 ? std::optional<qint64>(m_overStart + m_timing.timeoutMs) : std::nullopt;
    auto earliest = [&limit](qint64 t) { return limit ? std::min(t, *limit) : t; };
    switch (m_phase) {
    case Phase::Closed:
        return std::nullopt;
    case Phase::Qualifying:
        return earliest(m_overStart + m_timing.minMs);
    case Phase::Open:
        return limit;
    case Phase::Hanging:
        return earliest(m_closedAt + m_timing.hangMs);
    case Phase::TimedOut:
        return m_open ? m_lastWarned + kWarningRepeatMs : m_closedAt + kPenaltyMs;
    }
    return std::nullopt;
}

bool SquelchGate::hold(const QByteArray &data)
{
    if (m_phase != Phase::Qualifying)
        return false;
    // The first frames are the over's start; they are the ones kept.
    if (m_held.size() < kMaxHeldFrames)
        m_held.append(data);
    // True even for a frame dropped at the limit, since it still belongs to the gate.
    return true;
}

QVector<QByteArray> SquelchGate::takeHeld()
{
    QVector<QByteArray> held;
    held.swap(m_held);
    return held;
}

bool SquelchGate::wantsFrames() const
{
    return m_phase == Phase::Qualifying || inOver();
}

SquelchGate::Action SquelchGate::startOver()
{
    // m_held stays filled, for takeHeld() to collect after Start.
    m_phase = Phase::Open;
    return Action::Start;
}

SquelchGate::Action SquelchGate::cut(qint64 nowMs)
{
    m_held.clear();
    m_phase = Phase::TimedOut;
    m_lastWarned = nowMs;
    return Action::TimeOut;
}
