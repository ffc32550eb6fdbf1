#include "panel/settingkeys.h"

namespace {

SettingKey integer(const char *key, const char *section, const char *label, int min, int max,
                   SettingApply apply, int fallback)
{
    return {key,         section, label, SettingKind::Integer, double(min),
            double(max), {},      apply, TextRule::None,       fallback};
}

SettingKey boolean(const char *key, const char *section, const char *label, SettingApply apply, bool fallback)
{
    return {key, section, label, SettingKind::Boolean, 0, 0, {}, apply, TextRule::None, fallback};
}

// Tone bands: the daemon clamps them to this range in dB.
SettingKey tone(const char *key, const char *label)
{
    return {key, "audio", label, SettingKind::Number, -12, 12, {}, SettingApply::AtOnce, TextRule::None, 0.0};
}

SettingKey choice(const char *key, const char *section, const char *label, QStringList choices,
                  SettingApply apply, int fallback)
{
    return {key, section, label, SettingKind::Choice, 0, 0, choices, apply, TextRule::None, fallback};
}

SettingKey text(const char *key, const char *section, const char *label, TextRule rule, SettingApply apply,
                const QString &fallback)
{
    return {key, section, label, SettingKind::Text, 0, 0, {}, apply, rule, fallback};
}

} // namespace

const std::vector<SettingKey> &settingKeys()
{
    static const std::vector<SettingKey> keys = {
        integer("mic_gain", "audio", "Microphone gain (radio to network), %", 0, 200, SettingApply::AtOnce,
                80),
        integer("speaker_gain", "audio", "Speaker gain (network to radio), %", 0, 200, SettingApply::AtOnce,
                80),
        boolean("agc_enabled", "audio", "Automatic gain control of the network audio", SettingApply::AtOnce,
                false),
        choice("tot_duration", "audio", "Time-out per talker, s (0 = none)", {"0", "60", "90", "120", "180"},
               SettingApply::AtOnce, 0),
        tone("tx_bass", "Transmit tone: bass, dB"),
        tone("tx_mid", "Transmit tone: mid, dB"),
        tone("tx_treble", "Transmit tone: treble, dB"),
        tone("rx_bass", "Receive tone: bass, dB"),
        tone("rx_mid", "Receive tone: mid, dB"),
        tone("rx_treble", "Receive tone: treble, dB"),
        text("serial_port", "radio", "Serial port of the interface board", TextRule::SerialPort,
             SettingApply::NextRestart, QString()),
        choice("baudrate", "radio", "Serial speed, bit/s",
               {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"},
               SettingApply::NextRestart, 9600),
        boolean("cos_logic_high", "radio", "Squelch open when the COS line is high", SettingApply::AtOnce,
                true),
        boolean("ptt_invert", "radio", "Invert the PTT line", SettingApply::AtOnce, false),
        text("server_address", "network", "Server address", TextRule::Host, SettingApply::NextLogin,
             QString()),
        integer("server_port", "network", "Server port", 1, 65535, SettingApply::NextLogin, 8080),
        text("default_room", "network", "Default room", TextRule::RoomName, SettingApply::NextRestart,
             QStringLiteral("Lobby")),
        text("audio_input", "network", "Sound card", TextRule::SoundCard, SettingApply::NextRestart,
             QStringLiteral("hw:1,0")),
    };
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
    case SettingApply::NextLogin:
        return QStringLiteral("at the next login or after a restart");
    case SettingApply::NextRestart:
        return QStringLiteral("after a restart of the daemon");
    }
    return QString();
}
