// Voice end to end: the real daemon with the test sound device (file plugin),
// the board on a pseudo-terminal and the server peer with its voice side.
#include "audio/codec.h"
#include "audio/sealing.h"
#include "tests/support/audiofake.h"
#include "tests/support/boardpeer.h"
#include "tests/support/daemonprocess.h"
#include "tests/support/serverpeer.h"
#include "tests/support/udppeer.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QtTest>

#include <sodium.h>

namespace {
// At this rate a frame of 960 samples lasts 20 ms, which is also the interval of the voice timer.
constexpr int kRate = 48000;
constexpr int kFrame = 960;
// Account id of the virtual member, used both to register it and as the sender of its voice
// frames.
constexpr int kMember = 900;

QString alsaDir() { return DaemonProcess::root() + "/alsa"; }

// Zero while the file does not exist yet, so it can be polled before anything was played.
qint64 playbackSize()
{
    return QFileInfo(alsaDir() + "/playback.raw").size();
}
} // namespace

// Checks sound by measuring its frequency: the captured tone is 1000 Hz and the member's is 600
// Hz, so the two directions cannot be mistaken for each other.
class TestDaemonAudio : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerPeer> m_peer;
    std::unique_ptr<BoardPeer> m_board;
    std::unique_ptr<DaemonProcess> m_daemon;
    EncoderPtr m_encoder;
    QTimer m_voice;
    // Frames sent so far; gives each new frame its sample offset so the tone runs on without a
    // jump in phase.
    int m_sent = 0;

    // Brings up the peer, then the board, then the daemon, because the configuration needs the
    // peer's port and the board's terminal path. Returns once the room is joined, voice is
    // registered and the board has been configured.
    void startGateway(int totSeconds)
    {
        m_peer = std::make_unique<ServerPeer>();
        // The voice port is fixed; an address of our own keeps parallel runs apart.
        m_peer->setHost(ServerPeer::uniqueLoopbackAddress());
        QVERIFY(m_peer->listen());
        QVERIFY(m_peer->enableVoice(8082));
        m_peer->addAccount("YB1ABC", "s3cret", QString(), false, 17);
        m_peer->addVirtualMember("Lobby", "YC2XYZ", kMember);
        m_board = std::make_unique<BoardPeer>();
        QVERIFY(m_board->open());
        // Announces the board as ready whenever the daemon opens the terminal; connected before
        // the daemon starts so the first opening is not missed.
        connect(m_board.get(), &BoardPeer::slaveOpened, this, [this] { m_board->sendReady(); });

        QVERIFY(DaemonProcess::prepareRoot(QJsonObject{{"server_address", m_peer->host().toString()},
                                                       {"server_port", int(m_peer->port())},
                                                       {"callsign", "YB1ABC"},
                                                       {"password", "s3cret"},
                                                       {"hwid", "0123456789abcdef0123456789abcdef"},
                                                       {"default_room", "Lobby"},
                                                       {"serial_port", m_board->slavePath()},
                                                       {"audio_input", "vokar_test"},
                                                       {"mic_gain", 100},
                                                       {"speaker_gain", 100},
                                                       {"tot_duration", totSeconds}}));
        // Thirty seconds of a 1 kHz tone on the capture input.
        QVERIFY(QDir().mkpath(alsaDir()));
        QFile capture(alsaDir() + "/capture.raw");
        QVERIFY(capture.open(QIODevice::WriteOnly));
        // 30 * 48000 / 960 gives 1500 frames; the offset i * 960 continues the sine from one frame
        // to the next.
        for (int i = 0; i < 30 * kRate / kFrame; ++i)
            capture.write(sineFrame(kFrame, 1000.0, kRate, 8000.0, i * kFrame));
        capture.close();

        m_daemon = std::make_unique<DaemonProcess>();
        QVERIFY(m_daemon->start({"VOKAR_ALSA_DIR=" + alsaDir()}));
        QVERIFY(m_peer->waitForLine("JOIN Lobby", 5000));
        QVERIFY(ServerPeer::waitUntil([this] { return m_peer->voiceRegistered(17); }, 5000));
        QVERIFY(m_board->waitForLine("CONFIG:COS_HIGH:1", 4000));

        // sodium_init() returns 1 when the library was already initialised, as in the second test,
        // so only a negative result is a failure.
        QVERIFY(sodium_init() >= 0);
        m_encoder = createEncoder(kRate, 1, 32000, 5);
        QVERIFY(m_encoder);
        // A coarse timer may drift by about 5 percent; voice frames are due every 20 ms.
        m_voice.setTimerType(Qt::PreciseTimer);
        connect(&m_voice, &QTimer::timeout, this, [this] {
            const QByteArray opus = encodeFrame(m_encoder.get(), sineFrame(kFrame, 600.0, kRate, 8000.0, m_sent * kFrame), kFrame);
            ++m_sent;
            // Sealed with the key the peer holds for the room at this moment, looked up again for
            // each frame.
            m_peer->sendVoice(kMember, sealFrame(m_peer->roomKey("Lobby"), opus));
        });
    }

    // Switches the talking flag and the voice stream together: the flag is what the member list
    // shows, the timer supplies 50 frames a second.
    void memberTalks(bool on)
    {
        m_peer->setTalking("YC2XYZ", on);
        if (on)
            m_voice.start(20);
        else
            m_voice.stop();
    }

