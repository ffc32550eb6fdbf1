/*
 * Drives the serial link to the board through a pseudo-terminal: the link opens the slave side,
 * while a peer object plays the board on the master side and records each line with its time.
 * Tests shorten just the timers they are about and set the others too long to fire, so a line on
 * the board can be traced to one cause. Results are read from three places, namely the lines the
 * peer received, the signals the link emitted and the captured log. The cases follow the link from
 * opening and configuration through COS input, board resets and a lost port to closing.
 */
#include "radio/arduinocontroller.h"
#include "tests/support/fakes/logcapture.h"
#include "tests/support/peers/boardpeer.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Long enough never to fire inside a test.
constexpr int Never = 600000;

// Leaves the 60 ms delay after a board reset as the one short interval, and that delay starts only
// on a repeated READY. A test using these intervals therefore sees no configuration or PING lines
// it did not provoke.
BoardIntervals quiet()
{
    BoardIntervals i;
    i.resetPreventionMs = Never;
    i.configDelayMs = Never;
    i.healthIntervalMs = Never;
    i.resetConfigDelayMs = 60;
    return i;
}

} // namespace

class TestArduinoController : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void openTimingAndOrder();
    void openFailure();
    void cosLines_data();
    void cosLines();
    void unexpectedReset_data();
    void unexpectedReset();
    void polarityInWrittenLines_data();
    void polarityInWrittenLines();
    void closedPortWritesNothing();
    void closeReleasesPtt();
    void flushPutsLineOnPort();
    void unpluggedBoard();
    void openAndReadyAreReported();
    void portIsExclusive();

private:
    // A failed check inside this helper returns from the helper alone; the calling test is marked
    // as failed but runs on.
    void openLink(const BoardIntervals &intervals, bool cosHigh = true, bool pttInvert = false);

    std::unique_ptr<BoardPeer> m_peer;
    std::unique_ptr<ArduinoController> m_link;
    std::unique_ptr<LogCapture> m_log;
};

void TestArduinoController::init()
{
    m_peer = std::make_unique<BoardPeer>();
    QVERIFY(m_peer->open());
    m_link = std::make_unique<ArduinoController>();
    m_log = std::make_unique<LogCapture>();
}

void TestArduinoController::cleanup()
{
    // The link goes first because its destruction still writes PTT:0, so the board must exist
    // until then. The log capture goes last and covers both teardowns.
    m_link.reset();
    m_peer.reset();
    m_log.reset();
}

void TestArduinoController::openLink(const BoardIntervals &intervals, bool cosHigh, bool pttInvert)
{
    // Set before open(), so that the delays counted from the opening already use the test's
    // values.
    m_link->setIntervals(intervals);
    QVERIFY(m_link->open(m_peer->slavePath(), 9600, cosHigh, pttInvert));
    QVERIFY(m_link->isPortOpen());
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->slaveConnected(), 2000);
}

void TestArduinoController::openTimingAndOrder()
{
    // Expected course after opening: DTR attempt at 20 ms, configuration at 80 ms, then PING at
    // 200, 400 and 600 ms. The values lie far enough apart for the order to show on a slow
    // machine.
    BoardIntervals i;
    i.resetPreventionMs = 20;
    i.configDelayMs = 80;
    i.healthIntervalMs = 200;
    QElapsedTimer clock;
    clock.start();
    openLink(i);
    QCOMPARE(m_log->matching("[Arduino] Connected to"),
             QStringList{QStringLiteral("I [Arduino] Connected to \"%1\" @ 9600").arg(m_peer->slavePath())});

    // A pseudo-terminal has no modem lines, so DTR cannot be lowered.
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count("[Arduino] DTR"), 1, 2000);
    // Taken after the wait has noticed the log line, so it can be later than the event but not
    // earlier. That is why the times here are checked against lower bounds only; 18 is the 20 ms
    // delay less ten percent.
    const qint64 dtrAt = clock.elapsed();
    QVERIFY2(dtrAt >= 18, qPrintable(QString::number(dtrAt)));
    QCOMPARE(m_log->matching("[Arduino] DTR"),
             QStringList{"W [Arduino] DTR LOW failed (CH341 quirk) — Arduino may reset once"});
    // The DTR step comes about 60 ms before the configuration, so the board must not have received
    // anything yet.
    QVERIFY(m_peer->lines().isEmpty());

    QTRY_VERIFY_WITH_TIMEOUT(m_peer->count("PING") >= 3, 5000);
    const QStringList lines = m_peer->lines();
    const QVector<qint64> at = m_peer->lineTimes();
    QCOMPARE(lines.mid(0, 5),
             QStringList({"CONFIG:COS_HIGH:1", "CONFIG:PTT_INVERT:0", "PING", "PING", "PING"}));
    // 72 is the 80 ms delay less ten percent. The PING bounds below are 190, 380 and 570 ms for
    // periods of 200 ms.
    QVERIFY2(at[0] >= 72, qPrintable(QString::number(at[0])));
    // Timers may fire a little early; each PING keeps its slot of the period.
    for (int k = 0; k < 3; ++k)
        QVERIFY2(at[2 + k] >= (k + 1) * 190, qPrintable(QString::number(at[2 + k])));
    QVERIFY(at[0] <= at[2]);
    QCOMPARE(m_log->matching("[Arduino] Config sent"),
             QStringList{"I [Arduino] Config sent - COS_HIGH: true PTT_INVERT: false"});
}

