#include "panel/settingkeys.h"

#include "config/keys.h"

namespace {

// What the panel adds to a key of the daemon's table. A range given here
// applies where the table has none (the table clamps integers it reads;
// ports and tone bands it takes as they are).
struct PanelKey
{
    const char *key;
    const char *section;
    const char *label;
    QStringList choices = {};
    TextRule rule = TextRule::None;
    double minimum = 0;
    double maximum = 0;
};

SettingApply applyOf(const ConfigKey &key)
{
    if (key.liveByCommand)
        return SettingApply::AtOnce;
    switch (key.takes) {
    case KeyTakes::AtConnect:
        return SettingApply::NextConnect;
    case KeyTakes::AtLogin:
        return SettingApply::NextLogin;
    default:
        return SettingApply::NextRestart;
    }
}

SettingKind kindOf(const ConfigKey &key, const PanelKey &panel)
{
    if (!panel.choices.isEmpty())
        return SettingKind::Choice;
    switch (key.type) {
    case KeyType::Integer:
        return SettingKind::Integer;
    case KeyType::Boolean:
        return SettingKind::Boolean;
    case KeyType::Number:
        return SettingKind::Number;
    case KeyType::String:
        break;
    }
    return SettingKind::Text;
}

std::vector<SettingKey> build()
{
    const QStringList timeouts{"0", "60", "90", "120", "180"};
    const QStringList speeds{"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
    auto tone = [](const char *key, const char *label) {
        return PanelKey{key, "audio", label, {}, TextRule::None, -kToneLimitDb, kToneLimitDb};
    };
    const PanelKey panelKeys[] = {
        {"mic_gain", "audio", "Microphone gain (radio to network), %"},
        {"speaker_gain", "audio", "Speaker gain (network to radio), %"},
        {"agc_enabled", "audio", "Automatic gain control of the network audio"},
        {"tot_duration", "audio",
         "Time-out for a room talker on the radio, s (0 = none): limits how long one member keys the "
         "transmitter",
         timeouts},
        tone("tx_bass", "Transmit tone: bass, dB"),
        tone("tx_mid", "Transmit tone: mid, dB"),
        tone("tx_treble", "Transmit tone: treble, dB"),
        tone("rx_bass", "Receive tone: bass, dB"),
        tone("rx_mid", "Receive tone: mid, dB"),
        tone("rx_treble", "Receive tone: treble, dB"),
        {"serial_port", "radio", "Serial port of the interface board", {}, TextRule::SerialPort},
        {"baudrate", "radio", "Serial speed, bit/s", speeds},
        {"cos_logic_high", "radio", "Squelch open when the COS line is high"},
        {"ptt_invert", "radio", "Invert the PTT line"},
        {"cos_timeout", "radio", "Uplink time-out of one squelch opening, s (0 = none)"},
        {"cos_min_ms", "radio", "Shortest squelch opening sent to the room, ms (0 = any)"},
        {"cos_hang_ms", "radio", "Squelch closing bridged within one over, ms (0 = none)"},
        {"server_address", "network", "Server address", {}, TextRule::Host},
        {"server_port", "network", "Server port", {}, TextRule::None, 1, 65535},
        {"default_room", "network", "Default room", {}, TextRule::RoomName},
        {"audio_input", "network", "Sound card", {}, TextRule::SoundCard},
        {"mqtt_url",
         "mqtt",
         "Broker (mqtt://host:port or mqtts://host:port; empty = no events)",
         {},
         TextRule::MqttUrl},
        {"mqtt_username", "mqtt", "Broker user name", {}, TextRule::None},
        {"mqtt_password", "mqtt", "Broker password (empty keeps the stored one)", {}, TextRule::Secret},
        {"mqtt_ca_file",
         "mqtt",
         "CA certificate file for mqtts (empty = the system's)",
         {},
         TextRule::FilePath},
        {"mqtt_topic_prefix", "mqtt", "Topic prefix (empty = vokar/<callsign>)", {}, TextRule::TopicPrefix},
        {"history_days", "network", "History of overs kept, days"},
    };
    std::vector<SettingKey> keys;
    for (const PanelKey &p : panelKeys) {
        const ConfigKey *c = findConfigKey(QLatin1String(p.key));
        Q_ASSERT_X(c, "settingKeys", p.key);
        if (!c)
            continue;
        SettingKey k{p.key,     p.section, p.label,     kindOf(*c, p), p.minimum,
                     p.maximum, p.choices, applyOf(*c), p.rule,        c->readerDefault};
        if (c->min && c->max) {
            k.minimum = *c->min;
            k.maximum = *c->max;
        }
        keys.push_back(k);
    }
    return keys;
}

} // namespace

const std::vector<SettingKey> &settingKeys()
{
    static const std::vector<SettingKey> keys = build();
    return keys;
}

const SettingKey *findSettingKey(const QString &key)
{
    for (const SettingKey &k : settingKeys())
        if (k.key == key)
            return &k;
    return nullptr;
}

QString applyText(SettingApply apply)
{
    switch (apply) {
    case SettingApply::AtOnce:
        return QStringLiteral("at once");
    case SettingApply::NextConnect:
        return QStringLiteral("at the next connection to the server");
    case SettingApply::NextLogin:
        return QStringLiteral("at the next login");
    case SettingApply::NextRestart:
        return QStringLiteral("after a restart of the daemon");
    }
    return QString();
}
