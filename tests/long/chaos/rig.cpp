/*
 * Puts the real daemon on a bench of peers and lets the caller break them one at a time. prepare()
 * brings up the server peer, the sound card, the web UI peer and the board; startDaemon() then
 * runs the daemon against them. What it does comes back through board lines, its log, the server's
 * member lists and /proc. A 20 ms timer plays the talking members' voice, shaped by the loss,
 * jitter and silence settings. prepare() has to succeed first, as several methods use peer without
 * a check.
 */
#include "tests/long/chaos/rig.h"

#include "audio/sealing.h"
#include "tests/support/fakes/audiofake.h"
#include "tools/ptt-release/pttrelease.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <unistd.h>

namespace {

// Shared by the gateway's account on the server peer and the daemon's config. loginTrigger() in
// traffic.cpp spells out the same text, so both places must change together.
const QString kPassword = QStringLiteral("s3cret");

} // namespace

std::atomic<qint64> Rig::runningDaemonPid{0};

Rig::Rig(std::mt19937 &random) : m_random(random)
{
    // Qt's default coarse timer may be 5 % off, which would make the 20 ms frame pace uneven.
    m_voiceTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_voiceTimer, &QTimer::timeout, this, &Rig::sendVoiceFrames);
    m_encoder = createEncoder(48000, 1, 32000, 5);
}

Rig::~Rig()
{
    // The daemon goes first, while the peers it talks to still exist. Unlike stopDaemon(), this
    // runs no stop hook.
    if (daemon)
        daemon->kill();
    if (!boardLink.isEmpty())
        QFile::remove(boardLink);
}

// The order matters: the peer must listen before its address and port go into the config, and
// boardLink must be named before the config and plugBoard() use it. A failure returns at once and
// leaves the parts already up to the destructor.
bool Rig::prepare(bool lowerCaseCallsign)
{
    peer = std::make_unique<ServerPeer>();
    peer->setHost(ServerPeer::uniqueLoopbackAddress());
    if (!peer->listen() || !peer->enableVoice(8082))
        return false;
    peer->setRooms({QStringLiteral("Lobby"), QStringLiteral("Jawa"), QStringLiteral("Parkir")});
    peer->addAccount(QStringLiteral("YB1ABC"), kPassword, QString(), false, kGatewayId);
    peer->addAccount(QStringLiteral("YZ9ADM"), QStringLiteral("adm1n"), QString(), true, kAdminId);
    m_members = {{QStringLiteral("YC2XYZ"), 900},
                 {QStringLiteral("YD3ABC"), 901},
                 {QStringLiteral("YE4DEF"), 902},
                 {QStringLiteral("YF5GHI"), 903}};
    // Two members start in the gateway's default room, the others one each in the remaining rooms.
    const QString start[] = {QStringLiteral("Lobby"), QStringLiteral("Lobby"), QStringLiteral("Jawa"),
                             QStringLiteral("Parkir")};
    for (int i = 0; i < m_members.size(); ++i)
        peer->addVirtualMember(start[i], m_members[i].callsign, m_members[i].userId);

    // The serial port's lock file is named after the link: one name a run,
    // so that two runs (of two builds) never take each other's lock.
    boardLink = DaemonProcess::root() + QStringLiteral("-board-%1").arg(QCoreApplication::applicationPid());
    // The account above is in upper case, so the lower-case form makes the daemon log in with a
    // spelling that differs from the server's.
    m_callsign = lowerCaseCallsign ? QStringLiteral("yb1abc") : QStringLiteral("YB1ABC");
    QJsonObject cfg{{"server_address", peer->host().toString()},
                    {"server_port", int(peer->port())},
                    {"callsign", m_callsign},
                    {"password", kPassword},
                    {"hwid", "0123456789abcdef0123456789abcdef"},
                    {"default_room", "Lobby"},
                    {"tot_duration", kTimeOutSeconds},
                    {"cos_timeout", kUplinkTimeOutSeconds},
                    {"serial_port", boardLink},
                    {"audio_input", JackCard::deviceName()},
                    {"audio_output", JackCard::deviceName()},
                    {"mic_gain", 100},
                    {"speaker_gain", 100}};
    if (!DaemonProcess::prepareRoot(cfg))
        return false;
    // The card's capture side plays silence; its playback is not kept.
    card.setRecording(false);
    if (!card.start())
        return false;
    webui = std::make_unique<WebUiPeer>(DaemonProcess::exchangeDir());
    if (!plugBoard())
        return false;
    // Does not wait: the login goes out once the event loop runs.
    connectAdmin();
    m_voiceTimer.start(20);
    return true;
}

