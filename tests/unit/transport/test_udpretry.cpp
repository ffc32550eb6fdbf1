/*
 * Drives a UdpAudio link against UDP peers in the same process and lets the link's own timers
 * fire, to check when a handshake is repeated, when a silent link is rebuilt and what ends the
 * attempts. Each test switches the peer's answers on or off, opens the link with enableUdp and
 * then watches the link's signals and the datagrams the peer recorded. A peer has to listen first,
 * because enableUdp takes its port. The time-outs are upper bounds on real waiting, not expected
 * durations.
 */
#include "tests/support/peers/udppeer.h"
#include "transport/udpaudio.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QtTest>

namespace {
const QString Token = QStringLiteral("tok-retry");
const QString Host = QStringLiteral("127.0.0.1");

// Short real intervals: every timer of the link runs by itself.
UdpIntervals shortIntervals()
{
    UdpIntervals i;
    i.handshakeStepMs = 60;
    i.healthCheckMs = 50;
    // Longer than any wait in these tests, about 16 minutes, whereas the silence limit below spans
    // three health checks.
    i.keepaliveAfterMs = 1000000;
    i.silenceLimitMs = 150;
    i.rebuildDelayMs = 20;
    i.retryInitialMs = 100;
    i.retryMaxMs = 400;
    return i;
}

qint64 wallClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

// The handshake, health and retry timers against a peer that stops
// answering and comes back.
class TestUdpRetry : public QObject
{
    Q_OBJECT
private slots:
    void failedHandshakeRetriedUntilReady();
    void silentLinkRebuiltAndRetried();
    void retryDelaysDouble();
    void noRetryWithoutToken();
    void stopRetryingEndsAttempts();
    void overtakenRebuildDoesNothing();
};

void TestUdpRetry::failedHandshakeRetriedUntilReady()
{
    UdpVoicePeer peer;
    QVERIFY(peer.listen());
    peer.setAnswerPing(false);
    UdpAudio udp(shortIntervals(), wallClock);
    QSignalSpy ready(&udp, &UdpAudio::udpReady);
    QSignalSpy failed(&udp, &UdpAudio::udpFailed);
    QVERIFY(udp.enableUdp(Host, peer.port(), Token));
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 2, 3000); // timed out, retried, timed out again
    QVERIFY(peer.countOf("PING") >= 2);

    peer.setAnswerPing(true);
    QTRY_VERIFY_WITH_TIMEOUT(udp.isReady(), 3000);
    QCOMPARE(ready.count(), 1);
    // One TOKEN after several PINGs shows that the unanswered attempts stopped before the token
    // step.
    QCOMPARE(peer.countOf(QByteArray("TOKEN:") + Token.toUtf8()), 1);
    QVERIFY(!udp.retryPending());
}

void TestUdpRetry::silentLinkRebuiltAndRetried()
{
    UdpVoicePeer peer;
    QVERIFY(peer.listen());
    UdpAudio udp(shortIntervals(), wallClock);
    udp.setUserId(7);
    QSignalSpy ready(&udp, &UdpAudio::udpReady);
    QVERIFY(udp.enableUdp(Host, peer.port(), Token));
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 2000);

    // The server goes quiet: the health check rebuilds, the rebuild fails,
    // and the link keeps trying.
    peer.setAnswerPing(false);
    peer.setAnswerKeepalive(false);
    QTRY_VERIFY_WITH_TIMEOUT(!udp.isReady(), 2000);
    // Drops the PINGs of the first, successful handshake, so the two counted next both belong to
    // attempts made after the link went down.
    peer.clearReceived();
    QTRY_VERIFY_WITH_TIMEOUT(peer.countOf("PING") >= 2, 3000);
    QVERIFY(!udp.isReady());

    peer.setAnswerPing(true);
    QTRY_VERIFY_WITH_TIMEOUT(udp.isReady(), 3000);
    QCOMPARE(peer.tokenOf(7), Token);
}

