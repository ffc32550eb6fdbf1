#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// What the demo network counted while it ran, as seen from the peers.
struct DemoCounters
{
    int uplinkOvers = 0;       // TX_START lines of the gateway
    int framesFromGateway = 0; // the gateway's audio datagrams at the server peer
    int framesOpened = 0;      // of those, opened with the room key and decoded
    int framesAudible = 0;     // of those, carrying sound (the capture tone)
    int memberOvers = 0;       // overs the room member started
    int pttKeyings = 0;        // "PTT:1" lines at the board
    int framesToGateway = 0;   // member frames delivered to the gateway's UDP address
    int timeouts = 0;          // downlink time-outs the daemon logged
};

// One refresh of the terminal view.
struct DemoSnapshot
{
    qint64 elapsedMs = 0;
    QString phase;      // what the network is doing or waiting for
    QJsonObject status; // vokar-status.json
    QJsonObject levels; // vokar-vu.json
    QJsonArray members; // vokar-userlist.json
    bool cosOpen = false;
    bool pttKeyed = false;
    QStringList feed; // latest log lines of the daemon and events of the demo
    DemoCounters counters;
};

// The played audio as the summary describes it.
struct DemoPlayed
{
    QString path; // empty: no WAV file was written
    qint64 bytes = 0;
    int rate = 0;
    int channels = 0;
    double seconds = 0;
    double audibleSeconds = 0;
};

// "[#####-----] 50" for a level of 0..100 (clamped).
QString levelBar(int level, int width = 20);

QString renderView(const DemoSnapshot &snapshot);

// "label: value" lines, one per count, so that scripts can read them.
QString renderSummary(const DemoCounters &counters, qint64 elapsedMs, int daemonExit,
                      const DemoPlayed &played);

// Raw S16LE samples in a canonical 44-byte RIFF/WAVE header; a trailing
// partial frame is left out.
QByteArray wavFile(const QByteArray &pcm, int rate, int channels);

// Seconds of the interleaved S16LE audio in 20 ms blocks whose RMS on the
// first channel is above the floor: what a listener hears as sound.
double audibleSeconds(const QByteArray &pcm, int rate, int channels, double rmsFloor = 300.0);

// Mono S16LE tone starting at sample `first`: amplitude swelling between
// 20 % and 100 % at swellHz, so that levels move on the meters. Whole cycles
// of both per second make one second loop without a click.
QByteArray toneSamples(qint64 first, int count, int rate, double hz, double swellHz, double amplitude);
