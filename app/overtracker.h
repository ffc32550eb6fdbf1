#pragma once

#include "app/keying.h"
#include "history/overrecord.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>

// Follows the overs in both directions as the handlers report them and
// tells subscribers when one starts and ends (the history, the live file,
// and whoever else counts overs). One instance, on the event-loop thread.
class OverTracker : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;
    // UTC for the start, monotonic for the duration; tests drive both.
    void setClocks(Clock wallMs, Clock monotonicMs);

    // The gateway's own transmission into `room` (the squelch opened in a room).
    void uplinkStarted(const QString &room);
    // It ended; a second end, or one without a start, is ignored. A handler
    // that ends a transmission for a reason of its own (the uplink time-out,
    // the emergency stop) reports it before clearing `transmitting`.
    void uplinkEnded(EndReason reason);

    // A member list of the current room: who talks now. New talkers start
    // an over; those no longer listed end theirs ("talker quiet"). A talker
    // whose over was ended by the gateway (time-out, mute) starts a new one
    // only after a list without him.
    void downlinkListed(const QString &room, const QVector<Talker> &talkers);
    // PTT is keyed for the room's audio: the overs in progress were keyed for.
    void downlinkKeyed();
    // Ends the over of `userId`'s talker, or every one when `userId` is -1
    // or no talker carries it.
    void downlinkEnded(EndReason reason, int userId = -1);
    // The room is gone (left, changed, connection lost): every member's over ends.
    void roomGone(EndReason reason);
    // Every over in progress, both directions.
    void endAll(EndReason reason);

    QVector<OverRecord> inProgress() const;
    void reset(); // tests only

signals:
    void overStarted(const OverRecord &record);
    void overEnded(const OverRecord &record);

private:
    struct Open
    {
        OverRecord record;
        qint64 monotonicStart = 0;
    };
    Open begin(OverDirection direction, const QString &room, const QString &callsign, const QString &name);
    void finish(Open open, EndReason reason);

    Clock m_wall;
    Clock m_monotonic;
    bool m_uplinkOpen = false;
    Open m_uplink;
    QHash<QString, Open> m_downlink; // by talker key
    QVector<QString> m_downlinkOrder;
    QSet<QString> m_endedByGateway; // still listed, over ended by the gateway
};

OverTracker &overTracker();
