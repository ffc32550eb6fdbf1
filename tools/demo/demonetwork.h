#pragma once

#include "audio/codec.h"
#include "tests/support/peers/boardpeer.h"
#include "tests/support/peers/daemonprocess.h"
#include "tests/support/peers/serverpeer.h"
#include "tests/support/peers/webuipeer.h"
#include "tools/demo/democapture.h"
#include "tools/demo/demoview.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

struct DemoOptions
{
    int durationS = 0; // 0: until stopped
    int talkPeriodMs = 8000;
    int cosPeriodMs = 8000;
    int totS = 0; // the daemon's downlink time-out, 0: none
    QString outDir = QStringLiteral("demo-out");
};

// A whole gateway network on loopback: the server peer with a room member
// who talks now and then, the board peer opening the squelch in between
// while the capture input carries a tone, the web-UI peer, and the real
// daemon between them. Counts what crosses the peers.
class DemoNetwork : public QObject
{
    Q_OBJECT
public:
    explicit DemoNetwork(const DemoOptions &options, QObject *parent = nullptr);
    ~DemoNetwork() override;

    // Starts the peers and the daemon; false with the reason when one of
    // them cannot start.
    bool start(QString *error);
    // Stops the daemon and leaves the audio it played as a WAV file in the
    // output directory, with its log beside it. Returns the summary.
    QString stop();
    // The server drops the gateway's control connection; the gateway comes
    // back on its own five seconds later.
    void dropServerConnection();
    // After stop(): the daemon's exit code, -1 when it crashed or had to be killed.
    int daemonExitCode() const { return m_daemonExit; }

    // Published files that are being rewritten show their previous reading.
    DemoSnapshot snapshot();
    // The length of one over of either side for a period.
    static int overMs(int periodMs) { return qMin(3000, periodMs / 2); }

private:
    void onServerLine(const QString &line);
    void onGatewayAudio(quint32 userId, const QByteArray &payload);
    void onBoardLine(const QString &line);
    void onDaemonLine(const QString &line);
    void checkReady();
    void startTalking();
    void stopTalking();
    void sendVoiceFrame();
    void openSquelch();
    void closeSquelch();
    void note(const QString &text);
    DemoPlayed savePlayed();

    DemoOptions m_options;
    ServerPeer m_server;
    BoardPeer m_board;
    WebUiPeer m_webui;
    DaemonProcess m_daemon;
    QTemporaryDir m_alsaDir;
    CaptureFeed m_capture;
    QElapsedTimer m_clock;

    QTimer m_readyPoll;
    QTimer m_talkCycle;
    QTimer m_talkEnd;
    QTimer m_voiceTimer;
    QTimer m_cosCycle;
    QTimer m_cosEnd;

    EncoderPtr m_encoder;
    DecoderPtr m_decoder;
    qint64 m_voiceSample = 0;

    QString m_phase;
    bool m_webUiSent = false;
    bool m_inTalkRoom = false;
    bool m_boardConfigured = false;
    bool m_running = false;
    bool m_stopped = false;
    int m_daemonExit = -1;
    bool m_cosOpen = false;
    bool m_pttKeyed = false;
    DemoCounters m_counters;
    QStringList m_feed;
    QJsonObject m_status;
    QJsonObject m_levels;
    QJsonArray m_members;
};
