/*
 * Runs UdpAudio against a real peer socket on the loopback address. enableUdp sends PING, a PONG
 * brings the TOKEN message, and a confirmation makes the link ready for audio; handshakeStep shows
 * 0, 1 and 2 along the way. In all tests but timersRunOnTheirOwn the link's timers are set to an
 * hour, and the test calls the timeout slot or checkHealth itself after moving m_now, the clock
 * the link reads through a lambda. Log lines are part of what is checked, so a handler collects
 * them in captured, which init empties before each test.
 */
#include "tests/support/peers/udppeer.h"
#include "transport/datagram.h"
#include "transport/udpaudio.h"

#include <QtTest>

namespace {
// Eight characters, as the logged length in handshake expects; the text itself must not turn up in
// the log.
const QString Token = QStringLiteral("tok-9f3a");

QStringList captured;
QtMessageHandler previousHandler = nullptr;
// Passes each message on as well, so the test output keeps showing it; previousHandler is set in
// initTestCase when this handler is installed.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    captured.append(message);
    previousHandler(type, context, message);
}

int linesWith(const QString &text)
{
    int n = 0;
    for (const QString &line : captured)
        n += line.contains(text) ? 1 : 0;
    return n;
}

// Real timers of the link are pushed out of reach; tests fire them by hand
// and move the clock.
UdpIntervals drivenIntervals()
{
    UdpIntervals intervals;
    intervals.handshakeStepMs = 3600 * 1000;
    intervals.healthCheckMs = 3600 * 1000;
    // With no delay the rebuild runs on a later turn of the event loop, not inside checkHealth.
    intervals.rebuildDelayMs = 0;
    return intervals;
}

void fireHandshakeTimeout(UdpAudio &udp)
{
    // The slot is looked up by its name at run time, so the string has to follow a rename. The
    // call is direct, as link and test share a thread, and its effects are there when it returns.
    QMetaObject::invokeMethod(&udp, "onHandshakeTimeout");
}
} // namespace

Q_DECLARE_METATYPE(UdpVoicePeer::Confirmation)

class TestUdpAudio : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    // Runs first: the skip counter lives for the whole process.
    void skipLoggedFiveTimesOnly();
    void handshake_data();
    void handshake();
    void confirmationAtAnyStep_data();
    void confirmationAtAnyStep();
    void noPong();
    void pongWithoutConfirmation();
    void lateRepliesWhileReady();
    void foreignSenderIgnored();
    void audioBothWays();
    void healthCheck_data();
    void healthCheck();
    void timersRunOnTheirOwn_data();
    void timersRunOnTheirOwn();
    void enableFailures();
    void nameResolvedToIpv4();

private:
    // A link that completed the handshake against the peer.
    void makeReady(UdpAudio &udp, UdpVoicePeer &peer, qint32 userId);

    qint64 m_now = 0;
};

void TestUdpAudio::initTestCase()
{
    qRegisterMetaType<UdpVoicePeer::Confirmation>();
    previousHandler = qInstallMessageHandler(capture);
}

void TestUdpAudio::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

void TestUdpAudio::init()
{
    captured.clear();
    m_now = 1700000000000;
}

// Listens first because the port is known only then, and sets the user id before enabling, since
// the TOKEN message carries it. A failed check in here returns from this helper only, so the
// calling test goes on.
void TestUdpAudio::makeReady(UdpAudio &udp, UdpVoicePeer &peer, qint32 userId)
{
    QVERIFY(peer.listen());
    udp.setUserId(userId);
    QSignalSpy ready(&udp, &UdpAudio::udpReady);
    QVERIFY(udp.enableUdp(QStringLiteral("127.0.0.1"), peer.port(), Token));
    QTRY_COMPARE(ready.count(), 1);
}

