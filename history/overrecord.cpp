/*
 * Converts over records to JSON, and their enums to and from the stored texts. Both directions of
 * a conversion use the same table, so a text written by one is read back by the other.
 */
#include "history/overrecord.h"

namespace {

// Indexed by the enum value, so the order must match OverDirection; the same holds for kReasons
// and EndReason.
const char *const kDirections[] = {"radio_to_network", "network_to_radio", "identification"};
const char *const kReasons[] = {"",
                                "squelch_closed",
                                "talker_quiet",
                                "downlink_timeout",
                                "uplink_timeout",
                                "speaker_muted",
                                "emergency_stop",
                                "link_lost",
                                "shutdown"};

// The position of the text in the table becomes the enum value: "talker_quiet" is at index 2,
// which is EndReason::TalkerQuiet. An empty text yields EndReason::None, while an unknown one
// yields nullopt.
template <typename E, size_t N> std::optional<E> fromText(const char *const (&texts)[N], const QString &text)
{
    for (size_t i = 0; i < N; ++i)
        if (text == QLatin1String(texts[i]))
            return E(i);
    return std::nullopt;
}

} // namespace

bool OverRecord::operator==(const OverRecord &o) const
{
    return startMs == o.startMs && durationMs == o.durationMs && direction == o.direction && room == o.room &&
           callsign == o.callsign && name == o.name && keyed == o.keyed && endedBy == o.endedBy &&
           mode == o.mode;
}

QString directionText(OverDirection direction)
{
    return QLatin1String(kDirections[int(direction)]);
}

std::optional<OverDirection> directionFromText(const QString &text)
{
    return fromText<OverDirection>(kDirections, text);
}

QString endReasonText(EndReason reason)
{
    return QLatin1String(kReasons[int(reason)]);
}

std::optional<EndReason> endReasonFromText(const QString &text)
{
    return fromText<EndReason>(kReasons, text);
}

QJsonObject overJson(const OverRecord &r)
{
    // Milliseconds go out as doubles, exact up to 2^53. EndReason::None becomes a JSON null rather
    // than an empty string.
    return {{"start_ms", double(r.startMs)},
            {"duration_ms", double(r.durationMs)},
            {"direction", directionText(r.direction)},
            {"room", r.room},
            {"callsign", r.callsign},
            {"name", r.name},
            {"keyed", r.keyed},
            {"ended_by", r.endedBy == EndReason::None ? QJsonValue() : QJsonValue(endReasonText(r.endedBy))},
            {"mode", r.mode}};
}
