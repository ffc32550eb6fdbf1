/*
 * Holds the table of configuration keys and the typed accessors built on it. Most getters pass a
 * key name to keyString(), keyInt(), keyBool() or keyNumber(), which look up the row, read the
 * object and fall back to the row's reader default; integers are also clamped to the row's bounds.
 * Setters go through store() to setConfigValue(), which changes the object in memory and may mark
 * the key as the daemon's, so a saveConfig() must follow before the file changes. getServerPort()
 * differs: it replaces a value out of range instead of clamping it.
 */
#include "config/keys.h"

#include "config/config.h"
#include "config/jsonread.h"

#include <QDebug>
#include <QtGlobal>

#ifndef VOKAR_DEFAULT_SERVER
#error "VOKAR_DEFAULT_SERVER must be set by the build"
#endif

namespace {

ConfigKey text(const char *name, QJsonValue loaderDefault, QJsonValue readerDefault, KeyTakes takes,
               bool live = false)
{
    return {name, KeyType::String, loaderDefault, readerDefault, std::nullopt, std::nullopt, takes, live};
}

// A row built without min and max is unbounded: clampToKey() then returns the value unchanged, as
// for baudrate.
ConfigKey integer(const char *name, QJsonValue loaderDefault, QJsonValue readerDefault, KeyTakes takes,
                  bool live = false, std::optional<int> min = std::nullopt,
                  std::optional<int> max = std::nullopt)
{
    return {name, KeyType::Integer, loaderDefault, readerDefault, min, max, takes, live};
}

ConfigKey boolean(const char *name, QJsonValue loaderDefault, QJsonValue readerDefault, KeyTakes takes,
                  bool live = false)
{
    return {name, KeyType::Boolean, loaderDefault, readerDefault, std::nullopt, std::nullopt, takes, live};
}

// Shape of the tone rows: with no loader default, loading adds nothing to the object, and a
// missing key reads as 0.0. There are no bounds either, so keyNumber() returns the number as it
// stands.
ConfigKey number(const char *name)
{
    return {name,
            KeyType::Number,
            QJsonValue(QJsonValue::Undefined),
            0.0,
            std::nullopt,
            std::nullopt,
            KeyTakes::AtStart,
            true};
}

// The name must be that of a row in configKeys(). The assertion reports a misspelt one only in
// builds that keep assertions, and the pointer is dereferenced right after it, so add the row
// before using a new name.
const ConfigKey &keyFor(const char *name)
{
    const ConfigKey *key = findConfigKey(QLatin1String(name));
    Q_ASSERT_X(key, "keyFor", name);
    return *key;
}

struct ToneKeys
{
    const char *bass;
    const char *mid;
    const char *treble;
};

// Each chain has three keys of its own, so storing the transmit tone leaves the receive tone
// alone. getTone() and setTone() both take their names from here and therefore cannot drift apart.
ToneKeys toneKeys(ToneChain chain)
{
    if (chain == ToneChain::Transmit)
        return {"tx_bass", "tx_mid", "tx_treble"};
    return {"rx_bass", "rx_mid", "rx_treble"};
}

} // namespace