private slots:
    void cleanup()
    {
        // The timer's handler uses the encoder and the peer, so it stops before the peer is
        // destroyed.
        m_voice.stop();
        // Null when the set-up failed before the daemon was created.
        if (m_daemon)
            m_daemon->kill();
        m_daemon.reset();
        m_board.reset();
        m_peer.reset();
    }

    void uplinkToneArrivesSealedAndDownlinkIsPlayed()
    {
        startGateway(0);

        // Uplink: the squelch opens, the captured tone reaches the room sealed.
        m_board->sendLine("COS:1");
        QVERIFY(m_peer->waitForLine("TX_START \"Lobby\"", 3000));
        // 50 frames are one second of sound.
        QVERIFY(ServerPeer::waitUntil([this] { return m_peer->voice()->audioFrom(17).size() >= 50; }, 5000));
        m_board->sendLine("COS:0");
        QVERIFY(m_peer->waitForLine("TX_STOP \"Lobby\"", 3000));

        const QByteArray key = m_peer->roomKey("Lobby");
        DecoderPtr decoder = createDecoder(kRate, 1);
        QByteArray pcm;
        int opened = 0;
        for (const QByteArray &sealed : m_peer->voice()->audioFrom(17)) {
            QByteArray opus;
            // A frame that does not open is skipped here and is missing from the count checked
            // below.
            if (!openFrame(key, sealed, opus))
                continue;
            ++opened;
            QByteArray frame;
            if (decodeFrame(decoder.get(), opus, kFrame, frame) > 0)
                pcm += frame;
        }
        QVERIFY2(opened >= 50, qPrintable(QString::number(opened)));
        // Skip the codec's start-up, then measure.
        const double f = zeroCrossingFrequency(pcm.mid(20 * kFrame * 2), kRate);
        // The first 20 frames, 38400 bytes or 0.4 s, are left out of this measurement; 30 Hz is a
        // tolerance of 3 percent.
        QVERIFY2(qAbs(f - 1000.0) < 30.0, qPrintable(QString::number(f)));

        // Downlink: a member talks, PTT keys and the voice is played after priming.
        const qint64 before = playbackSize();
        memberTalks(true);
        QVERIFY(m_board->waitForLine("PTT:1", 3000));
        // Waits for 96000 bytes beyond the earlier size, one second of 16-bit mono samples.
        QVERIFY(ServerPeer::waitUntil([&] { return playbackSize() > before + 50 * kFrame * 2; }, 5000));
        memberTalks(false);
        QVERIFY(m_board->waitForLine("PTT:0", 3000));

        QFile played(alsaDir() + "/playback.raw");
        QVERIFY(played.open(QIODevice::ReadOnly));
        const QByteArray all = played.readAll();
        // The loudest stretch of what was played is the member's 600 Hz tone.
        int best = 0;
        double bestEnergy = 0;
        // Ten frames: 19200 bytes, 9600 samples or 200 ms, which holds 120 periods of a 600 Hz
        // tone.
        const int chunk = kFrame * 2 * 10;
        // Chunks do not overlap, and a remainder shorter than one chunk is ignored.
        for (int off = 0; off + chunk <= all.size(); off += chunk) {
            const auto *s = reinterpret_cast<const qint16 *>(all.constData() + off);
            double e = 0;
            // The sum of squares ranks the chunks by loudness, so silence played around the voice
            // does not enter the measurement.
            for (int i = 0; i < chunk / 2; ++i)
                e += double(s[i]) * s[i];
            if (e > bestEnergy) {
                bestEnergy = e;
                best = off;
            }
        }
        // Fails when nothing or only silence was played; otherwise the first chunk would be
        // measured as if it were the best.
        QVERIFY(bestEnergy > 0);
        const double pf = zeroCrossingFrequency(all.mid(best, chunk), kRate);
        QVERIFY2(qAbs(pf - 600.0) < 30.0, qPrintable(QString::number(pf)));
        QCOMPARE(m_daemon->terminate(), 0);
    }

    // The member goes on talking past the two-second limit, so the release has to come from the
    // time-out and not from the end of the talk.
    void downlinkTimeoutReleasesPtt()
    {
        startGateway(2);
        memberTalks(true);
        QVERIFY(m_board->waitForLine("PTT:1", 3000));
        // Cleared before waiting for the log, since PTT:0 may already have arrived by the time the
        // log line is seen.
        m_board->clearLines();
        QVERIFY(m_daemon->waitForLog("[TOT] PTT dimatikan — downlink di-mute oleh TOT", 6000));
        QVERIFY(m_board->waitForLine("PTT:0", 2000));
        memberTalks(false);
        QCOMPARE(m_daemon->terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDaemonAudio)
#include "test_daemon_audio.moc"
