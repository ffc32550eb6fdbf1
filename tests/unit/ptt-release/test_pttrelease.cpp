/*
 * Runs the PTT release routine in-process against a pseudo-terminal board and checks three things
 * together: its return value, its log lines and what reached the board. A configuration file in a
 * temporary directory names the port, so a test writes that file first, then calls the routine,
 * then reads the board. The outcomes fall into three groups: released with 0, nothing to do with 0
 * and silence, or failed with 1 and one logged reason. Two table tests call the parsing and speed
 * helpers directly, without the board.
 */
#include "tests/support/fakes/logcapture.h"
#include "tests/support/peers/boardpeer.h"
#include "tools/ptt-release/pttrelease.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(std::optional<PttReleaseTarget>)

namespace {

// True only when the whole content was accepted. The file is closed as the function returns, so
// the data is on disk before the program under test opens it.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The port goes into the JSON unescaped, so it must hold no quote or backslash; the paths used
// here have none.
QByteArray configFor(const QString &port, int baud = 9600)
{
    return QStringLiteral("{\"serial_port\": \"%1\", \"baudrate\": %2}").arg(port).arg(baud).toUtf8();
}

} // namespace

class TestPttRelease : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void targetFromConfig_data();
    void targetFromConfig();
    void speeds_data();
    void speeds();

    void releasesOnBoard();
    void nothingConfiguredIsQuiet_data();
    void nothingConfiguredIsQuiet();
    void unreadableConfigFails_data();
    void unreadableConfigFails();
    void refusedPorts_data();
    void refusedPorts();

private:
    QString configPath() const { return m_dir->filePath(QStringLiteral("config.json")); }
    // The board's lines after the program ran, without running the event loop.
    QStringList boardLines();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BoardPeer> m_board;
    // -1 means no descriptor is held, which lets cleanup() run even when init() stopped early.
    int m_slaveHold = -1;
};

void TestPttRelease::init()
{
    // Qt Test calls init() before each data row as well, so files and links left in the directory
    // by one row cannot affect the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_board = std::make_unique<BoardPeer>();
    QVERIFY(m_board->open());
    // Held open by the test, so that what the program wrote before it closed
    // the port stays readable on the board's side.
    m_slaveHold = ::open(QFile::encodeName(m_board->slavePath()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(m_slaveHold >= 0);
    // Waits until the board side has noticed the open slave, so the test body starts from a
    // settled connection.
    QTRY_VERIFY(m_board->slaveConnected());
}

void TestPttRelease::cleanup()
{
    if (m_slaveHold >= 0)
        ::close(m_slaveHold);
    // Reset so that a later cleanup() cannot close a descriptor number that has since been given
    // to something else.
    m_slaveHold = -1;
    m_board.reset();
}

QStringList TestPttRelease::boardLines()
{
    // Reads what is already waiting on the master side. This is enough because runPttRelease() has
    // returned by then and the held slave keeps its output readable.
    m_board->readNow();
    return m_board->lines();
}

void TestPttRelease::targetFromConfig_data()
{
    QTest::addColumn<QByteArray>("content");
    // With an empty port the test expects no target at all and never looks at the speed, so the 0
    // in those rows is a filler.
    QTest::addColumn<QString>("port"); // empty: no board
    QTest::addColumn<int>("baud");

    QTest::newRow("port and speed") << configFor(QStringLiteral("/dev/ttyACM0"), 115200)
                                    << QStringLiteral("/dev/ttyACM0") << 115200;
    // The loader fills a missing or null port, as the daemon does.
    QTest::newRow("port missing") << QByteArray("{\"callsign\":\"YB0X\"}") << QStringLiteral("/dev/ttyUSB0")
                                  << 9600;
    QTest::newRow("port null") << QByteArray("{\"serial_port\":null,\"baudrate\":null}")
                               << QStringLiteral("/dev/ttyUSB0") << 9600;
    // An empty string is a deliberate "no board" and gets no default, unlike the missing and null
    // ports above.
    QTest::newRow("port empty") << QByteArray("{\"serial_port\":\"\"}") << QString() << 0;
    QTest::newRow("port a number") << QByteArray("{\"serial_port\":5}") << QString() << 0;
    // A speed of the wrong type falls back to 9600 without losing the port, whereas a port of the
    // wrong type, as in the row above, gives no target.
    QTest::newRow("speed a string") << QByteArray("{\"serial_port\":\"/dev/ttyUSB1\",\"baudrate\":\"19200\"}")
                                    << QStringLiteral("/dev/ttyUSB1") << 9600;
    QTest::newRow("speed not whole") << QByteArray("{\"baudrate\":9600.5}") << QStringLiteral("/dev/ttyUSB0")
                                     << 9600;
    QTest::newRow("white space around")
        << QByteArray("\n  {\"serial_port\":\"/dev/x\"}  \n") << QStringLiteral("/dev/x") << 9600;
    // Without a readable object the daemon has no defaults and opens no board.
    QTest::newRow("empty") << QByteArray() << QString() << 0;
    QTest::newRow("only white space") << QByteArray(" \n\t ") << QString() << 0;
    QTest::newRow("truncated") << QByteArray("{\"serial_port\":\"/dev/ttyUSB0\"") << QString() << 0;
    QTest::newRow("array") << QByteArray("[\"/dev/ttyUSB0\"]") << QString() << 0;
    // The length is given because the first byte is zero and would otherwise leave an empty array,
    // which is a different case.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe{", 4) << QString() << 0;
}

void TestPttRelease::targetFromConfig()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, port);
    QFETCH(int, baud);
    const std::optional<PttReleaseTarget> target = pttReleaseTarget(content);
    if (port.isEmpty()) {
        QVERIFY(!target);
        return;
    }
    // Has to come before the comparisons: QVERIFY leaves the function on failure, so an empty
    // optional is never dereferenced.
    QVERIFY(target);
    QCOMPARE(target->portName, port);
    QCOMPARE(target->baudRate, baud);
}