void Rig::connectAdmin()
{
    // These connections outlive the TCP connection, so each reconnect in admin() logs in by
    // itself. Calling connectAdmin() twice would send LOGIN twice.
    connect(&m_admin, &QTcpSocket::connected, this, [this] { m_admin.write("LOGIN YZ9ADM adm1n\r\n"); });
    connect(&m_admin, &QTcpSocket::readyRead, this, [this] { m_admin.readAll(); });
    m_admin.connectToHost(peer->host(), peer->port());
}

void Rig::admin(const QString &line)
{
    if (m_admin.state() != QAbstractSocket::ConnectedState) {
        // Its connection went with a server restart: log in again first.
        m_admin.abort();
        m_admin.connectToHost(peer->host(), peer->port());
        // The connected signal fires inside this wait, so LOGIN is written ahead of the line
        // below. The wait blocks the event loop for up to a second.
        m_admin.waitForConnected(1000);
    }
    m_admin.write((line + QStringLiteral("\r\n")).toUtf8());
}

bool Rig::startDaemon()
{
    // Each start gets a fresh object, and the previous one goes with its log connection. The
    // signal is connected before start() so that the first lines are not missed.
    daemon = std::make_unique<DaemonProcess>();
    connect(daemon.get(), &DaemonProcess::logLine, this, &Rig::daemonLine);
    // Each line begins with its level, so that warnings can be told apart.
    const bool started =
        daemon->start(card.environment() << QStringLiteral("QT_MESSAGE_PATTERN=%{type} %{message}"));
    // A failed start stores 0, so the signal handler gets no stale pid.
    runningDaemonPid = started ? daemon->pid() : 0;
    return started;
}

void Rig::stopDaemon(bool kill)
{
    if (!daemon)
        return;
    // SIGTERM gets 8 seconds. SIGKILL follows only if terminate() gave -1 and the process still
    // runs.
    if (kill)
        daemon->kill();
    else if (daemon->terminate(8000) == -1 && daemon->isRunning())
        daemon->kill();
    // The service's stop hook, after every end of the daemon.
    runPttRelease(DaemonProcess::configPath());
    // Takes in at once what was written to the terminal, so that boardPtt() is current on return.
    if (board)
        board->readNow();
}

ProcStats Rig::stats() const
{
    return daemonRunning() ? readProcStats(daemon->pid()) : ProcStats();
}

bool Rig::plugBoard()
{
    board = std::make_unique<BoardPeer>();
    if (!board->open())
        return false;
    board->setAutoReply(true);
    m_boardPtt = false;
    m_boardConfigured = false;
    connect(board.get(), &BoardPeer::slaveOpened, this, [this] {
        m_boardConfigured = false;
        board->sendReady();
    });
    connect(board.get(), &BoardPeer::lineReceived, this, &Rig::onBoardLine);
    // QFile::link() fails if the name exists. The link comes last, so the handlers are in place
    // before the daemon can open the terminal by that name.
    QFile::remove(boardLink);
    return QFile::link(board->slavePath(), boardLink);
}

void Rig::unplugBoard()
{
    if (!board)
        return;
    QFile::remove(boardLink);
    board.reset();
    // Sent while m_boardPtt is still true: slots must go by the argument, not by boardPtt().
    if (m_boardPtt)
        emit boardPttChanged(false);
    m_boardPtt = false;
    m_boardConfigured = false;
}

void Rig::resetBoard()
{
    if (!board)
        return;
    // A reset board comes up with its transmitter released.
    if (m_boardPtt)
        emit boardPttChanged(false);
    m_boardPtt = false;
    m_boardConfigured = false;
    // Terminal and link stay as they are; boardConfigured() is false until another CONFIG: line
    // arrives.
    board->sendReady();
}

void Rig::onBoardLine(const QString &line)
{
    if (line.startsWith(QLatin1String("CONFIG:")))
        m_boardConfigured = true;
    if (line != QLatin1String("PTT:1") && line != QLatin1String("PTT:0"))
        return;
    const bool keyed = line == QLatin1String("PTT:1");
    // Repeated releases count, but only changes are signalled: PTT:1, PTT:0, PTT:0 gives two
    // releases and two signals.
    if (!keyed)
        ++m_boardReleases;
    if (keyed != m_boardPtt) {
        m_boardPtt = keyed;
        emit boardPttChanged(keyed);
    }
}

void Rig::removeSoundCard()
{
    // The server goes with its clients' ports: the daemon's streams stop.
    card.stop();
}

bool Rig::restoreSoundCard()
{
    return card.start();
}

