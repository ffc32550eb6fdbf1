#pragma once

#include <QByteArray>
#include <QString>

// What the status file shows, gathered from the gateway state, the control
// connection, the audio engine and the configuration.
struct StatusSnapshot
{
    bool connected = false;
    QString room;
    bool transmitting = false;
    bool mutedMic = false;
    bool mutedSpk = false;
    bool adminMuted = false;
    bool isAdmin = false;
    int userId = 0;
    QString callsign;
    double pingMs = 0.0;
    double rxLossPct = 0.0;
    qint64 rxConcealed = 0;
    qint64 rxFecRecovered = 0;
    double playoutTargetMs = 0.0;
    int users = 0;
    int usersInRoom = 0;
    bool loggedIn = false;
    QString loginError;
    bool reconnectBlocked = false;
    bool udpReady = false;
    bool boardOpen = false;
    bool boardReady = false;
    bool ptt = false;
    bool cos = false;
    QString version;
    QString serverAddress;
    QString mqtt; // "off" unless events go to a broker
    QString mqttError;
};

StatusSnapshot currentStatus();

// The status file's content: indented JSON, sorted keys, final newline.
// "ping_ms" is the latency cut to whole milliseconds and held within 0..INT_MAX.
QByteArray statusJson(const StatusSnapshot &status);

// The level-meter file's content: {"input":<in>,"output":<out>} and a newline.
QByteArray vuText(int inputLevel, int outputLevel);

// Rewrite "vokar-status.json" and "vokar-vu.json" in the exchange directory.
void writeStatusFile();
void writeVuFile();