void TestUdpAudio::skipLoggedFiveTimesOnly()
{
    UdpAudio udp(drivenIntervals(), [this] { return m_now; });
    for (int i = 0; i < 7; ++i)
        udp.sendAudio("frame");
    QCOMPARE(linesWith("[UDP] sendAudio: UDP not ready, skipping"), 5);

    // A second link stays silent too: it inherits the used-up limit, so the total remains five.
    UdpAudio later(drivenIntervals(), [this] { return m_now; });
    later.sendAudio("frame");
    QCOMPARE(linesWith("[UDP] sendAudio: UDP not ready, skipping"), 5);
}

void TestUdpAudio::handshake_data()
{
    QTest::addColumn<UdpVoicePeer::Confirmation>("confirmation");
    QTest::addColumn<qint32>("userId");
    QTest::addColumn<QByteArray>("tokenDatagram");
    // True for REGISTERED only; the two other confirmations make the link ready without that log
    // line.
    QTest::addColumn<bool>("readyLogged");

    const QByteArray withId = "TOKEN:" + Token.toUtf8() + ":42";
    const QByteArray withoutId = "TOKEN:" + Token.toUtf8();
    QTest::newRow("REGISTERED, id 42") << UdpVoicePeer::Confirmation::Registered << 42 << withId << true;
    QTest::newRow("REGISTERED, id 0") << UdpVoicePeer::Confirmation::Registered << 0 << withoutId << true;
    QTest::newRow("OK, id 42") << UdpVoicePeer::Confirmation::Ok << 42 << withId << false;
    QTest::newRow("TOKEN_OK, id 0") << UdpVoicePeer::Confirmation::TokenOk << 0 << withoutId << false;
}

void TestUdpAudio::handshake()
{
    QFETCH(UdpVoicePeer::Confirmation, confirmation);
    QFETCH(qint32, userId);
    QFETCH(QByteArray, tokenDatagram);
    QFETCH(bool, readyLogged);

    UdpVoicePeer peer;
    peer.setConfirmation(confirmation);
    UdpAudio udp(drivenIntervals(), [this] { return m_now; });
    QSignalSpy failed(&udp, &UdpAudio::udpFailed);
    makeReady(udp, peer, userId);

    QVERIFY(udp.isReady());
    QCOMPARE(udp.handshakeStep(), 2);
    QCOMPARE(failed.count(), 0);
    // PING carries no id, so the peer files it under 0 whatever the user id is.
    QCOMPARE(peer.receivedFrom(0).value(0), QByteArray("PING"));
    QCOMPARE(peer.received().size(), 2);
    QCOMPARE(peer.received().at(1).data, tokenDatagram);
    QCOMPARE(peer.lastSender().port, udp.localPort());

    QCOMPARE(linesWith("[UDP] UDP is now READY - audio will use UDP!"), readyLogged ? 1 : 0);
    QCOMPARE(linesWith("[UDP]   token length: 8"), 1);
    QCOMPARE(linesWith(Token), 0);
}

void TestUdpAudio::confirmationAtAnyStep_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("REGISTERED:") << QByteArray("REGISTERED:anything");
    QTest::newRow("OK") << QByteArray("OK");
    QTest::newRow("TOKEN_OK") << QByteArray("TOKEN_OK");
}

void TestUdpAudio::confirmationAtAnyStep()
{
    QFETCH(QByteArray, reply);

    // A confirmation before any PONG: the server may skip a step.
    UdpVoicePeer peer;
    peer.setAnswerPing(false);
    QVERIFY(peer.listen());
    UdpAudio udp(drivenIntervals(), [this] { return m_now; });
    QSignalSpy ready(&udp, &UdpAudio::udpReady);
    QVERIFY(udp.enableUdp(QStringLiteral("127.0.0.1"), peer.port(), Token));
    // The PING must arrive first, as it gives the peer the address to reply to.
    QTRY_COMPARE(peer.countOf("PING"), 1);
    QCOMPARE(udp.handshakeStep(), 0);

    peer.sendTo(peer.lastSender(), reply);
    QTRY_COMPARE(ready.count(), 1);
    QVERIFY(udp.isReady());
    QCOMPARE(udp.handshakeStep(), 2);
}

