/*
 * Logs a member in over TCP, registers its UDP socket with the token from that login, then has a
 * virtual member speak and checks who receives the frame. The control replies are awaited before
 * the voice steps that depend on them, since the token and the room come from there.
 */
#include "tests/support/peers/serverpeer.h"
#include "tests/support/peers/udppeer.h"
#include "tests/unit/peers/lineclient.h"

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

// The voice side follows the control side: the UDP registration is checked
// against the login's token, and a virtual member's voice reaches the members
// of its room only.
class TestServerPeerVoice : public QObject
{
    Q_OBJECT
private slots:
    void voiceFollowsLoginAndRoom();
};

namespace {

QByteArray nextDatagram(QUdpSocket &socket)
{
    // Stays empty when nothing arrives within 3000 ms, so a timeout shows up as a failed
    // comparison in the caller.
    QByteArray data;
    ServerPeer::waitUntil(
        [&] {
            if (!socket.hasPendingDatagrams())
                return false;
            data = socket.receiveDatagram().data();
            return true;
        },
        3000);
    return data;
}

} // namespace

void TestServerPeerVoice::voiceFollowsLoginAndRoom()
{
    ServerPeer peer;
    peer.setGreeting(false);
    peer.setRooms({"Lobby", "Regional"});
    peer.addAccount("YC1AAA", "rahasia", "", false, 17);
    peer.addVirtualMember("Lobby", "YB0ECHO", 900);
    QVERIFY(peer.listen());
    QVERIFY(peer.enableVoice());
    QVERIFY(peer.voice()->port() != 0);

    Client control(peer.port());
    control.send("LOGIN YC1AAA rahasia");
    control.send("JOIN Lobby");
    const QString token = control.next("LOGIN_OK").section('|', 1, 1);
    QVERIFY(!token.isEmpty());
    QVERIFY(!control.next("JOIN_OK").isEmpty());

    QUdpSocket udp;
    QVERIFY(udp.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const QHostAddress server(QHostAddress::LocalHost);
    udp.writeDatagram("TOKEN:wrong:17", server, peer.voice()->port());
    QVERIFY(nextDatagram(udp).startsWith("REGISTERED:"));
    // The server answers REGISTERED to a wrong token too, so the reply proves nothing and the
    // peer's own state has to be asked.
    QVERIFY(!peer.voiceRegistered(17));
    udp.writeDatagram(("TOKEN:" + token + ":17").toUtf8(), server, peer.voice()->port());
    QVERIFY(nextDatagram(udp).startsWith("REGISTERED:"));
    QVERIFY(peer.voiceRegistered(17));

    QCOMPARE(peer.sendVoice(900, "frame"), 1);
    // The frame is preceded by the sender's id as four big-endian bytes: 0x0384 is 900. The length
    // 9 is explicit because the leading zero bytes would end a C string, and the literal is split
    // because the "f" would otherwise be read as another hex digit.
    QCOMPARE(nextDatagram(udp), QByteArray("\x00\x00\x03\x84"
                                           "frame",
                                           9));

    // Out of the room, the member hears nothing.
    control.send("JOIN Regional");
    QVERIFY(!control.next("JOIN_OK").isEmpty());
    QCOMPARE(peer.voice()->roomOf(17), QString("Regional"));
    QCOMPARE(peer.sendVoice(900, "frame"), 0);
}

QTEST_GUILESS_MAIN(TestServerPeerVoice)
#include "test_serverpeer_voice.moc"