void TestPttRelease::speeds_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("supported");
    QTest::newRow("9600") << 9600 << true;
    QTest::newRow("115200") << 115200 << true;
    QTest::newRow("1200") << 1200 << true;
    QTest::newRow("0") << 0 << false;
    QTest::newRow("negative") << -9600 << false;
    // Positive, but not one of the fixed speeds termios has a constant for, so a check for values
    // above zero would not be enough.
    QTest::newRow("not a line speed") << 12345 << false;
}

void TestPttRelease::speeds()
{
    QFETCH(int, baud);
    QFETCH(bool, supported);
    QCOMPARE(termiosSpeed(baud).has_value(), supported);
}

void TestPttRelease::releasesOnBoard()
{
    for (const int baud : {9600, 115200}) {
        // Both speeds run against the same board. Without clearing, the second pass would see two
        // PTT:0 lines instead of one; the log capture is likewise created anew in each pass.
        m_board->clearLines();
        QVERIFY(writeFile(configPath(), configFor(m_board->slavePath(), baud)));
        LogCapture log;
        QCOMPARE(runPttRelease(configPath()), 0);
        QCOMPARE(boardLines(), QStringList{QStringLiteral("PTT:0")});
        QCOMPARE(log.count(QStringLiteral("[Arduino] PTT released on")), 1);
    }
}

void TestPttRelease::nothingConfiguredIsQuiet_data()
{
    QTest::addColumn<QByteArray>("content");
    // Tells a missing file from an existing empty one, as the content is empty in both rows.
    QTest::addColumn<bool>("present");
    QTest::newRow("no config file") << QByteArray() << false;
    QTest::newRow("empty config file") << QByteArray() << true;
    QTest::newRow("no serial port") << QByteArray("{\"serial_port\":\"\"}") << true;
    QTest::newRow("invalid JSON") << QByteArray("{serial_port") << true;
}

void TestPttRelease::nothingConfiguredIsQuiet()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, present);
    if (present)
        QVERIFY(writeFile(configPath(), content));
    LogCapture log;
    QCOMPARE(runPttRelease(configPath()), 0);
    // Not even an informational line is allowed: having no board to release is a normal result,
    // not something to report.
    QCOMPARE(log.lines(), QStringList());
    QCOMPARE(boardLines(), QStringList());
}