void TestUdpAudio::noPong()
{
    UdpVoicePeer peer;
    peer.setAnswerPing(false);
    QVERIFY(peer.listen());
    UdpAudio udp(drivenIntervals(), [this] { return m_now; });
    QSignalSpy ready(&udp, &UdpAudio::udpReady);
    QSignalSpy failed(&udp, &UdpAudio::udpFailed);
    QVERIFY(udp.enableUdp(QStringLiteral("127.0.0.1"), peer.port(), Token));
    QTRY_COMPARE(peer.countOf("PING"), 1);

    captured.clear();
    fireHandshakeTimeout(udp);
    QCOMPARE(captured,
             QStringList({"[UDP] Handshake timeout at step 0", "[UDP] No PONG received from server!",
                          "[UDP] UDP handshake failed! Using TCP fallback"}));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(ready.count(), 0);
    QVERIFY(!udp.isReady());

    // A failed link is not a ready one: the health check leaves it alone.
    m_now += 95000;
    // 95 s of silence would trigger a rebuild on a ready link, as the healthCheck rows show.
    udp.checkHealth();
    QCOMPARE(linesWith("health check FAILED"), 0);
    udp.sendAudio("frame");
    // There is no event to wait for when no datagram is expected, so 20 ms are allowed for a stray
    // one; the single datagram counted is the PING.
    QTest::qWait(20);
    QCOMPARE(peer.received().size(), 1);
}

