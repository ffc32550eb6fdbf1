// Transient faults the gateway must come back from by itself, without a
// restart: a server set after start, voice that goes silent for a while, the
// board unplugged and plugged in again, a sound card that appears late, an
// audio quality the codec cannot use, a room key that cannot seal.
#include "audio/codec.h"
#include "audio/sealing.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/peers/gatewayfixture.h"
#include "tests/support/peers/webuipeer.h"

#include <QTemporaryDir>

#include <sodium.h>

namespace {

qint64 playedBytes()
{
    return QFileInfo(alsaDir() + QStringLiteral("/playback.raw")).size();
}

QJsonObject status()
{
    return DaemonProcess::statusFile();
}

} // namespace

class TestFaultHeal : public QObject
{
    Q_OBJECT

    GatewayFixture f;
    EncoderPtr m_encoder;
    int m_frames = 0;
    QTemporaryDir m_dir;

    // The member talks for half a second; true when the daemon played it.
    bool memberVoicePlays()
    {
        const qint64 before = playedBytes();
        f.peer->setTalking(QStringLiteral("YC2XYZ"), true);
        const QByteArray key = f.peer->roomKey(QStringLiteral("Lobby"));
        for (int i = 0; i < 25; ++i) {
            const QByteArray frame =
                encodeFrame(m_encoder.get(), sineFrame(960, 600.0, 48000, 8000.0, 960 * m_frames++), 960);
            f.peer->voice()->injectAudio(kMemberId, kGatewayId, sealFrame(key, frame));
            QTest::qWait(20);
        }
        const bool played = ServerPeer::waitUntil([&] { return playedBytes() > before; }, 3000);
        f.peer->setTalking(QStringLiteral("YC2XYZ"), false);
        return played;
    }

    // The squelch opens: the gateway's voice reaches the server.
    bool gatewayVoiceArrives()
    {
        f.peer->voice()->clearReceived();
        f.board->sendLine(QStringLiteral("COS:1"));
        const bool arrived =
            ServerPeer::waitUntil([&] { return !f.peer->voice()->audioFrom(kGatewayId).isEmpty(); }, 3000);
        f.board->sendLine(QStringLiteral("COS:0"));
        return arrived;
    }

    // A fresh board terminal behind the name the daemon was configured with.
    void plugInBoard(const QString &link)
    {
        f.board = std::make_unique<BoardPeer>();
        QVERIFY(f.board->open());
        f.board->setAutoReply(true);
        QObject::connect(f.board.get(), &BoardPeer::slaveOpened, f.board.get(),
                         [b = f.board.get()] { b->sendReady(); });
        QFile::remove(link);
        QVERIFY(QFile::link(f.board->slavePath(), link));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        m_encoder = createEncoder(48000, 1, 32000, 5);
        QVERIFY(m_encoder);
        QVERIFY(m_dir.isValid());
    }
    void cleanup() { f.stop(); }

    void serverSetAfterStart()
    {
        QVERIFY(f.prepare({{"server_address", ""}}));
        QVERIFY(f.startDaemon());
        QVERIFY(f.daemon->waitForLog(QStringLiteral("berjalan"), 3000));

        // The web UI writes the server into the file, then the login trigger.
        QJsonObject cfg = DaemonProcess::readJson(DaemonProcess::configPath());
        cfg.insert("server_address", f.peer->host().toString());
        QFile file(DaemonProcess::configPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(cfg).toJson());
        file.close();
        WebUiPeer webui(DaemonProcess::exchangeDir());
        QVERIFY(webui.dropLogin(QStringLiteral("YB1ABC"), QStringLiteral("s3cret")));

        QVERIFY(f.waitForGateway());
        QVERIFY(f.peer->voiceRegistered(kGatewayId));
        QCOMPARE(f.daemon->indexOf(QStringLiteral("host is empty")), -1);
        QVERIFY(WebUiPeer::waitFor([] { return status().value("udp_ready").toBool(); }, 4000));
        QCOMPARE(status().value("server_address").toString(), f.peer->host().toString());
        QVERIFY(memberVoicePlays());
        QVERIFY(gatewayVoiceArrives());
    }