// Each row has two defaults with different effects. The loader default is put into the object when
// a loaded file lacks the key or holds null, and can reach the file with the next save; an
// undefined one makes the loader skip the key. The reader default is only supplied at each read
// and is not stored. So after loading a file without either key, the object holds baudrate 9600
// but no mic_gain, which getMicGain() reads as 80. When no file loads, the loader defaults are not
// applied at all and the reader defaults alone count.
const std::vector<ConfigKey> &configKeys()
{
    const QString empty;
    const QJsonValue none(QJsonValue::Undefined);
    static const std::vector<ConfigKey> keys = {
        // The server and the account.
        text("server_address", none, QStringLiteral(VOKAR_DEFAULT_SERVER), KeyTakes::AtConnect),
        // Outside the range the reader default applies, with a warning (getServerPort).
        integer("server_port", none, 8080, KeyTakes::AtConnect, false, 1, 65535),
        text("callsign", none, empty, KeyTakes::AtLogin),
        text("password", none, empty, KeyTakes::AtLogin),
        text("hwid", none, empty, KeyTakes::AtLogin),
        boolean("setup_completed", none, none, KeyTakes::NotRead),
        boolean("auto_login", true, none, KeyTakes::NotRead),
        boolean("is_admin", none, none, KeyTakes::NotRead),
        integer("user_id", none, none, KeyTakes::NotRead),
        text("last_room", none, empty, KeyTakes::AtLogin),
        text("default_room", none, QStringLiteral("Lobby"), KeyTakes::AtLogin),

        // Audio.
        text("audio_input", none, QStringLiteral("hw:1,0"), KeyTakes::AtStart),
        integer("mic_gain", none, 80, KeyTakes::AtStart, true, kGainMin, kGainMax),
        integer("speaker_gain", none, 80, KeyTakes::AtStart, true, kGainMin, kGainMax),
        boolean("agc_enabled", false, false, KeyTakes::AtStart, true),
        // Not clamped at start: any whole number of seconds is taken.
        integer("tot_duration", 0, 0, KeyTakes::AtStart, true),
        number("tx_bass"),
        number("tx_mid"),
        number("tx_treble"),
        number("rx_bass"),
        number("rx_mid"),
        number("rx_treble"),

        // The interface board.
        text("serial_port", QStringLiteral("/dev/ttyUSB0"), empty, KeyTakes::AtStart),
        integer("baudrate", 9600, 9600, KeyTakes::AtStart),
        text("ptt_method", QStringLiteral("arduino"), none, KeyTakes::NotRead),
        boolean("cos_logic_high", true, true, KeyTakes::AtStart, true),
        boolean("ptt_invert", false, false, KeyTakes::AtStart, true),
        text("cos_pin", QStringLiteral("COS"), none, KeyTakes::NotRead),
        text("ptt_pin", QStringLiteral("RTS"), none, KeyTakes::NotRead),
        // The uplink's squelch: time-out of one opening (s, 0 none), shortest
        // opening sent and longest closing bridged (ms, 0 none).
        integer("cos_timeout", 180, 180, KeyTakes::AtStart, true, 0, 3600),
        integer("cos_min_ms", 0, 0, KeyTakes::AtStart, true, 0, 2000),
        integer("cos_hang_ms", 0, 0, KeyTakes::AtStart, true, 0, 2000),

        // Station identification and the courtesy tone; off unless chosen.
        text("ident_mode", none, QStringLiteral("off"), KeyTakes::WhenUsed),
        // Empty: the login callsign.
        text("ident_callsign", none, empty, KeyTakes::WhenUsed),
        integer("ident_interval_s", none, 600, KeyTakes::WhenUsed, false, 60, 3600),
        boolean("ident_after_tx_only", none, true, KeyTakes::WhenUsed),
        integer("ident_cw_wpm", none, 18, KeyTakes::WhenUsed, false, 5, 20),
        integer("ident_cw_hz", none, 800, KeyTakes::WhenUsed, false, 300, 1500),
        integer("ident_level_db", none, -12, KeyTakes::WhenUsed, false, -30, 0),
        text("courtesy_tone", none, QStringLiteral("off"), KeyTakes::WhenUsed),

        // The gateway's own profile.
        text("gateway_name", none, empty, KeyTakes::WhenUsed),
        text("frequency", none, empty, KeyTakes::WhenUsed),
        text("location", none, none, KeyTakes::NotRead),
        text("whatsapp", none, none, KeyTakes::NotRead),
        text("responsible_name", none, none, KeyTakes::NotRead),
        text("responsible_callsign", none, none, KeyTakes::NotRead),
        text("email", none, none, KeyTakes::NotRead),

        // Events to an MQTT broker; no URL, no events. The password is kept
        // like the network's: in this file only, never logged or published.
        text("mqtt_url", none, empty, KeyTakes::AtStart),
        text("mqtt_username", none, empty, KeyTakes::AtStart),
        text("mqtt_password", none, empty, KeyTakes::AtStart),
        text("mqtt_ca_file", none, empty, KeyTakes::AtStart),
        // Empty: "vokar/<callsign>".
        text("mqtt_topic_prefix", none, empty, KeyTakes::AtStart),
        // The history of overs: days kept.
        integer("history_days", none, 90, KeyTakes::AtStart, false, 1, 3650),
    };
    return keys;
}

