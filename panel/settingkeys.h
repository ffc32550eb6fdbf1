#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <vector>

// The configuration keys the panel's forms edit: the daemon's key table
// gives each its type, reader default, range and when the daemon takes it;
// the panel adds the section, the label, the offered choices and the rule
// for texts.
enum class SettingKind { Integer, Boolean, Number, Choice, Text };

// When a change reaches the running daemon.
enum class SettingApply {
    AtOnce,      // a command file sets it in the daemon, which saves it
    NextConnect, // the file; read at the next connection to the server
    NextLogin,   // the file; read at the next login
    NextRestart, // the file; read when the daemon starts
};

// What kind of text a Text key holds; each has its own check.
// Secret: never sent back to the page; an empty value leaves it unchanged.
enum class TextRule { None, Host, RoomName, SerialPort, SoundCard, MqttUrl, FilePath, TopicPrefix, Secret };

struct SettingKey
{
    QString key;
    QString section; // "audio", "radio", "network" or "mqtt"
    QString label;
    SettingKind kind;
    double minimum = 0;
    double maximum = 0;
    QStringList choices; // for Choice: the allowed values as text
    SettingApply apply = SettingApply::NextRestart;
    TextRule rule = TextRule::None;
    QJsonValue fallback; // what the daemon takes when the file lacks the key
};

// The daemon clamps each tone band to this many dB either way.
constexpr double kToneLimitDb = 12;

const std::vector<SettingKey> &settingKeys();
const SettingKey *findSettingKey(const QString &key);

// "at once", "at the next login" or "after a restart", as the page says it.
QString applyText(SettingApply apply);
