/*
 * Keeps the open overs of both directions: one uplink slot, and a downlink table by talker key
 * with a separate list for the order of starts. An over starts in begin, which stamps it and emits
 * overStarted, and ends in finish, which adds duration and reason and emits overEnded. Member
 * lists open and close downlink overs; an end decided by the gateway leaves a mark that keeps the
 * next list from reopening that over.
 */
#include "app/overtracker.h"

#include "config/config.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace {

qint64 monotonicNow()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace

OverTracker &overTracker()
{
    static OverTracker *tracker = new OverTracker; // lives until the process ends, like the four objects
    return *tracker;
}

void OverTracker::setClocks(Clock wallMs, Clock monotonicMs)
{
    m_wall = std::move(wallMs);
    m_monotonic = std::move(monotonicMs);
}

OverTracker::Open OverTracker::begin(OverDirection direction, const QString &room, const QString &callsign,
                                     const QString &name)
{
    Open o;
    o.record.startMs = m_wall ? m_wall() : QDateTime::currentMSecsSinceEpoch();
    o.monotonicStart = m_monotonic ? m_monotonic() : monotonicNow();
    o.record.direction = direction;
    o.record.room = room;
    o.record.callsign = callsign;
    o.record.name = name;
    emit overStarted(o.record);
    return o;
}

void OverTracker::finish(Open o, EndReason reason)
{
    // Both readings are monotonic, so a step of the wall clock cannot change the length: 5000 to
    // 7500 gives 2500 ms. A negative difference becomes 0.
    o.record.durationMs = qMax<qint64>(0, (m_monotonic ? m_monotonic() : monotonicNow()) - o.monotonicStart);
    o.record.endedBy = reason;
    emit overEnded(o.record);
}

void OverTracker::uplinkStarted(const QString &room)
{
    if (m_uplinkOpen)
        return;
    m_uplinkOpen = true;
    m_uplink = begin(OverDirection::RadioToNetwork, room, getCallsign(config()), getGatewayName(config()));
}

void OverTracker::uplinkEnded(EndReason reason)
{
    // The first reason wins: after a time-out has reported its own, the end from setTransmitting
    // stops here.
    if (!m_uplinkOpen)
        return;
    m_uplinkOpen = false;
    finish(m_uplink, reason);
}

void OverTracker::downlinkListed(const QString &room, const QVector<Talker> &talkers)
{
    QSet<QString> listed;
    for (const Talker &t : talkers)
        listed.insert(talkerKey(t));
    // Walks a copy, because the body removes keys from the member.
    for (const QString &key : QVector<QString>(m_downlinkOrder)) {
        if (!listed.contains(key)) {
            m_downlinkOrder.removeOne(key);
            finish(m_downlink.take(key), EndReason::TalkerQuiet);
        }
    }
    // With A marked, a list of A and B skips A; a list of B alone drops the mark, and A listed
    // after that opens a new over.
    m_endedByGateway.intersect(listed);
    for (const Talker &t : talkers) {
        const QString key = talkerKey(t);
        if (m_downlink.contains(key) || m_endedByGateway.contains(key))
            continue;
        m_downlinkOrder.append(key);
        m_downlink.insert(key, begin(OverDirection::NetworkToRadio, room, t.callsign, t.name));
    }
}

void OverTracker::downlinkKeyed()
{
    for (Open &o : m_downlink)
        o.record.keyed = true;
}

void OverTracker::downlinkEnded(EndReason reason, int userId)
{
    QVector<QString> ending;
    if (userId > 0 && m_downlink.contains(QStringLiteral("#%1").arg(userId)))
        ending.append(QStringLiteral("#%1").arg(userId));
    else
        ending = m_downlinkOrder;
    for (const QString &key : ending) {
        m_downlinkOrder.removeOne(key);
        m_endedByGateway.insert(key);
        finish(m_downlink.take(key), reason);
    }
}

void OverTracker::roomGone(EndReason reason)
{
    // This marks the talkers it ends; without the clear below, one of them listed in the next room
    // would get no over.
    downlinkEnded(reason);
    m_endedByGateway.clear();
}

void OverTracker::endAll(EndReason reason)
{
    uplinkEnded(reason);
    downlinkEnded(reason);
}

QVector<OverRecord> OverTracker::inProgress() const
{
    QVector<OverRecord> all;
    if (m_uplinkOpen)
        all.append(m_uplink.record);
    for (const QString &key : m_downlinkOrder)
        all.append(m_downlink.value(key).record);
    return all;
}

void OverTracker::reset()
{
    m_uplinkOpen = false;
    m_downlink.clear();
    m_downlinkOrder.clear();
    m_endedByGateway.clear();
}
