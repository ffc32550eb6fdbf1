/*
 * Runs the real daemon between a server peer, a board peer, web UI command files and a FIFO that
 * stands in for the sound card's input. start opens the peers first, since the daemon's
 * configuration is built from their addresses, and checkReady then polls until room, voice link
 * and board are set up before it starts the talk and squelch cycles. Signals from the peers and
 * the daemon's log lines update counters, flags and a short feed, which snapshot copies for the
 * view. stop ends the timers and the daemon before it saves the log and the played audio.
 */
#include "tools/demo/demonetwork.h"

#include "audio/sealing.h"
#include "tests/support/peers/udppeer.h"
#include "transport/sodium.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace {

constexpr int kRate = 48000;
constexpr int kFrameSamples = 960; // 20 ms, the daemon's default codec frame
constexpr int kGatewayId = 101;
constexpr int kTalkerId = 900;
constexpr int kFeedLines = 12;
// The daemon always reaches the server's voice side on this port.
constexpr quint16 kVoicePort = 8082;
// The test device accepts what the daemon asks for: 48000 Hz mono.
constexpr int kPlaybackRate = 48000;
constexpr int kPlaybackChannels = 1;

const QString kGatewayCallsign = QStringLiteral("YC0GW");
const QString kTalker = QStringLiteral("YB0ECHO");
// The gateway starts in one room and the web UI moves it to the member's.
const QString kStartRoom = QStringLiteral("Regional");
const QString kTalkRoom = QStringLiteral("Lobby");

