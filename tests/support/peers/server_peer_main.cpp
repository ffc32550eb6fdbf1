// Stand-in central server for the demo: one account, a few rooms and a
// virtual member in the default room who talks at a fixed period. While it
// talks, its voice (a sealed Opus tone) goes to the room over UDP.
#include "audio/codec.h"
#include "audio/sealing.h"
#include "tests/support/peers/serverpeer.h"
#include "tests/support/peers/udppeer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <sodium.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr int kRate = 48000;
constexpr int kFrameSamples = 960; // 20 ms
constexpr int kTalkerId = 900;

// A steady tone with a slow swell, so the over is easy to hear and to see on
// the level meter.
class ToneVoice
{
public:
    // Returns the next 20 ms encoded: 960 mono samples of 16 bits, 1920 bytes of PCM.
    QByteArray nextFrame(OpusEncoder *encoder)
    {
        QByteArray pcm(kFrameSamples * 2, Qt::Uninitialized);
        auto *out = reinterpret_cast<qint16 *>(pcm.data());
        // m_sample runs on across frames, so the wave continues without a jump at the frame
        // border.
        for (int i = 0; i < kFrameSamples; ++i, ++m_sample) {
            const double t = double(m_sample) / kRate;
            // The swell moves between 0.2 and 1.0 three times a second, so the peak lies between
            // 1600 and 8000 and fits a qint16.
            const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 3 * t);
            out[i] = qint16(8000 * swell * std::sin(2 * M_PI * 600 * t));
        }
        return encodeFrame(encoder, pcm, kFrameSamples);
    }

private:
    qint64 m_sample = 0;
};

} // namespace

// Exits with 2 when the password is missing and with 1 when a port or the crypto library fails.
// The lambdas below capture locals by reference, which holds because the event loop runs inside
// this function.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption portOpt("port", "TCP control port (0 = any).", "N", "8080");
    const QCommandLineOption udpPortOpt("udp-port", "UDP voice port.", "N", "8082");
    const QCommandLineOption callsignOpt("callsign", "Callsign of the one account.", "CALL", "YC0GW");
    const QCommandLineOption passwordOpt("password", "Password of the account.", "TEXT");
    const QCommandLineOption hwidOpt("hwid", "Registered device id (empty = any).", "ID");
    const QCommandLineOption userIdOpt("user-id", "Account id.", "N", "101");
    const QCommandLineOption adminOpt("admin", "The account is an administrator.");
    const QCommandLineOption roomsOpt("rooms", "Rooms, comma separated; the first is the default room.",
                                      "LIST", "Lobby,Regional,Darurat");
    const QCommandLineOption talkerOpt("talker", "Callsign of the virtual member.", "CALL", "YB0ECHO");
    const QCommandLineOption periodOpt(
        "talk-period-ms", "The virtual member starts talking this often (0 = never).", "MS", "10000");
    const QCommandLineOption overOpt("talk-ms", "Length of one over of the virtual member.", "MS", "3000");
    parser.addOptions({portOpt, udpPortOpt, callsignOpt, passwordOpt, hwidOpt, userIdOpt, adminOpt, roomsOpt,
                       talkerOpt, periodOpt, overOpt});
    parser.process(app);

    if (parser.value(passwordOpt).isEmpty()) {
        qWarning() << "[Peer] --password is required";
        return 2;
    }

    ServerPeer server;
    const QStringList rooms = parser.value(roomsOpt).split(QLatin1Char(','), Qt::SkipEmptyParts);
    server.setRooms(rooms);
    server.addAccount(parser.value(callsignOpt), parser.value(passwordOpt), parser.value(hwidOpt),
                      parser.isSet(adminOpt), parser.value(userIdOpt).toInt());
    const QString talker = parser.value(talkerOpt);
    // Adding the member also creates its room, so an empty room list still leaves the server with
    // "Lobby".
    server.addVirtualMember(rooms.value(0, QStringLiteral("Lobby")), talker, kTalkerId);

    // Login lines carry the password, so each line is masked before it is logged.
    QObject::connect(&server, &ServerPeer::lineReceived,
                     [](const QString &line) { qInfo() << "[Peer] <-" << maskServerLine(line); });
    QObject::connect(&server, &ServerPeer::connectionAccepted,
                     [](int index) { qInfo() << "[Peer] connection" << index << "accepted"; });
    QObject::connect(&server, &ServerPeer::connectionClosed,
                     [](int index) { qInfo() << "[Peer] connection" << index << "closed"; });
    QObject::connect(&server, &ServerPeer::talkingChanged, [](const QString &room, int userId, bool talking) {
        qInfo() << "[Peer]" << room << "user" << userId << (talking ? "TX" : "RX");
    });

    if (!server.listen(quint16(parser.value(portOpt).toUInt()))) {
        qWarning() << "[Peer] cannot listen on port" << parser.value(portOpt);
        return 1;
    }

    const quint16 udpPort = quint16(parser.value(udpPortOpt).toUInt());
    if (!server.enableVoice(udpPort)) {
        qWarning() << "[Peer] cannot bind UDP port" << udpPort;
        return 1;
    }
    // sodium_init() returns 1 when it was initialised before, so only a negative result is a
    // failure.
    if (sodium_init() < 0) {
        qWarning() << "[Peer] crypto library failed to initialise";
        return 1;
    }
    // The same figures as the "standard" preset in serverpeer.cpp: 48000, 32000 and 5, with 20 ms
    // frames.
    EncoderPtr encoder = createEncoder(kRate, 1, 32000, 5);
    ToneVoice tone;
    QTimer voiceTimer;
    voiceTimer.setTimerType(Qt::PreciseTimer);
    // The talker's room and its key are looked up for each frame, so a move to another room or a
    // changed key takes effect with the next one. A frame the encoder returns empty is skipped.
    QObject::connect(&voiceTimer, &QTimer::timeout, [&] {
        const QByteArray frame = tone.nextFrame(encoder.get());
        if (!frame.isEmpty())
            server.sendVoice(kTalkerId, sealFrame(server.roomKey(server.roomOf(kTalkerId)), frame));
    });
    // Voice follows the talking state the server reports, not the talk timer directly, so frames
    // flow only between the two changes. Other users' overs are ignored here, as their voice is
    // their own.
    QObject::connect(&server, &ServerPeer::talkingChanged, [&](const QString &, int userId, bool talking) {
        if (userId != kTalkerId)
            return;
        if (talking)
            voiceTimer.start(20);
        else
            voiceTimer.stop();
    });

    // The first over starts one full period after launch. Keep the over shorter than the period:
    // with 12000 and 10000, the stop timer set at 20 s would cut the over begun at 30 s after 2 s.
    QTimer talkTimer;
    const int period = parser.value(periodOpt).toInt();
    const int over = parser.value(overOpt).toInt();
    QObject::connect(&talkTimer, &QTimer::timeout, [&] {
        server.setTalking(talker, true);
        QTimer::singleShot(over, &server, [&] { server.setTalking(talker, false); });
    });
    if (period > 0)
        talkTimer.start(period);

    // Tells a parent process that both ports are bound and which control port was chosen when 0
    // was asked for. A piped stdout is buffered, so without the flush below the line could stay
    // unseen while the event loop runs.
    std::printf("READY %u\n", unsigned(server.port()));
    qInfo() << "[Peer] control port" << server.port() << "voice port" << server.voice()->port();
    std::fflush(stdout);
    return app.exec();
}