// Compares the exact name, case included, row by row. The result points into the constant static
// table, so it stays valid while the process runs; an unknown name gives null, which the caller
// must handle.
const ConfigKey *findConfigKey(const QString &name)
{
    for (const ConfigKey &key : configKeys()) {
        if (name == QLatin1String(key.name))
            return &key;
    }
    return nullptr;
}

int clampGain(int percent)
{
    return qBound(kGainMin, percent, kGainMax);
}

// Accepts only the listed values and does not round to a neighbour: 90 stays 90, while 100 and 200
// both give 0.
int supportedTimeout(int seconds)
{
    switch (seconds) {
    case 60:
    case 90:
    case 120:
    case 180:
        return seconds;
    default:
        return 0;
    }
}

// Each bound is applied only if the row has it. With the range 5 to 20 of ident_cw_wpm, 25 becomes
// 20 and 3 becomes 5. Serves both reading in keyInt() and writing in setSquelch().
int clampToKey(const char *name, int value)
{
    const ConfigKey &key = keyFor(name);
    if (key.min && value < *key.min)
        value = *key.min;
    if (key.max && value > *key.max)
        value = *key.max;
    return value;
}

// An empty string in the file is a string and is returned as such; the default applies only to a
// missing key or another JSON type. An empty default_room therefore reads as empty, not as
// "Lobby".
QString keyString(const QJsonObject &object, const char *name)
{
    return jsonString(object, QLatin1String(name), keyFor(name).readerDefault.toString());
}

// The default is chosen first and the clamp comes last, so the result is within the row's bounds
// whatever the file holds. For cos_hang_ms, 5000 reads as 2000, while 2.5 or the string "50" reads
// as the default 0.
int keyInt(const QJsonObject &object, const char *name)
{
    return clampToKey(name, jsonInt(object, QLatin1String(name), keyFor(name).readerDefault.toInt()));
}

// Only a JSON boolean counts: the string "false" under ident_after_tx_only still gives that row's
// default, true.
bool keyBool(const QJsonObject &object, const char *name)
{
    return jsonBool(object, QLatin1String(name), keyFor(name).readerDefault.toBool());
}

double keyNumber(const QJsonObject &object, const char *name)
{
    return jsonNumber(object, QLatin1String(name), keyFor(name).readerDefault.toDouble());
}

namespace {
// Recorded as the daemon's own: the next save keeps it over the web UI's value.
template <typename T> void store(QJsonObject &object, const char *name, const T &value)
{
    // Going through keyFor() ties each write to a table row, so a new setter needs its row first.
    // The value becomes a QJsonValue in the call and is stored as given: a setter that needs
    // limits must apply them before.
    setConfigValue(object, QLatin1String(keyFor(name).name), value);
}
} // namespace

