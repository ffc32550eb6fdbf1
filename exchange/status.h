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
    int users = 0;
    int usersInRoom = 0;
    bool loggedIn = false;
    QString loginError;
    QString loginRefusedCallsign;
    QString loginKeptCallsign;
    bool reconnectBlocked = false;
    bool udpReady = false;
    bool boardOpen = false;
    bool boardReady = false;
    bool ptt = false;
    bool cos = false;
    bool cosTimeout = false;
    QString version;
    QString serverAddress;
    QString mqtt; // "off" unless events go to a broker
    QString mqttError;
    qint64 writtenAtMs = 0;      // UTC milliseconds since 1970: a reader tells a stopped daemon by it
    qint64 startedAtMs = 0;      // when this daemon started: a reader tells a restart by it
    qint64 connectedSinceMs = 0; // when the control connection came up; 0 while it is down
    QString identMode = QStringLiteral("off");
    int identIntervalS = 600;
    int identDueInS = -1; // below 0: nothing due
    QString lastIdent;    // empty: none yet
};

StatusSnapshot currentStatus();

// The status file's content: indented JSON, sorted keys, final newline.
// "ping_ms" is the latency cut to whole milliseconds and held within 0..INT_MAX.
QByteArray statusJson(const StatusSnapshot &status);

// One direction of the level meters: RMS level and peak on the 0..100 scale
// (-50 dBFS to full scale), and the frames that reached full scale so far.
struct MeterReading
{
    int level = 0;
    int peak = 0;
    quint32 clips = 0;
};

// The level-meter file's content, one compact line and a newline:
// {"input":<in>,"output":<out>,"input_peak":..,"output_peak":..,"input_clips":..,"output_clips":..}
QByteArray vuText(const MeterReading &input, const MeterReading &output);

// Rewrite "vokar-status.json" and "vokar-vu.json" in the exchange directory.
void writeStatusFile();
void writeVuFile();
