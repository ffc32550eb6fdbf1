// The files go wrong: the configuration lock is held by another process
// past the save's wait, the configuration file is invalid at start, the
// exchange directory disappears, the filesystems fill up, links are planted
// where the daemon writes.
#include "tests/support/peers/gatewayfixture.h"

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString configDir()
{
    return DaemonProcess::root() + QStringLiteral("/config");
}

void dropCommand(const QString &name, const QByteArray &json)
{
    // Written under another name and renamed, as the web UI does.
    const QString tmp = DaemonProcess::exchangeDir() + QStringLiteral("/.") + name;
    QFile file(tmp);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
    // Closing writes out Qt's buffer; renamed earlier, the command could be read while still
    // empty.
    file.close();
    // The name must be free, since QFile::rename does not overwrite: a command name can be used
    // again only once its file is gone.
    QVERIFY(QFile::rename(tmp, DaemonProcess::exchangeDir() + QLatin1Char('/') + name));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int savedInt(const char *key)
{
    // -1 stands for an absent or non-numeric key and keeps it apart from a stored 0, a value the
    // tests look for.
    return DaemonProcess::readJson(DaemonProcess::configPath()).value(key).toInt(-1);
}

} // namespace

class TestFaultFiles : public QObject
{
    Q_OBJECT

    GatewayFixture f;
    // Mount points, newest first, so that cleanup() takes them down in the reverse order of
    // mounting.
    QStringList m_mounts;

private slots:
    void cleanup()
    {
        // The daemon goes first, then its directories. MNT_DETACH takes a mount out of the tree
        // even while a file on it is open, where a plain unmount would fail as busy.
        f.stop();
        for (const QString &m : m_mounts)
            ::umount2(QFile::encodeName(m).constData(), MNT_DETACH);
        m_mounts.clear();
    }