// clang-format off
QString getServerAddress(const QJsonObject &o) { return keyString(o, "server_address"); }
QString getCallsign(const QJsonObject &o) { return keyString(o, "callsign"); }
void setCallsign(QJsonObject &o, const QString &v) { store(o, "callsign", v); }
QString getPassword(const QJsonObject &o) { return keyString(o, "password"); }
void setPassword(QJsonObject &o, const QString &v) { store(o, "password", v); }
QString getHwid(const QJsonObject &o) { return keyString(o, "hwid"); }
void setHwid(QJsonObject &o, const QString &v) { store(o, "hwid", v); }
// This flag and the two below are stored for the file only: their rows are marked NotRead and no
// getter stands beside them.
void setSetupCompleted(QJsonObject &o, bool v) { store(o, "setup_completed", v); }
void setIsAdmin(QJsonObject &o, bool v) { store(o, "is_admin", v); }
void setUserId(QJsonObject &o, int v) { store(o, "user_id", v); }
QString getLastRoom(const QJsonObject &o) { return keyString(o, "last_room"); }
void setLastRoom(QJsonObject &o, const QString &v) { store(o, "last_room", v); }
QString getDefaultRoom(const QJsonObject &o) { return keyString(o, "default_room"); }
QString getAudioInput(const QJsonObject &o) { return keyString(o, "audio_input"); }
int getMicGain(const QJsonObject &o) { return keyInt(o, "mic_gain"); }
// Stored as given; the limits apply when getMicGain() reads it back. The speaker gain works the
// same way, so the file may hold a value that the getter does not return.
void setMicGain(QJsonObject &o, int v) { store(o, "mic_gain", v); }
int getSpeakerGain(const QJsonObject &o) { return keyInt(o, "speaker_gain"); }
void setSpeakerGain(QJsonObject &o, int v) { store(o, "speaker_gain", v); }
bool getAgcEnabled(const QJsonObject &o) { return keyBool(o, "agc_enabled"); }
void setAgcEnabled(QJsonObject &o, bool v) { store(o, "agc_enabled", v); }
// The row has no bounds, so keyInt() changes nothing here, and supportedTimeout() is not applied
// either: a stored 100 is returned as 100.
int getTotDuration(const QJsonObject &o) { return keyInt(o, "tot_duration"); }
int getHistoryDays(const QJsonObject &o) { return keyInt(o, "history_days"); }
void setTotDuration(QJsonObject &o, int v) { store(o, "tot_duration", v); }
// The two defaults differ for this key: a loaded file without it gives "/dev/ttyUSB0", but with no
// loaded file the loader default is not applied and the result is empty.
QString getSerialPort(const QJsonObject &o) { return keyString(o, "serial_port"); }
int getBaudrate(const QJsonObject &o) { return keyInt(o, "baudrate"); }
bool getCosLogicHigh(const QJsonObject &o) { return keyBool(o, "cos_logic_high"); }
void setCosLogicHigh(QJsonObject &o, bool v) { store(o, "cos_logic_high", v); }
bool getPttInvert(const QJsonObject &o) { return keyBool(o, "ptt_invert"); }
void setPttInvert(QJsonObject &o, bool v) { store(o, "ptt_invert", v); }
QString getGatewayName(const QJsonObject &o) { return keyString(o, "gateway_name"); }
void setGatewayName(QJsonObject &o, const QString &v) { store(o, "gateway_name", v); }
QString getFrequency(const QJsonObject &o) { return keyString(o, "frequency"); }
void setFrequency(QJsonObject &o, const QString &v) { store(o, "frequency", v); }
QString getIdentMode(const QJsonObject &o) { return keyString(o, "ident_mode"); }
QString getIdentCallsign(const QJsonObject &o) { return keyString(o, "ident_callsign"); }
int getIdentIntervalS(const QJsonObject &o) { return keyInt(o, "ident_interval_s"); }
bool getIdentAfterTxOnly(const QJsonObject &o) { return keyBool(o, "ident_after_tx_only"); }
int getIdentCwWpm(const QJsonObject &o) { return keyInt(o, "ident_cw_wpm"); }
int getIdentCwHz(const QJsonObject &o) { return keyInt(o, "ident_cw_hz"); }
int getIdentLevelDb(const QJsonObject &o) { return keyInt(o, "ident_level_db"); }
QString getCourtesyTone(const QJsonObject &o) { return keyString(o, "courtesy_tone"); }
// The setters from here to setEmail() have no getter beside them; their rows are marked NotRead.
void setLocation(QJsonObject &o, const QString &v) { store(o, "location", v); }
void setWhatsapp(QJsonObject &o, const QString &v) { store(o, "whatsapp", v); }
void setResponsibleName(QJsonObject &o, const QString &v) { store(o, "responsible_name", v); }
void setResponsibleCallsign(QJsonObject &o, const QString &v) { store(o, "responsible_callsign", v); }
void setEmail(QJsonObject &o, const QString &v) { store(o, "email", v); }
QString getMqttUrl(const QJsonObject &o) { return keyString(o, "mqtt_url"); }
QString getMqttUsername(const QJsonObject &o) { return keyString(o, "mqtt_username"); }
QString getMqttPassword(const QJsonObject &o) { return keyString(o, "mqtt_password"); }
QString getMqttCaFile(const QJsonObject &o) { return keyString(o, "mqtt_ca_file"); }
QString getMqttTopicPrefix(const QJsonObject &o) { return keyString(o, "mqtt_topic_prefix"); }
// clang-format on

