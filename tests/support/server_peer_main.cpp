// Stand-in central server for the demo: one account, a few rooms and a
// virtual member in the default room who talks at a fixed period.
#include "tests/support/serverpeer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <cstdio>

// Checks the password, then sets up rooms, account and virtual member, and listens only after
// that, so the first client already finds them in place. Returns 2 without a password, 1 when the
// port cannot be opened, otherwise what the event loop returns.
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
    // Empty entries are dropped: "Lobby,,Regional" gives two rooms, not three.
    const QStringList rooms = parser.value(roomsOpt).split(QLatin1Char(','), Qt::SkipEmptyParts);
    server.setRooms(rooms);
    server.addAccount(parser.value(callsignOpt), parser.value(passwordOpt), parser.value(hwidOpt),
                      parser.isSet(adminOpt), parser.value(userIdOpt).toInt());
    const QString talker = parser.value(talkerOpt);
    // An empty room list has no first entry; value() then yields "Lobby" where indexing would
    // fail.
    server.addVirtualMember(rooms.value(0, QStringLiteral("Lobby")), talker, 900);

    // The line goes through maskServerLine before it reaches the log; keep raw lines out of here.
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

    QTimer talkTimer;
    const int period = parser.value(periodOpt).toInt();
    const int over = parser.value(overOpt).toInt();
    // The lambdas hold references to talker and over, locals of main that outlive app.exec(). With
    // the defaults the first over starts after 10 s and ends at 13 s, the next runs from 20 s to
    // 23 s.
    QObject::connect(&talkTimer, &QTimer::timeout, [&] {
        server.setTalking(talker, true);
        QTimer::singleShot(over, &server, [&] { server.setTalking(talker, false); });
    });
    // Text that is not a number converts to 0 as well, and so also leaves the timer off.
    if (period > 0)
        talkTimer.start(period);

    // Printed once the socket listens, with the port really bound, which matters when port 0 was
    // asked for. Without the flush a reader on a pipe would wait, as stdout is block-buffered
    // there.
    std::printf("READY %u\n", unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
