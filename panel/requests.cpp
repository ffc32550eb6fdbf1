#include "panel/requests.h"

#include "config/keys.h"
#include "config/paths.h"
#include "panel/checks.h"
#include "panel/settingkeys.h"

#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>
#include <vector>

namespace {

enum class Field {
    AccountId, // whole number > 0
    Room,
    Callsign,
    Text,     // profile and account fields; missing is ""
    Password, // never logged, never stored; goes between double quotes
    Capacity, // room size 1..1000, missing is left to the daemon
    Flag,     // 0 or 1 (true/false accepted from the page)
    Gain,     // 0..200
    Timeout,  // 0, 60, 90, 120, 180
    Boolean,
    Tone, // -12..12 dB
    Preset,
    RoomOrder,
    KeyRange, // whole number in the range of the configuration key of the same name
};

struct FieldSpec
{
    const char *key;
    Field type;
    bool required;
};

struct ActionSpec
{
    const char *action;
    std::vector<FieldSpec> fields;
};

const std::vector<ActionSpec> &actions()
{
    static const std::vector<ActionSpec> table = {
        {"join", {{"room", Field::Room, true}}},
        {"leave", {}},
        {"mute_mic", {}},
        {"unmute_mic", {}},
        {"mute_spk", {}},
        {"unmute_spk", {}},
        {"set_mic_gain", {{"value", Field::Gain, true}}},
        {"set_spk_gain", {{"value", Field::Gain, true}}},
        {"set_agc", {{"enabled", Field::Boolean, true}}},
        {"set_tot", {{"value", Field::Timeout, true}}},
        {"set_ptt_config", {{"cos_logic_high", Field::Boolean, true}, {"ptt_invert", Field::Boolean, true}}},
        {"set_squelch",
         {{"cos_timeout", Field::KeyRange, true},
          {"cos_min_ms", Field::KeyRange, true},
          {"cos_hang_ms", Field::KeyRange, true}}},
        {"set_tx_tone",
         {{"bass", Field::Tone, true}, {"mid", Field::Tone, true}, {"treble", Field::Tone, true}}},
        {"set_rx_tone",
         {{"bass", Field::Tone, true}, {"mid", Field::Tone, true}, {"treble", Field::Tone, true}}},
        {"user_update_profile",
         {{"responsible_name", Field::Text, false},
          {"responsible_callsign", Field::Text, false},
          {"frequency", Field::Text, false},
          {"location", Field::Text, false},
          {"email", Field::Text, false},
          {"whatsapp", Field::Text, false}}},
        {"tx_stop_emergency", {}},
        {"restart", {}},
        {"admin_approve", {{"user_id", Field::AccountId, true}}},
        {"admin_revoke", {{"user_id", Field::AccountId, true}}},
        {"admin_mute", {{"user_id", Field::AccountId, true}}},
        {"admin_unmute", {{"user_id", Field::AccountId, true}}},
        {"admin_kick", {{"user_id", Field::AccountId, true}}},
        {"admin_ban", {{"user_id", Field::AccountId, true}}},
        {"admin_delete_user", {{"user_id", Field::AccountId, true}}},
        {"admin_move", {{"user_id", Field::AccountId, true}, {"room", Field::Room, true}}},
        {"admin_reset_hwid", {{"callsign", Field::Callsign, true}}},
        {"admin_reset_password", {{"user_id", Field::AccountId, true}, {"password", Field::Password, true}}},
        {"admin_update_user",
         {{"user_id", Field::AccountId, true},
          {"name", Field::Text, false},
          {"responsible_callsign", Field::Text, false},
          {"status", Field::Text, false},
          {"gateway_name", Field::Text, false},
          {"frequency", Field::Text, false},
          {"location", Field::Text, false},
          {"email", Field::Text, false},
          {"whatsapp", Field::Text, false},
          {"approved", Field::Flag, true},
          {"is_admin", Field::Flag, true},
          {"license_expiry", Field::Text, false}}},
        {"admin_create_room", {{"name", Field::Room, true}, {"max", Field::Capacity, false}}},
        {"admin_delete_room", {{"name", Field::Room, true}}},
        {"admin_edit_room",
         {{"old", Field::Room, true}, {"new", Field::Room, true}, {"max", Field::Capacity, false}}},
        {"admin_set_room_order", {{"order", Field::RoomOrder, true}}},
        {"admin_set_audio_quality", {{"preset", Field::Preset, true}}},
        {"admin_refresh", {}},
        {"admin_pending", {}},
    };
    return table;
}

bool isWhole(const QJsonValue &v)
{
    return v.isDouble() && std::isfinite(v.toDouble()) && std::floor(v.toDouble()) == v.toDouble();
}

QString wholeIn(const QJsonValue &v, double min, double max, QJsonValue *out)
{
    if (!isWhole(v) || v.toDouble() < min || v.toDouble() > max)
        return QStringLiteral("a whole number from %1 to %2").arg(min).arg(max);
    *out = qint64(v.toDouble());
    return QString();
}

QString textOf(const QJsonValue &v, QJsonValue *out)
{
    if (!v.isString())
        return QStringLiteral("a text");
    *out = v.toString();
    return QString();
}

QString checkedText(const QJsonValue &v, QJsonValue *out, QString (*check)(const QString &))
{
    const QString why = textOf(v, out);
    return why.isEmpty() ? check(v.toString()) : why;
}

// The value as the daemon reads it, or the reason it is refused.
QString convert(Field type, const char *key, const QJsonValue &v, QJsonValue *out)
{
    switch (type) {
    case Field::KeyRange: {
        const ConfigKey *c = findConfigKey(QLatin1String(key));
        return wholeIn(v, c && c->min ? *c->min : 0, c && c->max ? *c->max : 0, out);
    }
    case Field::AccountId:
        return wholeIn(v, 1, 2147483647, out);
    case Field::Gain:
        return wholeIn(v, kGainMin, kGainMax, out);
    case Field::Capacity:
        return wholeIn(v, 1, 1000, out);
    case Field::Flag:
        if (v.isBool()) {
            *out = v.toBool() ? 1 : 0;
            return QString();
        }
        return wholeIn(v, 0, 1, out);
    case Field::Timeout:
        if (!isWhole(v) || std::fabs(v.toDouble()) > 1e6 ||
            supportedTimeout(int(v.toDouble())) != int(v.toDouble()))
            return QStringLiteral("one of 0, 60, 90, 120 or 180 seconds");
        *out = qint64(v.toDouble());
        return QString();
    case Field::Boolean:
        if (!v.isBool())
            return QStringLiteral("yes or no");
        *out = v;
        return QString();
    case Field::Tone:
        if (!v.isDouble() || !std::isfinite(v.toDouble()) || std::fabs(v.toDouble()) > kToneLimitDb)
            return QStringLiteral("a number of dB from -%1 to %1").arg(kToneLimitDb);
        *out = v;
        return QString();
    case Field::Room:
        return checkedText(v, out, checkRoomName);
    case Field::Callsign:
        return checkedText(v, out, checkCallsign);
    case Field::Text:
        return checkedText(v, out, checkProfileText);
    case Field::Password: {
        const QString why = checkedText(v, out, checkAccountPassword);
        // Sent between double quotes: one inside would end it early.
        if (why.isEmpty() && v.toString().contains(QLatin1Char('"')))
            return QStringLiteral("a password without a double quote (\")");
        return why;
    }
    case Field::Preset: {
        static const QRegularExpression pattern(
            QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,32}")));
        if (!v.isString() || !pattern.match(v.toString()).hasMatch())
            return QStringLiteral("a preset name of letters, digits, \"_\" or \"-\"");
        *out = v;
        return QString();
    }
    case Field::RoomOrder: {
        const QString why = textOf(v, out);
        if (!why.isEmpty())
            return why;
        // Sent unquoted: room names separated by commas, none holding a comma or space.
        const QStringList rooms = v.toString().split(QLatin1Char(','));
        for (const QString &room : rooms) {
            if (room.isEmpty() || room.contains(QLatin1Char(' ')))
                return QStringLiteral("room names separated by commas, without spaces");
            const QString bad = checkRoomName(room);
            if (!bad.isEmpty())
                return bad;
        }
        return QString();
    }
    }
    return QStringLiteral("an unknown field");
}

} // namespace