void TestUdpRetry::retryDelaysDouble()
{
    UdpVoicePeer peer;
    QVERIFY(peer.listen());
    peer.setAnswerPing(false);
    UdpAudio udp(shortIntervals(), wallClock);
    QVERIFY(udp.enableUdp(Host, peer.port(), Token));
    QElapsedTimer clock;
    clock.start();
    QVector<qint64> pings;
    connect(&peer, &UdpVoicePeer::datagramReceived, this, [&](quint32, const QByteArray &data) {
        if (data == "PING")
            pings.append(clock.elapsed());
    });
    QTRY_VERIFY_WITH_TIMEOUT(pings.size() >= 4, 5000);
    // Between two PINGs: the step timeout (60 ms) and the retry delay
    // (100, 200, 400 ms, each within 10 %).
    const qint64 first = pings[1] - pings[0];
    const qint64 third = pings[3] - pings[2];
    // The shortest first gap is 60 + 90 = 150 ms, less 5 ms of slack; the longest is 60 + 110 =
    // 170 ms, so the limit of 260 leaves 90 ms for late timers.
    QVERIFY2(first >= 60 + 90 - 5 && first < 60 + 200, qPrintable(QString::number(first)));
    // At least 415 ms, which an undoubled delay of about 100 ms would miss. There is no upper
    // limit, so a slow machine cannot fail this line.
    QVERIFY2(third >= 60 + 360 - 5, qPrintable(QString::number(third)));
}

void TestUdpRetry::noRetryWithoutToken()
{
    UdpVoicePeer peer;
    QVERIFY(peer.listen());
    peer.setAnswerPing(false);
    UdpAudio udp(shortIntervals(), wallClock);
    QSignalSpy failed(&udp, &UdpAudio::udpFailed);
    QVERIFY(udp.enableUdp(Host, peer.port(), QString()));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 2000);
    QVERIFY(!udp.retryPending());
    // The first retry would come at most 110 ms after the failure, so 300 ms is long enough for a
    // second PING to show up.
    QTest::qWait(300);
    QCOMPARE(peer.countOf("PING"), 1);
}

void TestUdpRetry::stopRetryingEndsAttempts()
{
    UdpVoicePeer peer;
    QVERIFY(peer.listen());
    peer.setAnswerPing(false);
    UdpAudio udp(shortIntervals(), wallClock);
    QSignalSpy failed(&udp, &UdpAudio::udpFailed);
    QVERIFY(udp.enableUdp(Host, peer.port(), Token));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 2000);
    // Proves that a retry was waiting; without it the checks after stopRetrying could pass with
    // nothing to cancel.
    QVERIFY(udp.retryPending());
    udp.stopRetrying();
    QVERIFY(!udp.retryPending());
    QTest::qWait(300);
    QCOMPARE(peer.countOf("PING"), 1);
}

void TestUdpRetry::overtakenRebuildDoesNothing()
{
    UdpVoicePeer oldServer;
    UdpVoicePeer newServer;
    QVERIFY(oldServer.listen());
    QVERIFY(newServer.listen());
    UdpIntervals i = shortIntervals();
    // Ten times the shared value, to leave time for the second enableUdp before the scheduled
    // rebuild is due.
    i.rebuildDelayMs = 200;
    UdpAudio udp(i, wallClock);
    udp.setUserId(5);
    QVERIFY(udp.enableUdp(Host, oldServer.port(), QStringLiteral("old-token")));
    QTRY_VERIFY_WITH_TIMEOUT(udp.isReady(), 2000);

    // The old server falls silent; the check schedules a rebuild, and a new
    // login comes before it runs.
    oldServer.setAnswerKeepalive(false);
    oldServer.setAnswerPing(false);
    QTRY_VERIFY_WITH_TIMEOUT(!udp.isReady(), 2000);
    QVERIFY(udp.enableUdp(Host, newServer.port(), Token));
    QTRY_VERIFY_WITH_TIMEOUT(udp.isReady(), 2000);
    oldServer.clearReceived();
    // Twice the rebuild delay, so the overtaken rebuild has come due by the time the old server's
    // datagrams are counted.
    QTest::qWait(400);
    QCOMPARE(oldServer.received().size(), 0);
    QCOMPARE(udp.serverPort(), newServer.port());
    QCOMPARE(newServer.tokenOf(5), Token);
}

QTEST_GUILESS_MAIN(TestUdpRetry)
#include "test_udpretry.moc"