void TestUdpAudio::pongWithoutConfirmation()
{
    UdpVoicePeer peer;
    peer.setConfirmation(UdpVoicePeer::Confirmation::Silent);
    QVERIFY(peer.listen());
    UdpAudio udp(drivenIntervals(), [this] { return m_now; });
    udp.setUserId(7);
    QSignalSpy ready(&udp, &UdpAudio::udpReady);
    QSignalSpy failed(&udp, &UdpAudio::udpFailed);
    QVERIFY(udp.enableUdp(QStringLiteral("127.0.0.1"), peer.port(), Token));
    // The peer learns the endpoint of id 7 from the TOKEN message, so a valid one means the token
    // step was reached.
    QTRY_VERIFY(peer.endpointOf(7).isValid());
    QCOMPARE(udp.handshakeStep(), 1);
    QVERIFY(!udp.isReady());

    captured.clear();
    fireHandshakeTimeout(udp);
    QCOMPARE(captured, QStringList({"[UDP] Handshake timeout at step 1",
                                    "[UDP] No token confirmation, but continuing anyway"}));
    // A missing PONG fails the link, but a missing confirmation doesn't: the server has answered
    // once, so audio is tried anyway.
    QVERIFY(udp.isReady());
    QCOMPARE(ready.count(), 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(udp.handshakeStep(), 1);

    udp.sendAudio("opus");
    QTRY_COMPARE(peer.audioFrom(7), QList<QByteArray>({"opus"}));
}

void TestUdpAudio::lateRepliesWhileReady()
{
    UdpVoicePeer peer;
    UdpAudio udp(drivenIntervals(), [this] { return m_now; });
    makeReady(udp, peer, 5);
    QSignalSpy ready(&udp, &UdpAudio::udpReady);

    // A stray PONG must not restart the token step; a repeated confirmation
    // announces readiness again.
    const UdpVoicePeer::Endpoint client = peer.endpointOf(5);
    peer.sendTo(client, "PONG");
    peer.sendTo(client, "REGISTERED:again");
    QTRY_COMPARE(ready.count(), 1);
    udp.sendKeepalive(); // arrives after anything sent in reply to the PONG
    QTRY_COMPARE(peer.countOf("KEEPALIVE"), 1);
    // Had the stray PONG restarted the token step, a second TOKEN would have come in ahead of the
    // KEEPALIVE.
    QCOMPARE(peer.countOf("TOKEN:" + Token.toUtf8() + ":5"), 1);
    QCOMPARE(udp.handshakeStep(), 2);

    // Four bytes that are no reply are no audio either.
    QSignalSpy audio(&udp, &UdpAudio::audioReceivedFrom);
    peer.sendTo(client, QByteArray::fromHex("00000009"));
    peer.sendTo(client, "PING");
    // Sent last: once it arrives, the two datagrams before it have been handled, and a count of
    // one shows they raised nothing. It has five bytes, one more than the header.
    peer.injectAudio(9, 5, "x");
    QTRY_COMPARE(audio.count(), 1);
    QCOMPARE(audio.at(0).at(1).toByteArray(), QByteArray("x"));
}

void TestUdpAudio::foreignSenderIgnored()
{
    UdpVoicePeer peer;
    peer.setAnswerPing(false);
    peer.setConfirmation(UdpVoicePeer::Confirmation::Silent);
    QVERIFY(peer.listen());
    UdpAudio udp(drivenIntervals(), [this] { return m_now; });
    udp.setUserId(3);
    QSignalSpy ready(&udp, &UdpAudio::udpReady);
    QVERIFY(udp.enableUdp(QStringLiteral("127.0.0.1"), peer.port(), Token));
    QTRY_COMPARE(peer.countOf("PING"), 1);

    const UdpVoicePeer::Endpoint client = peer.lastSender();
    // Noted before the clock moves on by a second, so that a later reception shows up as a greater
    // value.
    const qint64 enabledAt = udp.lastReceivedAt();
    m_now += 1000;
    // An accepted OK or REGISTERED would make the link ready, which the ready count of zero rules
    // out below.
    peer.sendFromForeignSocket(client, "OK");
    peer.sendFromForeignSocket(client, "PONG");
    QVERIFY(peer.sendFromForeignAddress(client, "REGISTERED:3"));
    peer.sendTo(client, "PONG");
    QTRY_COMPARE(peer.countOf("TOKEN:" + Token.toUtf8() + ":3"), 1);
    QCOMPARE(ready.count(), 0);
    QCOMPARE(udp.handshakeStep(), 1);

    peer.sendTo(client, "TOKEN_OK");
    QTRY_VERIFY(udp.isReady());
    QVERIFY(udp.lastReceivedAt() > enabledAt);

    QSignalSpy audio(&udp, &UdpAudio::audioReceivedFrom);
    // Forged frames go first, so counting one signal after the genuine frame, and again 20 ms
    // later, shows they were dropped; the id 77 tells which one came through.
    peer.sendFromForeignSocket(client, buildAudioDatagram(66, "forged"));
    QVERIFY(peer.sendFromForeignAddress(client, buildAudioDatagram(67, "forged")));
    peer.injectAudio(77, 3, "genuine");
    QTRY_COMPARE(audio.count(), 1);
    QTest::qWait(20);
    QCOMPARE(audio.count(), 1);
    QCOMPARE(audio.at(0).at(0).toUInt(), 77u);
}

void TestUdpAudio::audioBothWays()
{
    UdpVoicePeer peer;
    UdpAudio udp(drivenIntervals(), [this] { return m_now; });
    makeReady(udp, peer, 258);

    udp.sendAudio(QByteArray());
    udp.sendAudio("\x01\x02\x03");
    QTRY_COMPARE(peer.audioFrom(258).size(), 1);
    QCOMPARE(peer.receivedFrom(258).size(), 2); // the TOKEN, then one frame: nothing for the empty one
    // 258 is 0x00000102, sent high byte first in front of the three frame bytes.
    QCOMPARE(peer.receivedFrom(258).last(), QByteArray::fromHex("00000102010203"));

    // Each datagram raises both signals, the plain one before the one with the sender's id; one
    // list records their order.
    QList<QString> order;
    connect(&udp, &UdpAudio::audioReceived, this, [&](QByteArray data) { order.append("plain " + data); });
    connect(&udp, &UdpAudio::audioReceivedFrom, this,
            [&](uint id, QByteArray data) { order.append(QString::number(id) + " " + data); });
    peer.sendTo(peer.endpointOf(258), QByteArray::fromHex("ffffffff") + "abc");
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order, QList<QString>({"plain abc", "4294967295 abc"}));
}