std::optional<QJsonObject> buildCommand(const QJsonObject &fields, QString *error)
{
    const QString action = fields.value(QStringLiteral("action")).toString();
    for (const ActionSpec &spec : actions()) {
        if (action != QLatin1String(spec.action))
            continue;
        QJsonObject command{{QStringLiteral("action"), action}};
        for (const FieldSpec &field : spec.fields) {
            const QString key = QLatin1String(field.key);
            const QJsonValue value = fields.value(key);
            if (value.isUndefined() || value.isNull()) {
                if (field.required) {
                    *error = QStringLiteral("\"%1\" is missing.").arg(key);
                    return std::nullopt;
                }
                if (field.type == Field::Text)
                    command.insert(key,
                                   key == QLatin1String("status") ? QStringLiteral("active") : QString());
                continue;
            }
            QJsonValue converted;
            const QString why = convert(field.type, field.key, value, &converted);
            if (!why.isEmpty()) {
                *error = why.endsWith(QLatin1Char('.')) ? QStringLiteral("\"%1\": %2").arg(key, why)
                                                        : QStringLiteral("\"%1\" must be %2.").arg(key, why);
                return std::nullopt;
            }
            command.insert(key, converted);
        }
        return command;
    }
    *error = QStringLiteral("The panel does not offer the action \"%1\".").arg(action);
    return std::nullopt;
}