int getServerPort(const QJsonObject &object)
{
    // Not clamped: 70000 is a typing error, and the nearest port is no better
    // a guess than the default.
    const ConfigKey &key = keyFor("server_port");
    const int fallback = key.readerDefault.toInt();
    // A port that is missing, fractional or not a number already becomes the fallback here. That
    // lies within the range, so it is returned without a warning; the warning is for whole numbers
    // such as 70000.
    const int port = jsonInt(object, QLatin1String(key.name), fallback);
    // Dereferences both bounds unchecked, so the server_port row must keep its min and max.
    if (port >= *key.min && port <= *key.max)
        return port;
    // Said once per value: the port is read again at every connect attempt.
    static int lastWarned = 0;
    // 70000 read at ten attempts in a row is reported once; a change to 70001 is reported again.
    if (port != lastWarned) {
        lastWarned = port;
        qWarning() << "[Config] server_port" << port << "is outside 1..65535, using" << fallback;
    }
    return fallback;
}

ToneSetting getTone(const QJsonObject &object, ToneChain chain)
{
    const ToneKeys k = toneKeys(chain);
    // The values are narrowed to float without a range check; a band missing from the object reads
    // as 0.
    return {float(keyNumber(object, k.bass)), float(keyNumber(object, k.mid)),
            float(keyNumber(object, k.treble))};
}

void setTone(QJsonObject &object, ToneChain chain, const ToneSetting &tone)
{
    const ToneKeys k = toneKeys(chain);
    // Three separate keys, each recorded as written, so the next save carries all three bands even
    // if only one changed. Widening float to double is exact, so getTone() gets the same values
    // back from the object.
    store(object, k.bass, double(tone.bass));
    store(object, k.mid, double(tone.mid));
    store(object, k.treble, double(tone.treble));
}

SquelchSetting getSquelch(const QJsonObject &object)
{
    // The order must follow the members of SquelchSetting: time-out in seconds, then the shortest
    // opening and the bridged closing in milliseconds.
    return {keyInt(object, "cos_timeout"), keyInt(object, "cos_min_ms"), keyInt(object, "cos_hang_ms")};
}

// Clamps before storing, unlike the gain setters, so the file gets the values that getSquelch()
// will return: a time-out of 4000 is stored as 3600 and a negative minMs as 0.
void setSquelch(QJsonObject &object, const SquelchSetting &squelch)
{
    store(object, "cos_timeout", clampToKey("cos_timeout", squelch.timeoutSeconds));
    store(object, "cos_min_ms", clampToKey("cos_min_ms", squelch.minMs));
    store(object, "cos_hang_ms", clampToKey("cos_hang_ms", squelch.hangMs));
}

// The subset of keys that make up the gateway's profile. The names repeat rows of configKeys() as
// plain text with no lookup to check them, so a key renamed in the table must be renamed here and
// in its accessors too.
const std::vector<const char *> &profileKeys()
{
    static const std::vector<const char *> keys = {
        "gateway_name",         "frequency", "location", "responsible_name",
        "responsible_callsign", "email",     "whatsapp"};
    return keys;
}