// A fresh secret per run, so that no password is built into the demo.
QString randomPassword()
{
    QByteArray bytes(12, Qt::Uninitialized);
    // Fills the 12 bytes as three 32-bit words, which become 24 hex digits. The size must stay a
    // multiple of 4, or the last bytes would be left uninitialised.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// Only wires timers and signals; nothing runs until start. The two cycle timers repeat, while the
// two end timers are single-shot and close one over each.
DemoNetwork::DemoNetwork(const DemoOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_webui(DaemonProcess::exchangeDir())
{
    m_readyPoll.setInterval(100);
    m_voiceTimer.setInterval(20);
    // One tick sends one 20 ms codec frame. Qt's default coarse timers may be off by 5 percent,
    // which would let the voice drift from real time.
    m_voiceTimer.setTimerType(Qt::PreciseTimer);
    m_talkEnd.setSingleShot(true);
    m_cosEnd.setSingleShot(true);
    connect(&m_readyPoll, &QTimer::timeout, this, &DemoNetwork::checkReady);
    connect(&m_talkCycle, &QTimer::timeout, this, &DemoNetwork::startTalking);
    connect(&m_talkEnd, &QTimer::timeout, this, &DemoNetwork::stopTalking);
    connect(&m_voiceTimer, &QTimer::timeout, this, &DemoNetwork::sendVoiceFrame);
    connect(&m_cosCycle, &QTimer::timeout, this, &DemoNetwork::openSquelch);
    connect(&m_cosEnd, &QTimer::timeout, this, &DemoNetwork::closeSquelch);
    connect(&m_server, &ServerPeer::lineReceived, this, &DemoNetwork::onServerLine);
    connect(&m_board, &BoardPeer::lineReceived, this, &DemoNetwork::onBoardLine);
    connect(&m_board, &BoardPeer::slaveOpened, this, [this] { m_board.sendReady(); });
    connect(&m_daemon, &DaemonProcess::logLine, this, &DemoNetwork::onDaemonLine);
}

DemoNetwork::~DemoNetwork() = default;

// Stops at the first step that fails, puts the reason in *error, which must not be null, and
// returns false.
bool DemoNetwork::start(QString *error)
{
    auto fail = [error](const QString &why) {
        *error = why;
        return false;
    };
    if (!QDir().mkpath(m_options.outDir))
        return fail(QStringLiteral("cannot create the output directory %1").arg(m_options.outDir));
    if (!m_alsaDir.isValid())
        return fail(QStringLiteral("cannot create a directory for the sound card files"));
    // The FIFO has to be in place before the daemon starts, because the daemon is given this
    // directory as VOKAR_ALSA_DIR.
    if (!m_capture.open(m_alsaDir.filePath(QStringLiteral("capture.raw"))))
        return fail(QStringLiteral("cannot create the capture FIFO"));
    if (!CryptoLibrary::instance().load())
        return fail(QStringLiteral("the crypto library failed to initialise"));
    m_encoder = createEncoder(kRate, 1, 32000, 5);
    m_decoder = createDecoder(kRate, 1);
    if (!m_encoder || !m_decoder)
        return fail(QStringLiteral("the codec refused its parameters"));

    const QString password = randomPassword();
    m_server.setRooms({kTalkRoom, kStartRoom, QStringLiteral("Darurat")});
    // An administrator, since only administrators get the online-user list
    // that the view shows.
    m_server.addAccount(kGatewayCallsign, password, QString(), true, kGatewayId);
    m_server.addVirtualMember(kTalkRoom, kTalker, kTalkerId);
    // The voice port is fixed; a loopback address of its own keeps the demo
    // clear of any other gateway network on this machine.
    m_server.setHost(ServerPeer::uniqueLoopbackAddress());
    if (!m_server.listen())
        return fail(QStringLiteral("the server peer cannot listen on ") + m_server.host().toString());
    if (!m_server.enableVoice(kVoicePort))
        return fail(QStringLiteral("UDP port %1 is in use (is another demo or end-to-end test running?)")
                        .arg(kVoicePort));
    connect(m_server.voice(), &UdpVoicePeer::audioArrived, this, &DemoNetwork::onGatewayAudio);
    if (!m_board.open())
        return fail(QStringLiteral("cannot create a pseudo-terminal for the board peer"));
    m_board.setAutoReply(true);

    // Built only now because it takes host and port from the listening server peer and the serial
    // path from the opened pseudo-terminal.
    const QJsonObject config{{"server_address", m_server.host().toString()},
                             {"server_port", int(m_server.port())},
                             {"callsign", kGatewayCallsign},
                             {"password", password},
                             {"default_room", kStartRoom},
                             {"serial_port", m_board.slavePath()},
                             {"audio_input", "vokar_test"},
                             {"tot_duration", m_options.totS}};
    if (!DaemonProcess::prepareRoot(config))
        return fail(QStringLiteral("cannot prepare the daemon's root %1").arg(DaemonProcess::root()));
    if (!m_daemon.start({QStringLiteral("ALSA_CONFIG_PATH=" VOKAR_TEST_ALSA_CONF),
                         QStringLiteral("VOKAR_ALSA_DIR=") + m_alsaDir.path()}))
        return fail(QStringLiteral("the daemon did not start"));
    m_clock.start();
    m_phase = QStringLiteral("waiting for the gateway: login");
    m_readyPoll.start();
    return true;
}

void DemoNetwork::onServerLine(const QString &line)
{
    if (line.startsWith(QLatin1String("TX_START"))) {
        ++m_counters.uplinkOvers;
        note(QStringLiteral("[Demo] server: gateway transmits into the room"));
        return;
    }
    if (!line.startsWith(QLatin1String("JOIN ")))
        return;
    // Cuts off the five characters of "JOIN " and the quotes, so JOIN "Lobby" gives Lobby.
    const QString room = line.mid(5).remove(QLatin1Char('"'));
    // m_webUiSent keeps this to once per run: a later JOIN of the start room does not drop the
    // commands again.
    if (room == kStartRoom && !m_webUiSent) {
        // The web UI's side of the bridge: a gain and a move to the room
        // where the member talks, as command files.
        m_webUiSent = true;
        m_webui.dropCommand(QStringLiteral("set_mic_gain"), {{"value", 120}});
        m_webui.dropCommand(QStringLiteral("join"), {{"room", kTalkRoom}});
        note(QStringLiteral("[Demo] web UI: set_mic_gain 120, join %1").arg(kTalkRoom));
        m_phase = QStringLiteral("waiting for the gateway: join %1 from the web UI").arg(kTalkRoom);
    } else if (room == kTalkRoom) {
        m_inTalkRoom = true;
    }
}

// The three frame counters narrow step by step: arrived, opened and decoded, audible. The gaps
// between them show at which stage audio is lost.
void DemoNetwork::onGatewayAudio(quint32 userId, const QByteArray &payload)
{
    if (userId != quint32(kGatewayId))
        return;
    ++m_counters.framesFromGateway;
    QByteArray plain;
    QByteArray pcm;
    // Uses the key of the room the server has the gateway in at this moment; a frame that does not
    // open or decode with it counts only as arrived.
    if (openFrame(m_server.roomKey(m_server.roomOf(kGatewayId)), payload, plain) &&
        decodeFrame(m_decoder.get(), plain, kMaxDecodedSamples, pcm) > 0) {
        ++m_counters.framesOpened;
        if (audibleSeconds(pcm, kRate, 1) > 0)
            ++m_counters.framesAudible;
    }
}

void DemoNetwork::onBoardLine(const QString &line)
{
    if (line == QLatin1String("PTT:1")) {
        m_pttKeyed = true;
        ++m_counters.pttKeyings;
        note(QStringLiteral("[Demo] board: PTT keyed"));
    } else if (line == QLatin1String("PTT:0")) {
        // A PTT:0 without a PTT:1 before it leaves the feed alone, so repeated releases do not
        // fill it.
        if (m_pttKeyed)
            note(QStringLiteral("[Demo] board: PTT released"));
        m_pttKeyed = false;
    } else if (line.startsWith(QLatin1String("CONFIG:COS_HIGH:"))) {
        // checkReady takes this configuration line as the sign that the daemon has set up the
        // board.
        m_boardConfigured = true;
    }
}

void DemoNetwork::onDaemonLine(const QString &line)
{
    // Matches the daemon's own log wording, so a change to that message there must be made here
    // too. The demo's notes also pass through this method and share the feed.
    if (line.contains(QLatin1String("[TOT] Batas waktu tercapai")))
        ++m_counters.timeouts;
    m_feed.append(line);
    while (m_feed.size() > kFeedLines)
        m_feed.removeFirst();
}

// Changes neither m_running nor the timers, so cycles that have begun go on while the gateway is
// disconnected.
void DemoNetwork::dropServerConnection()
{
    note(QStringLiteral("[Demo] server: drops the gateway's connection"));
    m_server.dropConnections();
}

void DemoNetwork::note(const QString &text)
{
    onDaemonLine(text);
}

// Each tick shows the first condition still unmet as the phase, in the order room, voice link,
// board. Once all hold, the poll stops itself and the cycles start.
void DemoNetwork::checkReady()
{
    if (m_stopped || m_running)
        return;
    if (!m_inTalkRoom)
        return; // the phase follows the server lines
    if (!m_server.voiceRegistered(kGatewayId)) {
        m_phase = QStringLiteral("waiting for the gateway: UDP voice link");
        return;
    }
    if (!m_boardConfigured) {
        m_phase = QStringLiteral("waiting for the gateway: board set-up");
        return;
    }
    m_readyPoll.stop();
    m_running = true;
    m_phase = QStringLiteral("running");
    note(QStringLiteral("[Demo] gateway ready in %1").arg(kTalkRoom));
    // The two sides take turns when their periods are equal: the member
    // first, the squelch half a period later.
    constexpr int kFirstMs = 1000;
    if (m_options.talkPeriodMs > 0)
        m_talkCycle.start(kFirstMs);
    // With both periods at 8000 ms the member starts at 1000 ms and the squelch at 1000 + 4000 =
    // 5000 ms. With a talk period of 0 the squelch starts at 1000 ms.
    if (m_options.cosPeriodMs > 0)
        m_cosCycle.start(kFirstMs + m_options.talkPeriodMs / 2);
}

void DemoNetwork::startTalking()
{
    // The first tick came after the short start delay; setting the interval here restarts the
    // timer with the real period.
    m_talkCycle.setInterval(m_options.talkPeriodMs);
    if (m_stopped)
        return;
    ++m_counters.memberOvers;
    note(QStringLiteral("[Demo] server: %1 talks in %2").arg(kTalker, kTalkRoom));
    m_server.setTalking(kTalker, true);
    m_voiceTimer.start();
    m_talkEnd.start(overMs(m_options.talkPeriodMs));
}

void DemoNetwork::stopTalking()
{
    // The frame timer stops before the server is told that the talk has ended, so no voice frame
    // follows the end.
    m_voiceTimer.stop();
    m_server.setTalking(kTalker, false);
}

void DemoNetwork::sendVoiceFrame()
{
    const QByteArray pcm = toneSamples(m_voiceSample, kFrameSamples, kRate, 500.0, 3.0, 8000.0);
    // Advances even when the encoder returns nothing, and is not reset between overs, so the tone
    // continues where the last frame ended.
    m_voiceSample += kFrameSamples;
    const QByteArray opus = encodeFrame(m_encoder.get(), pcm, kFrameSamples);
    if (opus.isEmpty())
        return;
    const QByteArray key = m_server.roomKey(m_server.roomOf(kTalkerId));
    m_counters.framesToGateway += m_server.sendVoice(kTalkerId, sealFrame(key, opus));
}

void DemoNetwork::openSquelch()
{
    m_cosCycle.setInterval(m_options.cosPeriodMs);
    if (m_stopped)
        return;
    note(QStringLiteral("[Demo] board: squelch open (COS:1)"));
    m_board.sendLine(QStringLiteral("COS:1"));
    // New tone queues behind the silence already in the FIFO, so the daemon hears it somewhat
    // later than the COS line.
    m_capture.setTone(true);
    m_cosOpen = true;
    m_cosEnd.start(overMs(m_options.cosPeriodMs));
}

void DemoNetwork::closeSquelch()
{
    m_board.sendLine(QStringLiteral("COS:0"));
    m_capture.setTone(false);
    m_cosOpen = false;
}

// A read that yields no document keeps the previous copy, so the view goes on showing the last
// known state.
DemoSnapshot DemoNetwork::snapshot()
{
    if (const auto doc = m_webui.read(QStringLiteral("vokar-status.json")))
        m_status = doc->object();
    if (const auto doc = m_webui.read(QStringLiteral("vokar-vu.json")))
        m_levels = doc->object();
    if (const auto doc = m_webui.read(QStringLiteral("vokar-userlist.json")))
        m_members = doc->array();
    DemoSnapshot s;
    s.elapsedMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    // After stop the phase is kept as it was; a daemon that ends before that is reported with its
    // exit code instead.
    s.phase = m_daemon.isRunning() || m_stopped
                  ? m_phase
                  : QStringLiteral("the daemon has stopped (exit code %1)").arg(m_daemon.exitCode());
    s.status = m_status;
    s.levels = m_levels;
    s.members = m_members;
    s.cosOpen = m_cosOpen;
    s.pttKeyed = m_pttKeyed;
    s.feed = m_feed;
    s.counters = m_counters;
    return s;
}

// Gives the daemon up to 5000 ms to end, then kills it. A crash exit is turned into -1, so it
// cannot pass for a clean 0.
QString DemoNetwork::stop()
{
    m_stopped = true;
    for (QTimer *timer : {&m_readyPoll, &m_talkCycle, &m_talkEnd, &m_voiceTimer, &m_cosCycle, &m_cosEnd})
        timer->stop();
    m_capture.close();
    const qint64 elapsed = m_clock.isValid() ? m_clock.elapsed() : 0;
    m_daemonExit = m_daemon.terminate(5000);
    if (m_daemon.isRunning())
        m_daemon.kill();
    if (m_daemon.exitStatus() == QProcess::CrashExit)
        m_daemonExit = -1;
    // Written after the daemon has been told to end, so that its shutdown messages are in the log
    // too.
    writeFile(QDir(m_options.outDir).filePath(QStringLiteral("daemon.log")),
              m_daemon.log().join(QLatin1Char('\n')).toUtf8() + '\n');
    return renderSummary(m_counters, elapsed, m_daemonExit, savePlayed());
}

// Returns a default DemoPlayed when there is no playback file or the WAV cannot be written.
DemoPlayed DemoNetwork::savePlayed()
{
    DemoPlayed played;
    QFile raw(m_alsaDir.filePath(QStringLiteral("playback.raw")));
    if (!raw.open(QIODevice::ReadOnly))
        return played;
    const QByteArray pcm = raw.readAll();
    const QByteArray wav = wavFile(pcm, kPlaybackRate, kPlaybackChannels);
    const QString path = QDir(m_options.outDir).filePath(QStringLiteral("played.wav"));
    if (!writeFile(path, wav))
        return played;
    played.path = path;
    played.bytes = wav.size();
    played.rate = kPlaybackRate;
    played.channels = kPlaybackChannels;
    // Leaves out the 44-byte WAV header and divides by 96000 bytes per second of 16-bit mono: a
    // file of 960044 bytes gives 10 seconds.
    played.seconds = double(wav.size() - 44) / (2 * kPlaybackChannels * kPlaybackRate);
    played.audibleSeconds = audibleSeconds(pcm, kPlaybackRate, kPlaybackChannels);
    return played;
}