void TestUdpAudio::healthCheck_data()
{
    QTest::addColumn<qint64>("silentMs");
    QTest::addColumn<bool>("keepalive");
    QTest::addColumn<bool>("rebuild");

    // Both limits are exclusive: a keep-alive needs more than 20 s of silence, a rebuild more than
    // 90 s, and a rebuild takes the place of the keep-alive.
    QTest::newRow("15 s: quiet enough") << qint64(15000) << false << false;
    QTest::newRow("20 s exactly") << qint64(20000) << false << false;
    QTest::newRow("25 s: keep-alive") << qint64(25000) << true << false;
    QTest::newRow("90 s exactly: keep-alive") << qint64(90000) << true << false;
    QTest::newRow("95 s: rebuild") << qint64(95000) << false << true;
}

void TestUdpAudio::healthCheck()
{
    QFETCH(qint64, silentMs);
    QFETCH(bool, keepalive);
    QFETCH(bool, rebuild);

    UdpVoicePeer peer;
    UdpAudio udp(drivenIntervals(), [this] { return m_now; });
    makeReady(udp, peer, 11);
    // The rebuilt socket is expected on another port, so the port shows whether a rebuild has
    // happened.
    const quint16 firstPort = udp.localPort();
    QSignalSpy ready(&udp, &UdpAudio::udpReady);

    captured.clear();
    m_now += silentMs;
    udp.checkHealth();

    if (rebuild) {
        QCOMPARE(captured, QStringList({QStringLiteral("[UDP] Socket health check FAILED — state: "
                                                       "QAbstractSocket::BoundState silent: %1 ms — "
                                                       "reinitializing...")
                                            .arg(silentMs)}));
        QVERIFY(!udp.isReady());
        QCOMPARE(udp.localPort(), firstPort); // the rebuild waits for the event loop
        QTRY_COMPARE(ready.count(), 1);
        QVERIFY(udp.localPort() != firstPort);
        // The handshake runs again from the start, and the peer must now know id 11 at the new
        // port.
        QCOMPARE(peer.countOf("PING"), 2);
        QCOMPARE(peer.endpointOf(11).port, udp.localPort());
        QVERIFY(captured.contains("[UDP] Reinitializing UDP socket..."));
        return;
    }

    QVERIFY(udp.isReady());
    if (keepalive) {
        QTRY_COMPARE(peer.countOf("KEEPALIVE"), 1);
        // The answer counts as traffic: the next check sees a fresh link.
        QTRY_COMPARE(udp.lastReceivedAt(), m_now);
        // Silence now counts from the answer, 15 s, below the 20 s limit. Counted from the
        // handshake it would be 40 s in the 25 s row, enough for another keep-alive.
        m_now += 15000;
        udp.checkHealth();
    }
    udp.sendKeepalive(); // a marker behind anything the checks sent
    // One KEEPALIVE is the marker; the other, where expected, came from the first check. A further
    // one from the second check would make it three.
    QTRY_COMPARE(peer.countOf("KEEPALIVE"), keepalive ? 2 : 1);
    QCOMPARE(linesWith("health check FAILED"), 0);
    QCOMPARE(udp.localPort(), firstPort);
}

void TestUdpAudio::timersRunOnTheirOwn_data()
{
    QTest::addColumn<bool>("answerPing");
    QTest::addColumn<UdpVoicePeer::Confirmation>("confirmation");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("readies");
    QTest::addColumn<bool>("keepalive");

    using C = UdpVoicePeer::Confirmation;
    QTest::newRow("no PONG: the link gives up") << false << C::Registered << 1 << 0 << false;
    QTest::newRow("no confirmation: ready anyway") << true << C::Silent << 0 << 1 << false;
    QTest::newRow("ready, then silence: keep-alive") << true << C::Registered << 0 << 1 << true;
}

