/*
 * Supplies the fixed label words for the counters and the stopwatch that adds up time spent in a
 * state.
 */
#include "metrics/figures.h"

const char *directionLabel(Direction direction)
{
    return direction == Direction::Uplink ? "uplink" : "downlink";
}

const char *linkLabel(LinkKind link)
{
    switch (link) {
    case LinkKind::Server:
        return "server";
    case LinkKind::Voice:
        return "voice";
    case LinkKind::Board:
        return "board";
    }
    return "";
}

const char *dropReasonLabel(DropReason reason)
{
    return reason == DropReason::VoiceLinkDown ? "voice_link_down" : "key_unusable";
}

void Stopwatch::set(bool on, qint64 nowMs)
{
    // A repeated "on" must not move m_sinceMs, or the time since the real start would be lost.
    if (on == m_on)
        return;
    if (on)
        m_sinceMs = nowMs;
    else
        m_doneMs += qMax<qint64>(0, nowMs - m_sinceMs);
    m_on = on;
}

double Stopwatch::seconds(qint64 nowMs) const
{
    // Includes the open stretch without closing it.
    const qint64 running = m_on ? qMax<qint64>(0, nowMs - m_sinceMs) : 0;
    return double(m_doneMs + running) / 1000.0;
}