void TestArduinoController::openFailure()
{
    const QString missing = QStringLiteral("/nonexistent/ttyUSB9");
    QVERIFY(!m_link->open(missing, 9600, true, false));
    QVERIFY(!m_link->isPortOpen());
    const QStringList warnings = m_log->matching("[Arduino] Failed to open port:");
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(
        warnings[0].startsWith(QStringLiteral("W [Arduino] Failed to open port: \"%1\" — \"").arg(missing)),
        qPrintable(warnings[0]));
    // With no port open flush() reports failure, while on an open port with nothing queued it
    // succeeds, as flushPutsLineOnPort() checks.
    QVERIFY(!m_link->flush(100));
}

void TestArduinoController::cosLines_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QVariantList>("emitted");

    // Both changes must be reported although they arrive together; looking only at the final state
    // would lose the short opening. The line end may be CR LF or LF.
    QTest::newRow("on then off in one read") << QByteArray("COS:1\r\nCOS:0\n") << QVariantList{true, false};
    // A repeated state is signalled again, so receivers must cope with two equal values in a row.
    QTest::newRow("repeated on") << QByteArray("COS:1\nCOS:1\n") << QVariantList{true, true};
    QTest::newRow("repeated off") << QByteArray("COS:0\nCOS:0\n") << QVariantList{false, false};
    // Lower case, trailing words, other messages and an empty line give no signal. Of the six
    // lines only the final COS:0 counts, hence a single false.
    QTest::newRow("case and trailing words")
        << QByteArray("cos:1\nCOS:1 extra\nPONG\nPTT_ON\n\nCOS:0\n") << QVariantList{false};
}

void TestArduinoController::cosLines()
{
    QFETCH(QByteArray, input);
    QFETCH(QVariantList, emitted);
    openLink(quiet());
    QSignalSpy spy(m_link.get(), &ArduinoController::cosChanged);
    // READY serves as an end mark: lines are handled in order, so once it is logged all the input
    // before it has been processed. Being the first READY since the port was opened, it is not
    // taken for a reset and leaves the COS state alone.
    m_peer->sendBytes(input + "ARDUINO:READY\n");
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count("[Arduino] Ready"), 1, 2000);

    QVariantList got;
    for (const QList<QVariant> &args : spy)
        got.append(args.at(0));
    QCOMPARE(got, emitted);
    QCOMPARE(m_link->cosActive(), emitted.last().toBool());
}

void TestArduinoController::unexpectedReset_data()
{
    QTest::addColumn<bool>("cosOpen");
    // The number of entries is also the number of PTT lines expected on the board before the
    // reset.
    QTest::addColumn<QStringList>("pttBefore"); // "1"/"0": setPtt calls before the reset
    QTest::addColumn<QStringList>("afterReset");

    // Matches the polarity that unexpectedReset() opens the link with: COS active low and PTT
    // inverted.
    const QStringList config{"CONFIG:COS_HIGH:0", "CONFIG:PTT_INVERT:1"};
    QTest::newRow("idle") << false << QStringList{} << config;
    QTest::newRow("squelch open") << true << QStringList{} << config;
    // Keying again after a reset is the PTT owner's decision, not the link's.
    QTest::newRow("keyed: no ptt of its own") << false << QStringList{"1"} << config;
    QTest::newRow("keyed with squelch open") << true << QStringList{"1"} << config;
    QTest::newRow("released stays released") << false << QStringList{"1", "0"} << config;
}