std::optional<QJsonObject> buildLoginTrigger(const QString &callsign, const QString &password, QString *error)
{
    QString why = checkCallsign(callsign);
    if (why.isEmpty())
        why = checkNetworkPassword(password);
    if (!why.isEmpty()) {
        *error = why;
        return std::nullopt;
    }
    return QJsonObject{{QStringLiteral("action"), QStringLiteral("login")},
                       {QStringLiteral("callsign"), callsign},
                       {QStringLiteral("password"), password}};
}

QList<QJsonObject> settingCommands(const QJsonObject &before, const QJsonObject &after)
{
    auto changed = [&](std::initializer_list<const char *> keys) {
        for (const char *k : keys)
            if (after.contains(QLatin1String(k)) &&
                after.value(QLatin1String(k)) != before.value(QLatin1String(k)))
                return true;
        return false;
    };
    auto value = [&](const char *k) {
        return after.contains(QLatin1String(k)) ? after.value(QLatin1String(k))
                                                : before.value(QLatin1String(k));
    };
    QList<QJsonObject> commands;
    if (changed({"mic_gain"}))
        commands.append({{"action", "set_mic_gain"}, {"value", value("mic_gain")}});
    if (changed({"speaker_gain"}))
        commands.append({{"action", "set_spk_gain"}, {"value", value("speaker_gain")}});
    if (changed({"agc_enabled"}))
        commands.append({{"action", "set_agc"}, {"enabled", value("agc_enabled")}});
    if (changed({"tot_duration"}))
        commands.append({{"action", "set_tot"}, {"value", value("tot_duration")}});
    if (changed({"tx_bass", "tx_mid", "tx_treble"}))
        commands.append({{"action", "set_tx_tone"},
                         {"bass", value("tx_bass")},
                         {"mid", value("tx_mid")},
                         {"treble", value("tx_treble")}});
    if (changed({"rx_bass", "rx_mid", "rx_treble"}))
        commands.append({{"action", "set_rx_tone"},
                         {"bass", value("rx_bass")},
                         {"mid", value("rx_mid")},
                         {"treble", value("rx_treble")}});
    if (changed({"cos_timeout", "cos_min_ms", "cos_hang_ms"}))
        commands.append({{"action", "set_squelch"},
                         {"cos_timeout", value("cos_timeout")},
                         {"cos_min_ms", value("cos_min_ms")},
                         {"cos_hang_ms", value("cos_hang_ms")}});
    if (changed({"cos_logic_high", "ptt_invert"}))
        commands.append({{"action", "set_ptt_config"},
                         {"cos_logic_high", value("cos_logic_high")},
                         {"ptt_invert", value("ptt_invert")}});
    return commands;
}

QString CommandNamer::next(qint64 nowMs, const QString &action)
{
    m_last = qMax(nowMs, m_last + 1);
    QString safeAction = action;
    safeAction.remove(QRegularExpression(QStringLiteral("[^a-z_]")));
    return QLatin1String(commandFilePrefix) +
           QStringLiteral("%1-%2").arg(m_last, 13, 10, QLatin1Char('0')).arg(safeAction) +
           QLatin1String(commandFileSuffix);
}
