/*
 * Turns reports of what the gateway does into counters, gauges and events. Reports on overs, PTT,
 * squelch and links are compared with the state kept and return early when nothing changed.
 * Otherwise the kept state is updated first, then the event goes out, then the state listeners are
 * called, so a listener already sees the change. Time-outs, identifications and emergency stops
 * count at every call and send an event without a state notification.
 */
#include "metrics/tracker.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace {
qint64 processMonotonicMs()
{
    // Starts at the first call, so the values mean something only as differences.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}
} // namespace

void Tracker::setClocks(std::function<qint64()> monotonicMs, std::function<qint64()> wallMs)
{
    m_monotonic = std::move(monotonicMs);
    m_wall = std::move(wallMs);
}

void Tracker::clearListeners()
{
    m_eventListeners.clear();
    m_stateListeners.clear();
}

void Tracker::overStarted(Direction direction, const QString &callsign, const QString &room)
{
    Over &over = m_overs[int(direction)];
    // A new talker without an end between them: the first over ends here.
    if (over.active && over.callsign == callsign)
        return;
    // The end goes out while the slot still holds the previous talker, so listeners get OverEnd
    // with the old callsign and only then OverStart with the new one.
    if (over.active)
        overEnded(direction, QStringLiteral("next_talker"));
    // Replacing the whole slot also clears timedOut left by an earlier over.
    over = Over{true, nowMs(), callsign, room};
    m_figures.overs[int(direction)] += 1;
    if (direction == Direction::Uplink)
        m_figures.uplink.set(true, over.startMs);
    GatewayEvent event;
    event.kind = GatewayEvent::Kind::OverStart;
    event.direction = direction;
    event.callsign = callsign;
    event.room = room;
    emitEvent(event);
    notifyState();
}

void Tracker::overEnded(Direction direction, const QString &how)
{
    Over &over = m_overs[int(direction)];
    if (!over.active)
        return;
    const qint64 now = nowMs();
    // Inactive before any listener runs: a second end, even from within a listener, returns at the
    // check above. Callsign, room and start stay in the slot for the event.
    over.active = false;
    if (direction == Direction::Uplink)
        m_figures.uplink.set(false, now);
    GatewayEvent event;
    event.kind = GatewayEvent::Kind::OverEnd;
    event.direction = direction;
    event.callsign = over.callsign;
    event.room = over.room;
    // Start 5000 and now 17500 give 12.5 s; a clock that ran backwards gives 0.
    event.durationSeconds = double(qMax<qint64>(0, now - over.startMs)) / 1000.0;
    // However it was finally let go, an over that the time-out cut ended there.
    event.how = over.timedOut ? QStringLiteral("timeout") : how;
    emitEvent(event);
    notifyState();
}

void Tracker::pttChanged(bool keyed)
{
    if (keyed == m_figures.ptt.isOn())
        return;
    m_figures.ptt.set(keyed, nowMs());
    GatewayEvent event;
    event.kind = GatewayEvent::Kind::Ptt;
    event.on = keyed;
    emitEvent(event);
    notifyState();
}

void Tracker::squelchChanged(bool open)
{
    if (open == m_squelch)
        return;
    m_squelch = open;
    GatewayEvent event;
    event.kind = GatewayEvent::Kind::Squelch;
    event.on = open;
    emitEvent(event);
    notifyState();
}

void Tracker::linkChanged(LinkKind link, bool up)
{
    const int i = int(link);
    if (up == m_linkUp[i])
        return;
    m_linkUp[i] = up;
    // The first time a link comes up is no healing.
    const bool healed = up && m_linkSeen[i];
    // Must follow the line above, which needs the old value. Up, down, up gives nothing, LinkLost,
    // then LinkHealed with one reconnect counted.
    m_linkSeen[i] = m_linkSeen[i] || up;
    if (healed)
        m_figures.reconnects[i] += 1;
    if (!up || healed) {
        GatewayEvent event;
        event.kind = up ? GatewayEvent::Kind::LinkHealed : GatewayEvent::Kind::LinkLost;
        event.link = link;
        emitEvent(event);
    }
    notifyState();
}

void Tracker::timeoutOccurred(Direction direction)
{
    m_figures.timeouts[int(direction)] += 1;
    // The over stays active; the mark only decides the reason that overEnded() reports later.
    m_overs[int(direction)].timedOut = m_overs[int(direction)].active;
    GatewayEvent event;
    event.kind = GatewayEvent::Kind::Timeout;
    event.direction = direction;
    event.callsign = m_overs[int(direction)].callsign;
    event.room = m_overs[int(direction)].room;
    emitEvent(event);
}

void Tracker::identificationSent()
{
    m_figures.identifications += 1;
    GatewayEvent event;
    event.kind = GatewayEvent::Kind::Identification;
    emitEvent(event);
}

void Tracker::emergencyStopTaken()
{
    m_figures.emergencyStops += 1;
    GatewayEvent event;
    event.kind = GatewayEvent::Kind::EmergencyStop;
    emitEvent(event);
}

void Tracker::stateChanged()
{
    notifyState();
}

void Tracker::emitEvent(GatewayEvent event)
{
    event.atMs = m_wall ? m_wall() : QDateTime::currentMSecsSinceEpoch();
    // A listener may add listeners; only those present now hear this one.
    const std::vector<EventListener> listeners = m_eventListeners;
    for (const EventListener &listener : listeners)
        listener(event);
}

void Tracker::notifyState()
{
    // Iterates over a copy, so a listener may add or clear listeners without upsetting the loop.
    const std::vector<StateListener> listeners = m_stateListeners;
    for (const StateListener &listener : listeners)
        listener();
}

qint64 Tracker::nowMs() const
{
    return m_monotonic ? m_monotonic() : processMonotonicMs();
}
