#pragma once

// The real daemon among the project's peers, with every part the chaos run
// breaks reachable: the server peer (control and voice), a board behind a
// symbolic link so that a new terminal can appear at the same name, the web
// UI on the exchange directory, an administrator's own connection and the
// test sound device's files.

#include "audio/codec.h"
#include "tests/support/peers/boardpeer.h"
#include "tests/support/peers/daemonprocess.h"
#include "tests/support/peers/procstats.h"
#include "tests/support/peers/serverpeer.h"
#include "tests/support/peers/udppeer.h"
#include "tests/support/peers/webuipeer.h"
#include "tests/support/sim/jackcard.h"

#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <memory>
#include <random>

constexpr int kGatewayId = 17;
constexpr int kAdminId = 1;
// The downlink time-out the gateway starts with; some overs run past it.
constexpr int kTimeOutSeconds = 60;
// Shorter than the longest squelch opening of the traffic: some are cut.
constexpr int kUplinkTimeOutSeconds = 10;

struct Member
{
    QString callsign;
    int userId;
};

class Rig : public QObject
{
    Q_OBJECT
public:
    // The daemon's pid while one runs (0 otherwise), for a signal handler
    // that must not leave it running behind an interrupted run.
    static std::atomic<qint64> runningDaemonPid;

    explicit Rig(std::mt19937 &random);
    ~Rig() override;

    bool prepare(bool lowerCaseCallsign);
    QString configuredCallsign() const { return m_callsign; }

    // The daemon as the service runs it.
    bool startDaemon();
    // Ends it with SIGTERM or SIGKILL and runs the stop hook, as the service does.
    void stopDaemon(bool kill);
    bool daemonRunning() const { return daemon && daemon->isRunning(); }
    ProcStats stats() const;
    // What the daemon's descriptors point at, sorted.
    QStringList descriptorTargets() const;

    // The board: unplugged (the terminal goes away), plugged in again (a new
    // terminal behind the same name), reset (it announces itself again).
    void unplugBoard();
    bool plugBoard();
    void resetBoard();
    bool boardPresent() const { return board != nullptr; }
    bool boardPtt() const { return m_boardPtt; }
    // "PTT:0" lines the boards of this run received.
    int boardReleases() const { return m_boardReleases; }
    // A CONFIG line reached the board since it last opened.
    bool boardConfigured() const { return m_boardConfigured; }

    // The sound card (a JACK server with a real clock) goes away and comes
    // back under the same name; open means the daemon's playback and capture
    // are both connected to it.
    void removeSoundCard();
    bool restoreSoundCard();
    bool soundCardOpen() const;

    void removeExchangeDir();
    void restoreExchangeDir();

    // A line from the administrator's own connection.
    void admin(const QString &line);

    // Members of the server's rooms that talk through the voice peer.
    const QVector<Member> &members() const { return m_members; }
    void setVoiceLoss(double loss, int jitterMs);
    void setUdpSilent(bool silent);
    bool udpSilent() const { return m_udpSilent; }

    // The gateway's open, logged-in connection on the server, or -1.
    int gatewayConnection() const;
    // The room of that connection: an entry the server still holds for an
    // older connection of the gateway (not yet seen closed) is not it.
    QString gatewayRoom() const;

    std::unique_ptr<ServerPeer> peer;
    std::unique_ptr<BoardPeer> board;
    std::unique_ptr<DaemonProcess> daemon;
    std::unique_ptr<WebUiPeer> webui;
    JackCard card;
    QString boardLink;

signals:
    void daemonLine(const QString &line);
    void boardPttChanged(bool keyed);
    // A member's voice frame went to the gateway's voice address.
    void voiceDelivered(int userId);

private:
    void onBoardLine(const QString &line);
    void sendVoiceFrames();
    void connectAdmin();

    std::mt19937 &m_random;
    QVector<Member> m_members;
    QTcpSocket m_admin;
    QTimer m_voiceTimer;
    EncoderPtr m_encoder;
    int m_frame = 0;
    double m_loss = 0.0;
    int m_jitterMs = 0;
    bool m_udpSilent = false;
    bool m_boardPtt = false;
    int m_boardReleases = 0;
    bool m_boardConfigured = false;
    QString m_callsign;
};