void TestArduinoController::unexpectedReset()
{
    QFETCH(bool, cosOpen);
    QFETCH(QStringList, pttBefore);
    QFETCH(QStringList, afterReset);

    openLink(quiet(), false, true);
    // The first READY after opening is the normal start and counts as 1. This is why the one sent
    // later is reported with count 2.
    m_peer->sendReady();
    if (cosOpen)
        m_peer->sendLine("COS:1");
    QTRY_COMPARE_WITH_TIMEOUT(m_log->matching("[Arduino] Ready"), QStringList{"I [Arduino] Ready"}, 2000);
    if (cosOpen)
        QTRY_VERIFY_WITH_TIMEOUT(m_link->cosActive(), 2000);
    for (const QString &p : pttBefore)
        m_link->setPtt(p == "1");
    // Pushes the queued PTT lines out so that they can be counted and cleared here; otherwise they
    // could turn up among the lines after the reset. The exact count also shows that the first
    // READY caused no configuration to be sent.
    QVERIFY(m_link->flush(1000));
    m_peer->readNow();
    QCOMPARE(m_peer->lines().size(), pttBefore.size());
    QVERIFY(m_log->matching("UNEXPECTED").isEmpty());
    m_peer->clearLines();

    QSignalSpy cos(m_link.get(), &ArduinoController::cosChanged);
    QSignalSpy resets(m_link.get(), &ArduinoController::boardReset);
    // Taken from the peer's clock, the same one that stamps the received lines, so the difference
    // below is meaningful.
    const qint64 sentAt = m_peer->elapsedMs();
    m_peer->sendReady();
    QTRY_COMPARE_WITH_TIMEOUT(
        m_log->matching("UNEXPECTED"),
        QStringList{"W [Arduino] UNEXPECTED RESET detected! (count: 2 ) — re-sending config"}, 2000);
    // The squelch is released at once, not with the configuration.
    QCOMPARE(cos.count(), cosOpen ? 1 : 0);
    if (cosOpen)
        QCOMPARE(cos.at(0).at(0).toBool(), false);
    QVERIFY(!m_link->cosActive());
    // The configuration waits 60 ms after READY, so that the restarted board is not written to at
    // once. At this point the board must still have received nothing.
    QVERIFY(m_peer->lines().isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(m_peer->lines().size(), afterReset.size(), 2000);
    QTest::qWait(30); // nothing further may follow
    QCOMPARE(m_peer->lines(), afterReset);
    QCOMPARE(resets.count(), 1); // reported with the configuration, not before
    // 54 is the 60 ms delay less ten percent, allowing for a timer that fires slightly early.
    QVERIFY2(m_peer->lineTimes().first() - sentAt >= 54,
             qPrintable(QString::number(m_peer->lineTimes().first())));

    // Every later READY counts on and re-sends again.
    m_peer->clearLines();
    m_peer->sendReady();
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count("(count: 3 )"), 1, 2000);
    // Two lines again: a reset that was already handled does not stop the next from being
    // answered.
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->lines().size(), afterReset.size(), 2000);
    QCOMPARE(m_peer->lines(), afterReset);
}

void TestArduinoController::polarityInWrittenLines_data()
{
    QTest::addColumn<bool>("cosHigh");
    QTest::addColumn<bool>("pttInvert");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QStringList>("written");
    // Both values change together, so a board opened as active high and plain ends as active low
    // and inverted.
    QTest::addColumn<QStringList>("flippedLines"); // after the web UI inverts both settings

    const QStringList highPlain{"CONFIG:COS_HIGH:1", "CONFIG:PTT_INVERT:0"};
    const QStringList lowPlain{"CONFIG:COS_HIGH:0", "CONFIG:PTT_INVERT:0"};
    const QStringList highInverted{"CONFIG:COS_HIGH:1", "CONFIG:PTT_INVERT:1"};
    const QStringList lowInverted{"CONFIG:COS_HIGH:0", "CONFIG:PTT_INVERT:1"};
    QTest::newRow("active high, plain")
        << true << false << "COS_HIGH: true PTT_INVERT: false" << highPlain << lowInverted;
    QTest::newRow("active low, plain")
        << false << false << "COS_HIGH: false PTT_INVERT: false" << lowPlain << highInverted;
    QTest::newRow("active high, inverted")
        << true << true << "COS_HIGH: true PTT_INVERT: true" << highInverted << lowPlain;
    QTest::newRow("active low, inverted")
        << false << true << "COS_HIGH: false PTT_INVERT: true" << lowInverted << highPlain;
}