QStringList Rig::descriptorTargets() const
{
    QStringList targets;
    if (!daemonRunning())
        return targets;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(daemon->pid());
    // The daemon has no local sockets of its own: those it holds are the
    // sound server's client library's, named apart from the others.
    QSet<QString> local;
    QFile unix(QStringLiteral("/proc/%1/net/unix").arg(daemon->pid()));
    if (unix.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : unix.readAll().split('\n')) {
            // The columns are Num, RefCount, Protocol, Flags, Type, St, Inode and an optional
            // Path, so the inode is field 6 and an unnamed socket still has seven fields.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 7)
                local.insert(QStringLiteral("socket:[%1]").arg(QString::fromLatin1(fields[6])));
        }
    }
    // QDir lists descriptors of sockets, pipes and devices only when System is given.
    for (const QString &fd : QDir(fdDir).entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        QByteArray target(512, '\0');
        const ssize_t n = ::readlink(QFile::encodeName(fdDir + QLatin1Char('/') + fd).constData(),
                                     target.data(), size_t(target.size()));
        // The daemon may have closed the descriptor since the listing; readlink() then fails and
        // the entry is left out.
        if (n <= 0)
            continue;
        const QString t = QString::fromLocal8Bit(target.left(int(n)));
        targets << (local.contains(t) ? QStringLiteral("local ") + t : t);
    }
    // Without descriptor numbers and in sorted order, two lists compare equal whatever the order
    // of opening.
    targets.sort();
    return targets;
}

bool Rig::soundCardOpen() const
{
    return daemonRunning() && card.isRunning() && card.playbackConnected() && card.captureConnected();
}

void Rig::removeExchangeDir()
{
    QDir(DaemonProcess::exchangeDir()).removeRecursively();
}

void Rig::restoreExchangeDir()
{
    QDir().mkpath(DaemonProcess::exchangeDir());
}

void Rig::setVoiceLoss(double loss, int jitterMs)
{
    // loss is a probability from 0 to 1, jitterMs the longest delay of a frame. Frames already
    // waiting keep their delay.
    m_loss = loss;
    m_jitterMs = jitterMs;
}

void Rig::setUdpSilent(bool silent)
{
    // The flag stops the members' voice, including delayed frames; the calls below stop the voice
    // peer's answers.
    m_udpSilent = silent;
    UdpVoicePeer *v = peer->voice();
    v->setAnswerPing(!silent);
    v->setAnswerKeepalive(!silent);
    v->setConfirmation(silent ? UdpVoicePeer::Confirmation::Silent : UdpVoicePeer::Confirmation::Registered);
}

int Rig::gatewayConnection() const
{
    // Newest first: after a reconnect the server may still hold the older connection as open.
    for (int i = peer->connectionCount() - 1; i >= 0; --i)
        if (peer->userIdOf(i) == kGatewayId && peer->isConnectionOpen(i))
            return i;
    return -1;
}

QString Rig::gatewayRoom() const
{
    const int connection = gatewayConnection();
    if (connection < 0)
        return QString();
    for (const QString &room : peer->rooms())
        for (const ServerPeerMember &m : peer->members(room))
            if (m.userId == kGatewayId && m.connection == connection)
                return room;
    return QString();
}

void Rig::sendVoiceFrames()
{
    // Counts on through silence too, so the tones keep their place in time.
    ++m_frame;
    if (m_udpSilent)
        return;
    // Loss and jitter draw from the caller's generator, so a change in the number of draws shifts
    // what its other users get.
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    for (const Member &m : m_members) {
        if (!peer->isTransmitting(m.userId))
            continue;
        if (chance(m_random) < m_loss)
            continue;
        // Each member has a tone of its own: 900 % 7 is 4, giving 600 Hz, and 903 % 7 is 0, giving
        // 400 Hz. The last argument moves the start by 960 samples a frame, 20 ms at 48 kHz.
        const QByteArray pcm = sineFrame(960, 400.0 + m.userId % 7 * 50, 48000, 6000.0, 960 * m_frame);
        // Sealed with the key of the member's room at this moment; a delayed frame keeps it even
        // if the member moves meanwhile.
        const QByteArray sealed =
            sealFrame(peer->roomKey(peer->roomOf(m.userId)), encodeFrame(m_encoder.get(), pcm, 960));
        // With a jitter of 30 the remainder of 31 gives 0 to 30 ms. Above 20 ms a frame can be
        // overtaken by the next one.
        const int delay = m_jitterMs > 0 ? int(m_random() % unsigned(m_jitterMs + 1)) : 0;
        const int id = m.userId;
        // Captures copies, as a delayed call outlives this loop, and looks at the silence again
        // when the frame is due.
        auto send = [this, id, sealed] {
            if (!m_udpSilent && peer->sendVoice(id, sealed) > 0)
                emit voiceDelivered(id);
        };
        if (delay == 0)
            send();
        else
            QTimer::singleShot(delay, this, send);
    }
}
