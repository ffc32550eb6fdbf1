#pragma once

#include <QJsonObject>
#include <QString>

// Where the events go, from the mqtt_ keys of the configuration.
struct MqttSettings
{
    bool tls = false;
    QString host;
    int port = 1883;
    QString username;
    QString password; // never logged, never published, never in the status file
    QString caFile;   // empty with TLS: the system's certificates
    QString prefix;   // topics are <prefix>/status, /state and /event
};

struct MqttSetup
{
    enum class Result { Off, Invalid, On };
    Result result = Result::Off;
    MqttSettings settings;
    QString error; // Invalid: one sentence for the log and the status file
};

// "mqtt://host[:port]" or "mqtts://host[:port]" (1883 and 8883 by default);
// a host name, an IPv4 address or an IPv6 address in brackets, nothing after
// the port but an optional "/".
bool parseMqttUrl(const QString &url, MqttSettings *settings, QString *error);
// A topic prefix: not empty, no wildcard, no NUL, no leading or trailing '/'.
bool validTopicPrefix(const QString &prefix);

// No URL: Off. A CA file that does not exist is Invalid, as is a bad URL.
MqttSetup mqttSetup(const QJsonObject &config);