void TestArduinoController::polarityInWrittenLines()
{
    QFETCH(bool, cosHigh);
    QFETCH(bool, pttInvert);
    QFETCH(QString, logged);
    QFETCH(QStringList, written);
    QFETCH(QStringList, flippedLines);

    BoardIntervals i = quiet();
    // Short enough for the opening configuration to arrive promptly, while PING stays off and
    // cannot disturb the line counts.
    i.configDelayMs = 10;
    openLink(i, cosHigh, pttInvert);
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->lines().size(), 2, 2000);
    QCOMPARE(m_peer->lines(), written);
    QCOMPARE(m_log->matching("Config sent"), QStringList{"I [Arduino] Config sent - " + logged});

    // The board inverts PTT itself; the daemon always sends the logical state.
    m_link->setPtt(true);
    m_link->setPtt(false);
    // The web UI flips both settings.
    m_link->updateConfig(!cosHigh, !pttInvert);
    // Two configuration lines from opening, two PTT lines and two from the update make six. The
    // comparison skips the first two, which were checked above.
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->lines().size(), 6, 2000);
    QCOMPARE(m_peer->lines().mid(2), QStringList({"PTT:1", "PTT:0"}) + flippedLines);
    const QString flipped = QStringLiteral("COS_HIGH: %1 PTT_INVERT: %2")
                                .arg(!cosHigh ? "true" : "false", !pttInvert ? "true" : "false");
    QCOMPARE(m_log->matching("Config updated"),
             QStringList{"I [Arduino] Config updated via Web UI - " + flipped});

    // A board reset afterwards gets the updated settings.
    m_peer->clearLines();
    // Two are needed. The first READY since opening is the normal start and sends nothing; the
    // second counts as a reset and brings the two configuration lines.
    m_peer->sendReady();
    m_peer->sendReady();
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->lines().size(), 2, 2000);
    QCOMPARE(m_peer->lines(), flippedLines);
}

void TestArduinoController::closedPortWritesNothing()
{
    // Never opened: requests are dropped quietly, config changes only logged.
    QSignalSpy cos(m_link.get(), &ArduinoController::cosChanged);
    m_link->setPtt(true);
    // A request made before any port was opened is not remembered. It differs for a port that was
    // lost and waits to be reopened, see unpluggedBoard().
    QVERIFY(!m_link->pttCommanded());
    QVERIFY(m_log->lines().isEmpty());
    m_link->updateConfig(false, true);
    QCOMPARE(m_log->lines(),
             QStringList{"I [Arduino] Config updated via Web UI - COS_HIGH: false PTT_INVERT: true"});
    m_link->close();
    QVERIFY(!m_link->isPortOpen());

    // Opened and closed again: the release from close() is the last line.
    openLink(quiet());
    m_link->close();
    QVERIFY(!m_link->isPortOpen());
    m_link->setPtt(true);
    m_link->updateConfig(true, true);
    QTRY_VERIFY_WITH_TIMEOUT(!m_peer->slaveConnected(), 2000);
    // The PTT request and the configuration change after close() must not add to this, and neither
    // may the close() on the link that was never opened.
    QCOMPARE(m_peer->lines(), QStringList{"PTT:0"});
    QCOMPARE(cos.count(), 0);
}

void TestArduinoController::closeReleasesPtt()
{
    openLink(quiet());
    m_link->setPtt(true);
    // No event-loop pass between the request and the destruction.
    m_link.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!m_peer->slaveConnected(), 2000);
    // PTT:1 was still queued when the link was destroyed. Both lines have to arrive, in this
    // order, so closing must write out the queue and end with the release.
    QCOMPARE(m_peer->lines(), QStringList({"PTT:1", "PTT:0"}));
}

void TestArduinoController::flushPutsLineOnPort()
{
    openLink(quiet());
    m_link->setPtt(true);
    // Reads the board's side without running the event loop, which would give the port object a
    // chance to write the line by itself.
    m_peer->readNow();
    QVERIFY(m_peer->lines().isEmpty()); // still queued in the port object
    QVERIFY(m_link->flush(1000));
    m_peer->readNow();
    QCOMPARE(m_peer->lines(), QStringList{"PTT:1"});
    // An empty queue counts as success even with no time to wait.
    QVERIFY(m_link->flush(0)); // nothing left
}

