#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

// One over as the history keeps it: the gateway's own transmission into the
// room, a member's over that the gateway received, or an identification.
enum class OverDirection { RadioToNetwork, NetworkToRadio, Identification };

// How an over ended. None: still in progress, or an identification.
enum class EndReason {
    None,
    SquelchClosed,
    TalkerQuiet,
    DownlinkTimeout,
    UplinkTimeout,
    SpeakerMuted,
    EmergencyStop,
    LinkLost,
    Shutdown,
};

struct OverRecord
{
    qint64 startMs = 0;    // UTC, milliseconds since the epoch
    qint64 durationMs = 0; // so far, while in progress
    OverDirection direction = OverDirection::RadioToNetwork;
    QString room;
    QString callsign;
    QString name;       // the member's gateway name from the roster
    bool keyed = false; // the transmitter was keyed for it (network to radio)
    EndReason endedBy = EndReason::None;
    QString mode; // identifications: how the gateway identified

    bool operator==(const OverRecord &o) const;
};
Q_DECLARE_METATYPE(OverRecord)

// The texts stored in the database and the exchange file.
QString directionText(OverDirection direction);
std::optional<OverDirection> directionFromText(const QString &text);
QString endReasonText(EndReason reason);
std::optional<EndReason> endReasonFromText(const QString &text);

// The record as the exchange file and the panel's answers carry it.
QJsonObject overJson(const OverRecord &record);