void TestPttRelease::unreadableConfigFails_data()
{
    QTest::addColumn<QString>("kind");
    // As root, a configuration replaced by a link must not make the program
    // act on some other file: here one that names the board.
    QTest::newRow("symbolic link") << QStringLiteral("symlink");
    QTest::newRow("directory") << QStringLiteral("directory");
    QTest::newRow("fifo") << QStringLiteral("fifo");
    QTest::newRow("second hard link") << QStringLiteral("hardlink");
    QTest::newRow("no read permission") << QStringLiteral("mode000");
}

// Whatever stands where the configuration should be, the program neither
// hangs nor crashes: it reports and ends with a failure.
void TestPttRelease::unreadableConfigFails()
{
    QFETCH(QString, kind);
    const QByteArray path = QFile::encodeName(configPath());
    const QString other = m_dir->filePath(QStringLiteral("other.json"));
    // The other file is a valid configuration for the live board. If the program followed the
    // link, PTT:0 would appear on the board and the last check would fail.
    QVERIFY(writeFile(other, configFor(m_board->slavePath())));
    if (kind == QLatin1String("symlink")) {
        QVERIFY(QFile::link(other, configPath()));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(configPath()));
    } else if (kind == QLatin1String("fifo")) {
        // No one opens the fifo for writing, so an ordinary blocking open for reading would wait
        // forever; the test would then hang rather than fail.
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (kind == QLatin1String("hardlink")) {
        // A hard link is a regular file like any other, so its type gives nothing away. What
        // differs is the link count, here 2 for other.json and config.json together.
        QCOMPARE(::link(QFile::encodeName(other).constData(), path.constData()), 0);
    } else {
        if (::geteuid() == 0)
            QSKIP("root reads a file of mode 000; run as another user to check an unreadable file");
        QVERIFY(writeFile(configPath(), configFor(m_board->slavePath())));
        // The mode is taken away after writing, since the file could not be opened for writing
        // afterwards.
        QCOMPARE(::chmod(path.constData(), 0), 0);
    }
    LogCapture log;
    QCOMPARE(runPttRelease(configPath()), 1);
    QCOMPARE(log.count(QStringLiteral("[Arduino] Cannot read config for PTT release:")), 1);
    QCOMPARE(boardLines(), QStringList());
}

// The port name is the web UI's to edit: whatever it names, only a terminal
// at a speed the board can run gets the line; a plain file is never written.
void TestPttRelease::refusedPorts_data()
{
    QTest::addColumn<QString>("port"); // "<plain>" and "<absent>": files in the test directory
    QTest::addColumn<int>("baud");
    QTest::newRow("plain file") << QStringLiteral("<plain>") << 9600;
    QTest::newRow("not a terminal") << QStringLiteral("/dev/null") << 9600;
    QTest::newRow("no such device") << QStringLiteral("<absent>") << 9600;
    // The empty port is replaced by the board's own path in the test, so the speed is the one
    // thing wrong in this row.
    QTest::newRow("unsupported speed") << QString() << 12345;
}

void TestPttRelease::refusedPorts()
{
    QFETCH(QString, port);
    QFETCH(int, baud);
    const QString plain = m_dir->filePath(QStringLiteral("not-a-port"));
    // Written in every row, not just the one that uses it as the port, so the final comparison
    // holds for all of them.
    QVERIFY(writeFile(plain, "keep"));
    if (port == QLatin1String("<plain>"))
        port = plain;
    else if (port == QLatin1String("<absent>"))
        port = m_dir->filePath(QStringLiteral("ttyUSB9"));
    else if (port.isEmpty())
        port = m_board->slavePath();
    QVERIFY(writeFile(configPath(), configFor(port, baud)));
    LogCapture log;
    QCOMPARE(runPttRelease(configPath()), 1);
    // Distinguishes this failure from an unreadable configuration, which also returns 1 but logs a
    // different message.
    QCOMPARE(log.count(QStringLiteral("[Arduino] PTT release failed:")), 1);
    QCOMPARE(boardLines(), QStringList());
    QFile file(plain);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Unchanged content rules out truncation on open as well as an appended PTT line.
    QCOMPARE(file.readAll(), QByteArray("keep"));
}

QTEST_GUILESS_MAIN(TestPttRelease)
#include "test_pttrelease.moc"