    void voiceSilentThenBack()
    {
        QVERIFY(f.prepare());
        // The server's voice side does not answer at the login.
        f.peer->voice()->setAnswerPing(false);
        QVERIFY(f.startDaemon());
        QVERIFY(f.peer->waitForLine(QStringLiteral("JOIN Lobby"), 8000));
        QVERIFY(f.daemon->waitForLog(QStringLiteral("[UDP] UDP handshake failed!"), 6000));
        QVERIFY(!status().value("udp_ready").toBool());

        f.peer->voice()->setAnswerPing(true);
        QVERIFY(f.daemon->waitForLog(QStringLiteral("[UDP] Retrying voice link..."), 8000));
        QVERIFY(ServerPeer::waitUntil([this] { return f.peer->voiceRegistered(kGatewayId); }, 4000));
        QVERIFY(memberVoicePlays());
        QVERIFY(gatewayVoiceArrives());
    }

    void boardUnpluggedAndPluggedIn()
    {
        const QString link = m_dir.filePath(QStringLiteral("ttyBoard"));
        QVERIFY(f.prepare({{"serial_port", link}}));
        QFile::remove(link);
        QVERIFY(QFile::link(f.board->slavePath(), link));
        QVERIFY(f.start());
        QVERIFY(WebUiPeer::waitFor([] { return status().value("board_open").toBool(); }, 4000));
        f.board->sendLine(QStringLiteral("COS:1"));
        QVERIFY(f.peer->waitForLine(QStringLiteral("TX_START \"Lobby\""), 3000));

        // What the daemon spends anyway (capture poll, playout, files), as the
        // measure for the time after the unplug.
        ProcStats before = f.stats();
        QTest::qWait(10000);
        const double baseline = f.stats().cpuSeconds - before.cpuSeconds;
        before = f.stats();
        f.board->closeMaster();
        QFile::remove(link);
        // The open squelch ends with the port.
        QVERIFY(f.peer->waitForLine(QStringLiteral("TX_STOP \"Lobby\""), 3000));
        QTest::qWait(10000);
        const ProcStats after = f.stats();
        const double cpu = after.cpuSeconds - before.cpuSeconds;
        qInfo("CPU over 10 s: %.2f s before the unplug, %.2f s after", baseline, cpu);
        // A loop spinning on the dead port burns close to 10 s; the bound
        // leaves room for a machine loaded by other tests.
        QVERIFY2(cpu < baseline + 3.0, qPrintable(QString::number(cpu)));
        // The reopen attempts back off (1, 2, 4, 8 s): a handful in 10 s,
        // whatever the machine's load.
        const int attempts = f.daemon->log().filter(QStringLiteral("[Arduino] Reopen failed:")).size();
        QVERIFY2(attempts >= 1 && attempts <= 5, qPrintable(QString::number(attempts)));
        QCOMPARE(f.daemon->log().filter(QStringLiteral("[Arduino] Port lost:")).size(), 1);
        QVERIFY(!status().value("board_open").toBool());

        plugInBoard(link);
        // Reopened within the backoff (16 s at most here), configured again.
        QVERIFY(f.board->waitForLine(QStringLiteral("CONFIG:COS_HIGH:1"), 20000));
        QVERIFY(WebUiPeer::waitFor([] { return status().value("board_open").toBool(); }, 4000));
        f.board->sendLine(QStringLiteral("COS:1"));
        QVERIFY(f.peer->waitForLine(QStringLiteral("TX_START \"Lobby\""), 3000));
    }

