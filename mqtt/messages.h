#pragma once

#include "metrics/tracker.h"

#include <QByteArray>
#include <QString>

// What the broker's subscribers read: topic names and the JSON payloads.

QString statusTopic(const QString &prefix); // retained "online", last will "offline"
QString stateTopic(const QString &prefix);  // retained snapshot
QString eventTopic(const QString &prefix);  // one JSON object per event

inline constexpr const char kOnline[] = "online";
inline constexpr const char kOffline[] = "offline";

// The snapshot of the state topic.
struct MqttState
{
    QString callsign;
    QString version;
    QString room;
    bool serverConnected = false;
    bool loggedIn = false;
    bool voiceLinkReady = false;
    bool boardOpen = false;
    bool ptt = false;
    bool squelch = false;
    bool transmitting = false;
    int roomMembers = 0;

    bool operator==(const MqttState &o) const;
    bool operator!=(const MqttState &o) const { return !(*this == o); }
};

QByteArray stateMessage(const MqttState &state);
// Compact JSON with "event" naming the kind and "time" in UTC (ISO 8601).
QByteArray eventMessage(const GatewayEvent &event);
// "over_start", "over_end", "ptt", "squelch", "identification", "timeout",
// "link_lost", "link_healed", "emergency_stop".
QString eventName(GatewayEvent::Kind kind);