void TestArduinoController::unpluggedBoard()
{
    BoardIntervals i = quiet();
    // Makes the link write regularly, so that several PINGs fall due after the port is lost: the
    // 100 ms wait below spans five periods.
    i.healthIntervalMs = 20;
    openLink(i);
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->count("PING") >= 1, 2000);
    m_peer->sendLine("COS:1");
    QTRY_VERIFY_WITH_TIMEOUT(m_link->cosActive(), 2000);
    // From here on the log holds only what follows the loss, so the counts below are exact.
    m_log->clear();

    QSignalSpy cos(m_link.get(), &ArduinoController::cosChanged);
    QSignalSpy portOpen(m_link.get(), &ArduinoController::portOpenChanged);
    // Closing the master side hangs up the slave, which stands in for pulling the plug.
    m_peer->closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!m_link->isPortOpen(), 2000);
    QTest::qWait(100); // PINGs would go into the dead port
    m_link->setPtt(true);
    m_link->updateConfig(false, false);
    QTest::qWait(50);

    // Closed once, with one warning; the open squelch is released first.
    QCOMPARE(cos.count(), 1);
    QCOMPARE(cos.at(0).at(0).toBool(), false);
    QCOMPARE(portOpen.count(), 1);
    QCOMPARE(portOpen.at(0).at(0).toBool(), false);
    // Neither the PINGs falling due nor the requests made after the loss may repeat the warning.
    QCOMPARE(m_log->count("[Arduino] Port lost:"), 1);
    QCOMPARE(m_log->count("[Arduino] Config sent"), 0);
    QVERIFY(m_link->reopenPending());
    QVERIFY(m_link->pttCommanded()); // kept for the reopen
    // A deliberate close also ends the wait for the board's return; otherwise the link could
    // reopen a port the caller has given up.
    m_link->close();
    QVERIFY(!m_link->isPortOpen());
    QVERIFY(!m_link->reopenPending());
}

// What the status file shows as "board_open" and "board_ready".
void TestArduinoController::openAndReadyAreReported()
{
    QSignalSpy open(m_link.get(), &ArduinoController::portOpenChanged);
    QSignalSpy ready(m_link.get(), &ArduinoController::readyChanged);
    QVERIFY(!m_link->open(QStringLiteral("/nonexistent/ttyUSB9"), 9600, true, false));
    // A failed attempt changes nothing from the outside, as the port was closed before and still
    // is.
    QCOMPARE(open.count(), 0);

    openLink(quiet());
    QCOMPARE(open.count(), 1);
    QCOMPARE(open.at(0).at(0).toBool(), true);
    // An open port is not yet a ready board: that takes a READY line from the board itself.
    QVERIFY(!m_link->boardReady());

    m_peer->sendReady();
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 2000);
    QCOMPARE(ready.at(0).at(0).toBool(), true);
    QVERIFY(m_link->boardReady());
    m_peer->sendReady(); // an unexpected reset: still ready, nothing new reported
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count("UNEXPECTED RESET"), 1, 2000);
    QCOMPARE(ready.count(), 1);

    m_link->close();
    // Checked straight after close() with no event loop pass between, so both signals must be
    // emitted before it returns.
    QCOMPARE(ready.count(), 2);
    QCOMPARE(ready.at(1).at(0).toBool(), false);
    QCOMPARE(open.count(), 2);
    QCOMPARE(open.at(1).at(0).toBool(), false);
    QVERIFY(!m_link->boardReady());
}

QTEST_GUILESS_MAIN(TestArduinoController)
#include "test_arduinocontroller.moc"

void TestArduinoController::portIsExclusive()
{
    openLink(quiet());
    const QByteArray path = QFile::encodeName(m_peer->slavePath());
    const int other = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (other < 0) {
        // Without CAP_SYS_ADMIN the terminal's exclusive mode refuses the open itself.
        QCOMPARE(errno, EBUSY);
    } else {
        // Reached when the process may open the terminal despite its exclusive mode. The two
        // protections are then checked separately: the mode through the ioctl and the advisory
        // lock through flock.
        int exclusive = 0;
        QCOMPARE(::ioctl(other, TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 1);
        // A flock lock belongs to the open file, not to the process, so this second open conflicts
        // just as another program's would.
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), -1);
        QCOMPARE(errno, EWOULDBLOCK);
        ::close(other);
    }

    // A program that holds the port keeps the daemon off it.
    m_link->close();
    const int holder = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Must succeed: after close() the link may leave nothing behind that keeps others from opening
    // the port.
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    m_log->clear();
    ArduinoController second;
    // The holder has set only the lock and not the terminal's exclusive mode, so this refusal
    // depends on the link trying the lock itself.
    QVERIFY(!second.open(m_peer->slavePath(), 9600, true, false));
    QVERIFY(!second.isPortOpen());
    QCOMPARE(m_log->matching("in use by another program").size(), 1);
    ::close(holder);
    // The lock goes with the holder's descriptor. The same object is used again, so a refused open
    // must leave it fit for another attempt.
    QVERIFY(second.open(m_peer->slavePath(), 9600, true, false));
}
