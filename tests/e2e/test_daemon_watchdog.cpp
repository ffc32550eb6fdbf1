// The real daemon under a stand-in service manager: NOTIFY_SOCKET names a
// datagram socket of the test, which records what the daemon tells it.
#include "tests/support/peers/daemonprocess.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct Message
{
    QByteArray text;
    qint64 atMs;
};

// The service manager's end of the notification socket.
class NotifySocket
{
public:
    bool open(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        if (m_fd < 0 || size_t(native.size()) >= sizeof addr.sun_path)
            return false;
        memcpy(addr.sun_path, native.constData(), size_t(native.size()));
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return false;
        m_clock.start();
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            char buf[4096];
            ssize_t n;
            while ((n = ::recv(m_fd, buf, sizeof buf, 0)) > 0)
                for (const QByteArray &line : QByteArray(buf, int(n)).split('\n'))
                    if (!line.isEmpty())
                        messages.append({line, m_clock.elapsed()});
        });
        return true;
    }
    ~NotifySocket()
    {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int count(const QByteArray &text) const
    {
        return int(std::count_if(messages.begin(), messages.end(),
                                 [&](const Message &m) { return m.text == text; }));
    }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

    QVector<Message> messages;

private:
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QElapsedTimer m_clock;
};

} // namespace

class TestDaemonWatchdog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No server, no board: only start-up and the loop matter here.
        QVERIFY(DaemonProcess::prepareRoot(
            QJsonObject{{"server_address", ""}, {"serial_port", ""}, {"audio_input", "vokar_test"}}));
    }

    void readyAndPings_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<bool>("pings");
        QTest::newRow("watchdog of 2 s") << QStringList{"WATCHDOG_USEC=2000000"} << true;
        QTest::newRow("watchdog meant for another process")
            << QStringList{"WATCHDOG_USEC=2000000", "WATCHDOG_PID=1"} << false;
        QTest::newRow("no watchdog") << QStringList{} << false;
    }

    // READY=1 once start-up is done, then WATCHDOG=1 at least every half
    // period while the loop runs, and nothing once it hangs.
    void readyAndPings()
    {
        QFETCH(QStringList, env);
        QFETCH(bool, pings);
        const qint64 halfPeriodMs = 1000;
        const int hangAfterMs = 2500;

        QTemporaryDir dir;
        NotifySocket manager;
        QVERIFY(manager.open(dir.filePath("notify")));
        DaemonProcess daemon;
        QVERIFY(
            daemon.start(env + QStringList{"NOTIFY_SOCKET=" + dir.filePath("notify"),
                                           "VOKAR_TEST_HANG_LOOP_AFTER_MS=" + QString::number(hangAfterMs)}));
        QTRY_VERIFY_WITH_TIMEOUT(!manager.messages.isEmpty(), 5000);
        QCOMPARE(manager.messages.first().text, QByteArray("READY=1"));
        QVERIFY(daemon.waitForLog("[Appliance] Vokar Dravel Appliance berjalan", 2000));
        const qint64 readyAt = manager.messages.first().atMs;

        if (!pings) {
            QTest::qWait(int(2 * halfPeriodMs));
            QCOMPARE(manager.messages.size(), 1);
            return;
        }
        // Past the hang, and one half period more for a ping on its way.
        QTest::qWait(int(readyAt + hangAfterMs + halfPeriodMs - manager.elapsedMs()));
        const int beforeHang = manager.messages.size();
        QCOMPARE(manager.count("READY=1"), 1);
        qint64 last = readyAt;
        for (const Message &m : manager.messages.mid(1)) {
            QCOMPARE(m.text, QByteArray("WATCHDOG=1"));
            QVERIFY2(m.atMs - last <= halfPeriodMs, qPrintable(QString::number(m.atMs - last)));
            last = m.atMs;
        }
        QVERIFY(manager.count("WATCHDOG=1") >= hangAfterMs / halfPeriodMs);

        // A whole watchdog period without a ping: the manager would kill it.
        QTest::qWait(int(2 * halfPeriodMs));
        QCOMPARE(manager.messages.size(), beforeHang);
        QVERIFY(daemon.isRunning());
        daemon.kill();
    }
};

QTEST_GUILESS_MAIN(TestDaemonWatchdog)
#include "test_daemon_watchdog.moc"
