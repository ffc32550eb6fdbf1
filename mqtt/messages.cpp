/*
 * Builds the topic names and compact JSON payloads for the MQTT side. Topics are the prefix with a
 * fixed suffix. A state message is a whole snapshot, while an event message starts from name and
 * time and adds only the fields its kind uses. Subscribers depend on these names, so changing a
 * string here changes the interface.
 */
#include "mqtt/messages.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

QString statusTopic(const QString &prefix)
{
    return prefix + QStringLiteral("/status");
}

QString stateTopic(const QString &prefix)
{
    return prefix + QStringLiteral("/state");
}

QString eventTopic(const QString &prefix)
{
    return prefix + QStringLiteral("/event");
}

bool MqttState::operator==(const MqttState &o) const
{
    // Compares every field of the struct; a field added there must be added here too, or two
    // snapshots that differ in it would count as equal.
    return callsign == o.callsign && version == o.version && room == o.room &&
           serverConnected == o.serverConnected && loggedIn == o.loggedIn &&
           voiceLinkReady == o.voiceLinkReady && boardOpen == o.boardOpen && ptt == o.ptt &&
           squelch == o.squelch && transmitting == o.transmitting && roomMembers == o.roomMembers;
}

QByteArray stateMessage(const MqttState &s)
{
    const QJsonObject links{{"server", s.serverConnected},
                            {"logged_in", s.loggedIn},
                            {"voice", s.voiceLinkReady},
                            {"board", s.boardOpen}};
    // QJsonObject keeps its keys sorted, so the text does not follow the order written here.
    const QJsonObject object{{"callsign", s.callsign}, {"version", s.version},
                             {"room", s.room},         {"room_members", s.roomMembers},
                             {"links", links},         {"ptt", s.ptt},
                             {"squelch", s.squelch},   {"transmitting", s.transmitting}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString eventName(GatewayEvent::Kind kind)
{
    // No default label, so a compiler can warn when a new kind has no name. The empty string after
    // the switch is for values outside the enum.
    switch (kind) {
    case GatewayEvent::Kind::OverStart:
        return QStringLiteral("over_start");
    case GatewayEvent::Kind::OverEnd:
        return QStringLiteral("over_end");
    case GatewayEvent::Kind::Ptt:
        return QStringLiteral("ptt");
    case GatewayEvent::Kind::Squelch:
        return QStringLiteral("squelch");
    case GatewayEvent::Kind::Identification:
        return QStringLiteral("identification");
    case GatewayEvent::Kind::Timeout:
        return QStringLiteral("timeout");
    case GatewayEvent::Kind::LinkLost:
        return QStringLiteral("link_lost");
    case GatewayEvent::Kind::LinkHealed:
        return QStringLiteral("link_healed");
    case GatewayEvent::Kind::EmergencyStop:
        return QStringLiteral("emergency_stop");
    }
    return QString();
}

QByteArray eventMessage(const GatewayEvent &e)
{
    // The trailing Z marks UTC: atMs 0 reads 1970-01-01T00:00:00.000Z.
    QJsonObject object{{"event", eventName(e.kind)},
                       {"time", QDateTime::fromMSecsSinceEpoch(e.atMs, Qt::UTC).toString(Qt::ISODateWithMs)}};
    switch (e.kind) {
    case GatewayEvent::Kind::OverEnd:
        // Rounded to whole milliseconds: 12.3456 becomes 12346, then 12.346.
        object.insert("duration_s", qRound64(e.durationSeconds * 1000.0) / 1000.0);
        object.insert("how", e.how);
        // An end carries the talker fields of a start as well, so it goes on into the next case.
        Q_FALLTHROUGH();
    case GatewayEvent::Kind::OverStart:
    case GatewayEvent::Kind::Timeout:
        object.insert("direction", QLatin1String(directionLabel(e.direction)));
        object.insert("callsign", e.callsign);
        object.insert("room", e.room);
        break;
    case GatewayEvent::Kind::Ptt:
        // PTT and squelch share the field "on" but publish it under different keys.
        object.insert("keyed", e.on);
        break;
    case GatewayEvent::Kind::Squelch:
        object.insert("open", e.on);
        break;
    case GatewayEvent::Kind::LinkLost:
    case GatewayEvent::Kind::LinkHealed:
        object.insert("link", QLatin1String(linkLabel(e.link)));
        break;
    case GatewayEvent::Kind::Identification:
    case GatewayEvent::Kind::EmergencyStop:
        break;
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