    void soundCardAppearsLate()
    {
        // The card's name is defined only later, in the ALSA configuration.
        const QString conf = m_dir.filePath(QStringLiteral("alsa.conf"));
        QFile::remove(conf);
        QVERIFY(QFile::copy(qEnvironmentVariable("ALSA_CONFIG_PATH"), conf));
        QVERIFY(QFile::setPermissions(conf, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(f.prepare({{"audio_input", "vokar_late"}}));
        f.daemon = std::make_unique<DaemonProcess>();
        QVERIFY(f.daemon->start(
            {QStringLiteral("VOKAR_ALSA_DIR=") + alsaDir(), QStringLiteral("ALSA_CONFIG_PATH=") + conf}));
        QVERIFY(f.waitForGateway());
        QVERIFY(f.daemon->waitForLog(QStringLiteral("[Audio] Capture open:"), 3000));
        // The retries that fail add nothing to the log, the library's own
        // complaints included.
        const int logged = f.daemon->log().size();
        QTest::qWait(3500);
        QCOMPARE(f.daemon->log().mid(logged).filter(QStringLiteral("Audio")), QStringList());
        QCOMPARE(f.daemon->log().mid(logged).filter(QStringLiteral("ALSA")), QStringList());

        QFile file(conf);
        QVERIFY(file.open(QIODevice::Append));
        file.write("\npcm.vokar_late vokar_test\n");
        file.close();
        QVERIFY(f.daemon->waitForLog(QStringLiteral("[Audio] Capture device open: \"vokar_late\""), 8000));
        QVERIFY(f.daemon->waitForLog(QStringLiteral("[Audio] Playback device open: \"vokar_late\""), 4000));
        QVERIFY(memberVoicePlays());
        QVERIFY(gatewayVoiceArrives());
    }

    void refusedAudioQualities()
    {
        QVERIFY(f.prepare());
        QVERIFY(f.start());
        QVERIFY(memberVoicePlays());
        // preset | bit rate | rate | frame duration | complexity
        const QStringList refused{"AUDIO_QUALITY|odd|32000|44100|20|5",
                                  "AUDIO_QUALITY|odd|32000|48000|100000|5",
                                  "AUDIO_QUALITY|odd|32000|48000|2.5|5", "AUDIO_QUALITY|odd|100|48000|20|5",
                                  "AUDIO_QUALITY|odd|32000|48000|20|11"};
        const QStringList fields{"sample_rate", "frame_duration", "frame_duration", "bitrate", "complexity"};
        for (int i = 0; i < refused.size(); ++i) {
            f.peer->sendToAll(refused[i]);
            QVERIFY2(
                f.daemon->waitForLog(QStringLiteral("Kualitas audio ditolak: \"%1\"").arg(fields[i]), 3000),
                qPrintable(refused[i]));
        }
        QCOMPARE(f.daemon->log().filter(QStringLiteral("Kualitas audio ditolak")).size(), refused.size());
        QCOMPARE(f.daemon->indexOf(QStringLiteral("Quality change")), -1);
        QVERIFY(memberVoicePlays());
        QVERIFY(gatewayVoiceArrives());
    }

    void roomKeyThatCannotSeal()
    {
        QVERIFY(f.prepare());
        f.peer->setRoomKeyText(QStringLiteral("Lobby"), QStringLiteral("c2hvcnQga2V5")); // 9 bytes
        QVERIFY(f.start());
        QVERIFY(WebUiPeer::waitFor([] { return !status().value("udp_ready").toBool(); }, 4000));
        for (int over = 0; over < 2; ++over) {
            f.peer->voice()->clearReceived();
            f.board->sendLine(QStringLiteral("COS:1"));
            QVERIFY(f.peer->waitForLine(QStringLiteral("TX_START \"Lobby\""), 3000));
            QTest::qWait(500);
            f.board->sendLine(QStringLiteral("COS:0"));
            QVERIFY(f.peer->waitForLine(QStringLiteral("TX_STOP \"Lobby\""), 3000));
            QCOMPARE(f.peer->voice()->audioFrom(kGatewayId).size(), 0);
            QTest::qWait(200); // a pause between the overs
        }
        QCOMPARE(f.daemon->log().filter(QStringLiteral("voice not sent")).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestFaultHeal)
#include "test_fault_heal.moc"
