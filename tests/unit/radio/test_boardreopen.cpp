/*
 * Plays a board that vanishes and returns, and checks that the controller reopens the port by
 * itself. A link with a fixed name points at the peer's terminal: plugIn makes a new peer and
 * link, and closing the peer's master side with the link removed counts as unplugging. The
 * controller is told only the link name, so it must find whichever terminal is behind it at the
 * time. The tests follow the port state, the COS and PTT state, the log and the lines the new peer
 * receives, with real but short delays.
 */
#include "radio/arduinocontroller.h"
#include "tests/support/fakes/logcapture.h"
#include "tests/support/peers/boardpeer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Ten minutes in ms, far longer than the waits here, so the health check stays out of these tests.
constexpr int Never = 600000;

// Short real delays: reopen after 50 ms doubling to 200 ms, configuration
// 100 ms after each open.
BoardIntervals shortReopen()
{
    BoardIntervals i;
    i.resetPreventionMs = 20;
    i.configDelayMs = 100;
    i.healthIntervalMs = Never;
    i.resetConfigDelayMs = 60;
    i.reopenInitialMs = 50;
    i.reopenMaxMs = 200;
    return i;
}

} // namespace

// The board's port behind a fixed name (a symbolic link, as udev gives a USB
// adapter) that goes away and comes back as a new terminal.
class TestBoardReopen : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void unplugAndReplug();
    void firstOpenFailsThenPortAppears();
    void pttReleasedWhileAwayStaysReleased();

private:
    // A fresh board terminal behind the link name.
    void plugIn();

    QTemporaryDir m_dir;
    QString m_link;
    std::unique_ptr<BoardPeer> m_peer;
    std::unique_ptr<ArduinoController> m_board;
    std::unique_ptr<LogCapture> m_log;
};

void TestBoardReopen::init()
{
    QVERIFY(m_dir.isValid());
    m_link = m_dir.filePath(QStringLiteral("board"));
    QFile::remove(m_link);
    m_board = std::make_unique<ArduinoController>();
    m_board->setIntervals(shortReopen());
    m_log = std::make_unique<LogCapture>();
}

void TestBoardReopen::cleanup()
{
    // The controller goes before the peer, so it doesn't see its terminal close during teardown,
    // and the log capture outlives both.
    m_board.reset();
    m_peer.reset();
    m_log.reset();
    QFile::remove(m_link);
}

void TestBoardReopen::plugIn()
{
    m_peer = std::make_unique<BoardPeer>();
    QVERIFY(m_peer->open());
    // QFile::link doesn't replace an existing name, so a leftover link has to go first.
    QFile::remove(m_link);
    QVERIFY(QFile::link(m_peer->slavePath(), m_link));
}

void TestBoardReopen::unplugAndReplug()
{
    plugIn();
    QVERIFY(m_board->open(m_link, 9600, true, true));
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->count("CONFIG:PTT_INVERT:1") == 1, 2000);
    m_board->setPtt(true);
    m_peer->sendLine(QStringLiteral("COS:1"));
    QTRY_VERIFY_WITH_TIMEOUT(m_board->cosActive(), 2000);

    QSignalSpy cos(m_board.get(), &ArduinoController::cosChanged);
    QSignalSpy portOpen(m_board.get(), &ArduinoController::portOpenChanged);
    m_log->clear();
    m_peer->closeMaster();
    QFile::remove(m_link);
    QTRY_VERIFY_WITH_TIMEOUT(!m_board->isPortOpen(), 2000);
    // Losing the port must turn an active COS off, since no COS:0 can arrive any more.
    QCOMPARE(cos.count(), 1);
    QCOMPARE(cos.at(0).at(0).toBool(), false);
    QTest::qWait(300); // several failed reopens, none of them logged as a warning
    QCOMPARE(m_log->count("W [Arduino]"), 1);
    QVERIFY(m_board->reopenPending());

    m_log->clear();
    // Whoever keyed the transmitter hears of the board's set-up and keys it
    // again after the configuration lines.
    QSignalSpy setUp(m_board.get(), &ArduinoController::boardReset);
    connect(m_board.get(), &ArduinoController::boardReset, m_board.get(), [this] { m_board->setPtt(true); });
    plugIn();
    QTRY_VERIFY_WITH_TIMEOUT(m_board->isPortOpen(), 2000);
    // One change to closed at the unplug, one to open now.
    QCOMPARE(portOpen.count(), 2);
    QCOMPARE(portOpen.at(1).at(0).toBool(), true);
    QCOMPARE(m_log->count("[Arduino] Connected to"), 1);
    // What open does, and the transmitter keyed again.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->count("PTT:1") == 1, 2000);
    QCOMPARE(setUp.count(), 1);
    // The peer is new since the replug, so its list holds nothing from the first session and the
    // order can be compared exactly.
    QCOMPARE(m_peer->lines(), QStringList({"CONFIG:COS_HIGH:1", "CONFIG:PTT_INVERT:1", "PTT:1"}));
    QCOMPARE(m_log->count("[Arduino] DTR"), 1);

    m_peer->sendLine(QStringLiteral("COS:1"));
    QTRY_COMPARE_WITH_TIMEOUT(cos.count(), 2, 2000);
    QCOMPARE(cos.at(1).at(0).toBool(), true);
}

void TestBoardReopen::firstOpenFailsThenPortAppears()
{
    QVERIFY(!m_board->open(m_link, 9600, false, false));
    QCOMPARE(m_log->count("W [Arduino] Failed to open port:"), 1);
    QVERIFY(m_board->reopenPending());
    QTest::qWait(300);
    QCOMPARE(m_log->count("W [Arduino]"), 1);

    // open isn't called again: the retries must have kept the name and both false flags from the
    // failed call, hence the two :0 lines.
    plugIn();
    QTRY_VERIFY_WITH_TIMEOUT(m_board->isPortOpen(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->count("CONFIG:PTT_INVERT:0") == 1, 2000);
    QCOMPARE(m_peer->lines(), QStringList({"CONFIG:COS_HIGH:0", "CONFIG:PTT_INVERT:0"}));
    m_peer->sendLine(QStringLiteral("COS:1"));
    QTRY_VERIFY_WITH_TIMEOUT(m_board->cosActive(), 2000);
}

void TestBoardReopen::pttReleasedWhileAwayStaysReleased()
{
    plugIn();
    QVERIFY(m_board->open(m_link, 9600, true, false));
    m_board->setPtt(true);
    m_peer->closeMaster();
    QFile::remove(m_link);
    QTRY_VERIFY_WITH_TIMEOUT(!m_board->isPortOpen(), 2000);
    m_board->setPtt(false);

    plugIn();
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->count("CONFIG:PTT_INVERT:0") == 1, 2000);
    // A key line would follow the configuration, so a stray one gets 50 ms to show up before the
    // count.
    QTest::qWait(50);
    QCOMPARE(m_peer->count("PTT:1"), 0);
}

QTEST_GUILESS_MAIN(TestBoardReopen)
#include "test_boardreopen.moc"