// Nothing here calls a slot: the link's own timers, at short real intervals,
// must bring each outcome about against a peer that stays silent.
void TestUdpAudio::timersRunOnTheirOwn()
{
    QFETCH(bool, answerPing);
    QFETCH(UdpVoicePeer::Confirmation, confirmation);
    QFETCH(int, failures);
    QFETCH(int, readies);
    QFETCH(bool, keepalive);

    UdpIntervals intervals;
    intervals.handshakeStepMs = 60;
    intervals.healthCheckMs = 50;
    intervals.keepaliveAfterMs = 100;
    UdpVoicePeer peer;
    peer.setAnswerPing(answerPing);
    peer.setConfirmation(confirmation);
    // The peer stays quiet after the handshake, so the silence keeps growing.
    peer.setAnswerKeepalive(false);
    QVERIFY(peer.listen());
    // The real clock is used because the timers are real as well; a fixed one would show no
    // silence.
    UdpAudio udp(intervals, [] { return QDateTime::currentMSecsSinceEpoch(); });
    udp.setUserId(5);
    QSignalSpy ready(&udp, &UdpAudio::udpReady);
    QSignalSpy failed(&udp, &UdpAudio::udpFailed);
    QVERIFY(udp.enableUdp(QStringLiteral("127.0.0.1"), peer.port(), Token));

    QTRY_COMPARE_WITH_TIMEOUT(failed.count() + ready.count(), 1, 3000);
    QCOMPARE(failed.count(), failures);
    QCOMPARE(ready.count(), readies);
    if (keepalive)
        QTRY_VERIFY_WITH_TIMEOUT(peer.countOf("KEEPALIVE") >= 1, 3000);
    else
        QCOMPARE(peer.countOf("KEEPALIVE"), 0);
}

void TestUdpAudio::enableFailures()
{
    UdpVoicePeer peer;
    UdpAudio udp(drivenIntervals(), [this] { return m_now; });
    makeReady(udp, peer, 4);
    const quint16 port = udp.localPort();
    QSignalSpy failed(&udp, &UdpAudio::udpFailed);

    // A refused call must leave the running link alone: port 8082 isn't taken over, and the link
    // is still ready on its old socket.
    QVERIFY(!udp.enableUdp(QString(), 8082, Token));
    QCOMPARE(failed.count(), 1);
    QVERIFY(captured.contains("[UDP] ERROR: host is empty!"));
    QVERIFY(udp.isReady());
    QCOMPARE(udp.localPort(), port);
    QCOMPARE(udp.serverPort(), peer.port());

    // The top-level name invalid is reserved, so the lookup is bound to fail; the old server
    // address must survive it.
    QVERIFY(!udp.enableUdp(QStringLiteral("no-such-host.invalid"), 8082, Token));
    QCOMPARE(failed.count(), 2);
    QCOMPARE(linesWith("[UDP] Failed to resolve host:"), 1);
    QCOMPARE(udp.serverAddress(), QHostAddress(QHostAddress::LocalHost));
}

void TestUdpAudio::nameResolvedToIpv4()
{
    UdpVoicePeer peer;
    QVERIFY(peer.listen());
    UdpAudio udp(drivenIntervals(), [this] { return m_now; });
    QSignalSpy ready(&udp, &UdpAudio::udpReady);
    // localhost may also stand for the IPv6 loopback address, so the link has to pick the IPv4
    // one, at which the other tests reach the peer.
    QVERIFY(udp.enableUdp(QStringLiteral("localhost"), peer.port(), Token));
    QVERIFY(captured.contains("[UDP] Resolved to: \"127.0.0.1\""));
    QTRY_COMPARE(ready.count(), 1);
}

// Sockets and timers need an event loop, hence an application object, but no GUI.
QTEST_GUILESS_MAIN(TestUdpAudio)
#include "test_udpaudio.moc"