    void lockHeldPastTheWait()
    {
        QVERIFY(f.prepare());
        QVERIFY(f.start());
        // O_CREAT covers a lock file that does not exist yet. A flock() lock belongs to the open
        // file, so holding it through this descriptor keeps the daemon's own out.
        const int fd =
            ::open(QFile::encodeName(configDir() + "/config.lock").constData(), O_RDWR | O_CREAT, 0664);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX), 0);
        QElapsedTimer held;
        held.start();
        dropCommand("vokar-cmd-1.json", R"({"action":"set_mic_gain","value":120})");
        dropCommand("vokar-cmd-2.json", R"({"action":"set_tot","value":90})"); // saves
        QVERIFY(f.daemon->waitForLog(QStringLiteral("[Config] Could not acquire lock after 5s"), 8000));
        // The lock is held for at least 6 s in all, past the 5 s of the daemon's wait: if the log
        // line came after 5.2 s, this waits the other 0.8 s, and after 6 s nothing.
        QTest::qWait(int(std::max<qint64>(0, 6000 - held.elapsed())));
        ::flock(fd, LOCK_UN);
        ::close(fd);
        // The file was left alone; the values are kept in memory and go out with the next save.
        QCOMPARE(savedInt("mic_gain"), 100);
        QCOMPARE(savedInt("tot_duration"), 0);
        QVERIFY(f.runsOn());
        // Another setting is changed to cause the next save; once agc_enabled is in the file, the
        // two earlier values must be there with it.
        dropCommand("vokar-cmd-3.json", R"({"action":"set_agc","enabled":true})");
        QTRY_VERIFY_WITH_TIMEOUT(
            DaemonProcess::readJson(DaemonProcess::configPath()).value("agc_enabled").toBool(), 3000);
        QCOMPARE(savedInt("mic_gain"), 120);
        QCOMPARE(savedInt("tot_duration"), 90);
        QVERIFY(GatewayFixture::credentialsKept());
    }

    void invalidConfigurationAtStart()
    {
        QVERIFY(f.prepare());
        // The text breaks off where the password's value should stand, so the parser rejects the
        // whole object, the complete callsign included.
        const QByteArray broken = "{\"callsign\": \"YB1ABC\", \"password\": ";
        {
            QFile file(DaemonProcess::configPath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(broken);
        }
        QVERIFY(f.startDaemon());
        QVERIFY(f.daemon->waitForLog(QStringLiteral("[Config] Invalid JSON in config file"), 3000));
        QVERIFY(f.runsOn());
        QTest::qWait(1000);
        // Nothing is written over the file without a save.
        QCOMPARE(readAll(DaemonProcess::configPath()), broken);
    }

    void exchangeDirectoryRemoved()
    {
        QVERIFY(f.prepare());
        QVERIFY(f.start());
        const LogRate rate = f.logRate([] {
            QVERIFY(QDir(DaemonProcess::exchangeDir()).removeRecursively());
            QTest::qWait(3000);
        });
        reportRate("a removed exchange directory", rate);
        QVERIFY(f.daemon->isRunning());
        // The newest rate.lines entries: with 40 lines logged and 3 counted, mid() starts at index
        // 37.
        for (const QString &line : f.daemon->log().mid(f.daemon->log().size() - rate.lines))
            QVERIFY2(!line.contains(QLatin1String("/tmp")), qPrintable(line));
        QVERIFY(QDir().mkpath(DaemonProcess::exchangeDir()));
        QVERIFY(f.runsOn());
        QVERIFY(GatewayFixture::credentialsKept());
    }

    void fullFilesystems()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        QVERIFY(f.prepare());
        // Read before mounting, because the tmpfs hides the directory's own files; it is written
        // back into the empty one below.
        const QByteArray config = readAll(DaemonProcess::configPath());
        for (const QString &dir : {configDir(), DaemonProcess::exchangeDir()}) {
            QVERIFY(::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=64k") == 0);
            // Noted right after each mount, so cleanup() also undoes the first when the second
            // fails.
            m_mounts.prepend(dir);
        }
        {
            QFile file(DaemonProcess::configPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(config);
        }
        QVERIFY(f.start());
        // The join has stored the room; that file must survive the failed save.
        QTRY_VERIFY_WITH_TIMEOUT(DaemonProcess::readJson(DaemonProcess::configPath()).contains("last_room"),
                                 3000);
        const QByteArray stored = readAll(DaemonProcess::configPath());
        // The command goes in first; then both filesystems are filled up.
        QVERIFY(QFile::copy(DaemonProcess::configPath(), DaemonProcess::exchangeDir() + "/spare"));
        for (const QString &dir : {configDir(), DaemonProcess::exchangeDir()}) {
            QFile filler(dir + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            // write() may only fill Qt's buffer, so flush() is what meets the full filesystem. 64k
            // holds sixteen blocks of 4096 bytes, so the loop ends within that many full rounds.
            while (filler.write(QByteArray(4096, 'f')) > 0 && filler.flush()) {
            }
        }
        // Removing the spare copy frees room for the command in the exchange directory, while the
        // configuration directory stays full and the save has to fail.
        QFile::remove(DaemonProcess::exchangeDir() + "/spare");
        dropCommand("vokar-cmd-1.json", R"({"action":"set_tot","value":120})");
        QVERIFY(f.daemon->waitForLog(QStringLiteral("[Config]"), 3000));
        QTest::qWait(2500);
        QVERIFY(f.daemon->isRunning());
        // The save failed as a whole: the file is the one from before.
        QCOMPARE(readAll(DaemonProcess::configPath()), stored);
        QVERIFY(!QFileInfo::exists(DaemonProcess::configPath() + ".tmp"));
        // Only the exchange directory gets its space back; the filler beside the configuration
        // stays.
        QFile::remove(DaemonProcess::exchangeDir() + "/filler");
        QVERIFY(f.runsOn());
    }

    void plantedLinks()
    {
        QVERIFY(f.prepare());
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QStringList links = {DaemonProcess::exchangeDir() + "/vokar-status.json",
                                   DaemonProcess::exchangeDir() + "/vokar-vu.json",
                                   DaemonProcess::exchangeDir() + "/vokar-rooms.json",
                                   DaemonProcess::exchangeDir() + "/vokar-userlist.json",
                                   configDir() + "/config.json.tmp"};
        QStringList targets;
        for (int i = 0; i < links.size(); ++i) {
            const QString target = outside.path() + QStringLiteral("/target-%1").arg(i);
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
            file.close();
            // A known mode, so that a change of permissions made through the link would show
            // below.
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
            QVERIFY(QFile::link(target, links.at(i)));
            targets << target;
        }
        QVERIFY(f.start());
        // The command causes a save, which brings the link at config.json.tmp into play.
        dropCommand("vokar-cmd-1.json", R"({"action":"set_tot","value":60})");
        QTest::qWait(3000);
        QVERIFY(f.daemon->isRunning());
        for (const QString &target : targets) {
            QCOMPARE(readAll(target), QByteArray("keep me"));
            struct stat st = {};
            QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
            // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
            QCOMPARE(int(st.st_mode & 07777), 0600);
            QCOMPARE(st.st_uid, ::geteuid());
        }
        QVERIFY(GatewayFixture::credentialsKept());
    }
};

QTEST_GUILESS_MAIN(TestFaultFiles)
#include "test_fault_files.moc"
