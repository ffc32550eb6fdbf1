#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

// Every key of the configuration file, once: its JSON type, the default the
// loader fills in, the default a reader takes, its range, and when the daemon
// takes a change of it. Pure data, also read by the web panel for its forms
// and value checks; the accessors below are the only readers and writers of
// these keys in the daemon.

enum class KeyType { String, Integer, Boolean, Number };

// When a value edited in the file reaches the daemon. A key that an operator
// command also sets is applied at once by that command (liveByCommand).
enum class KeyTakes {
    NotRead,   // kept for the web UI; the daemon never reads it
    AtStart,   // read once, when the daemon starts
    AtConnect, // read at each connect attempt
    AtLogin,   // read at each login or login answer
    WhenUsed,  // read each time the value is needed
};

struct ConfigKey
{
    const char *name;
    KeyType type;
    QJsonValue loaderDefault; // Undefined: the loader fills nothing
    QJsonValue readerDefault; // Undefined: no reader in the daemon
    std::optional<int> min;   // integers read are clamped to min..max
    std::optional<int> max;
    KeyTakes takes;
    bool liveByCommand;
};

// Grouped by area; the object keeps its keys sorted, so the order is not seen.
const std::vector<ConfigKey> &configKeys();
// Nothing when the key is not one of the daemon's.
const ConfigKey *findConfigKey(const QString &name);

// Gains are percent, 0..200, 100 leaving the level unchanged.
constexpr int kGainMin = 0;
constexpr int kGainMax = 200;
int clampGain(int percent);
// The downlink time-outs an operator may choose; anything else is 0 (no limit).
int supportedTimeout(int seconds);

// An integer brought into the key's range, where it has one.
int clampToKey(const char *name, int value);

// The same JSON type as the key's, else the key's reader default. Integers
// follow the whole-number rule and the key's clamp.
QString keyString(const QJsonObject &object, const char *name);
int keyInt(const QJsonObject &object, const char *name);
bool keyBool(const QJsonObject &object, const char *name);
double keyNumber(const QJsonObject &object, const char *name);

// The three bands of one tone equaliser.
struct ToneSetting
{
    float bass = 0.0f;
    float mid = 0.0f;
    float treble = 0.0f;
};
enum class ToneChain { Transmit, Receive };

// How the uplink follows the squelch: the time-out of one opening in seconds
// (0: none), the shortest opening sent and the longest closing bridged, in ms.
struct SquelchSetting
{
    int timeoutSeconds = 180;
    int minMs = 0;
    int hangMs = 0;
};

// Accessors, one pair a key the daemon reads or writes.
QString getServerAddress(const QJsonObject &object);
int getServerPort(const QJsonObject &object);
QString getCallsign(const QJsonObject &object);
void setCallsign(QJsonObject &object, const QString &value);
QString getPassword(const QJsonObject &object);
void setPassword(QJsonObject &object, const QString &value);
QString getHwid(const QJsonObject &object);
void setHwid(QJsonObject &object, const QString &value);
void setSetupCompleted(QJsonObject &object, bool value);
void setIsAdmin(QJsonObject &object, bool value);
void setUserId(QJsonObject &object, int value);
QString getLastRoom(const QJsonObject &object);
void setLastRoom(QJsonObject &object, const QString &value);
QString getDefaultRoom(const QJsonObject &object);
QString getAudioInput(const QJsonObject &object);
int getMicGain(const QJsonObject &object);
void setMicGain(QJsonObject &object, int value);
int getSpeakerGain(const QJsonObject &object);
void setSpeakerGain(QJsonObject &object, int value);
bool getAgcEnabled(const QJsonObject &object);
void setAgcEnabled(QJsonObject &object, bool value);
int getTotDuration(const QJsonObject &object);
void setTotDuration(QJsonObject &object, int value);
int getHistoryDays(const QJsonObject &object);
ToneSetting getTone(const QJsonObject &object, ToneChain chain);
void setTone(QJsonObject &object, ToneChain chain, const ToneSetting &tone);
QString getSerialPort(const QJsonObject &object);
// Each value within its key's range; the writer clamps as well.
SquelchSetting getSquelch(const QJsonObject &object);
void setSquelch(QJsonObject &object, const SquelchSetting &squelch);
int getBaudrate(const QJsonObject &object);
bool getCosLogicHigh(const QJsonObject &object);
void setCosLogicHigh(QJsonObject &object, bool value);
bool getPttInvert(const QJsonObject &object);
void setPttInvert(QJsonObject &object, bool value);
QString getGatewayName(const QJsonObject &object);
void setGatewayName(QJsonObject &object, const QString &value);
QString getFrequency(const QJsonObject &object);
void setFrequency(QJsonObject &object, const QString &value);
// Station identification: taken as read; ident/settings.* checks the texts.
QString getIdentMode(const QJsonObject &object);
QString getIdentCallsign(const QJsonObject &object);
int getIdentIntervalS(const QJsonObject &object);
bool getIdentAfterTxOnly(const QJsonObject &object);
int getIdentCwWpm(const QJsonObject &object);
int getIdentCwHz(const QJsonObject &object);
int getIdentLevelDb(const QJsonObject &object);
QString getCourtesyTone(const QJsonObject &object);
void setLocation(QJsonObject &object, const QString &value);
void setWhatsapp(QJsonObject &object, const QString &value);
void setResponsibleName(QJsonObject &object, const QString &value);
void setResponsibleCallsign(QJsonObject &object, const QString &value);
void setEmail(QJsonObject &object, const QString &value);
QString getMqttUrl(const QJsonObject &object);
QString getMqttUsername(const QJsonObject &object);
QString getMqttPassword(const QJsonObject &object);
QString getMqttCaFile(const QJsonObject &object);
QString getMqttTopicPrefix(const QJsonObject &object);

// The gateway's own details on the server, as copied into the configuration.
const std::vector<const char *> &profileKeys();
