// The production daemon and its stop hook under the shipped unit's
// confinement (as tests/e2e/confine.sh applies it without systemd),
// among the peers: the web UI's files are owned by www-data, and the daemon
// still reads them, serves the room and the radio, saves its configuration
// and hands its files to the web UI's group.
#include "tests/e2e/confinement.h"
#include "tests/support/peers/gatewayfixture.h"

#include <QProcess>
#include <QTemporaryFile>

#include <cerrno>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Owner
{
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

Owner ownerOf(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {uid_t(-1), gid_t(-1), 0};
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

bool setOwner(const QString &path, uid_t uid, gid_t gid, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    return ::chown(p.constData(), uid, gid) == 0 && ::chmod(p.constData(), mode) == 0;
}

// 0 when `path` takes writes, else why not.
int writable(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0 ? 0 : errno;
}

QString procStatus(qint64 pid, const QString &key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key.toLatin1() + ':'))
            return QString::fromLatin1(line.mid(key.size() + 1)).trimmed();
    return {};
}

QStringList confinedEnv()
{
    return Confinement::environment({QStringLiteral("VOKAR_ALSA_DIR=") + alsaDir()});
}

QStringList confined(const QString &program)
{
    return Confinement::command(program, DaemonProcess::root(), {alsaDir()});
}

} // namespace

class TestConfined : public QObject
{
    Q_OBJECT

    GatewayFixture f;
    uid_t webUser = 0;
    gid_t webGroup = 0;

private slots:
    void initTestCase()
    {
        const QString unavailable = Confinement::unavailable();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        const passwd *user = ::getpwnam("www-data");
        const group *grp = ::getgrnam("www-data");
        if (!user || !grp)
            QSKIP("user or group www-data does not exist here");
        if (!Confinement::withSeccomp())
            qInfo("libseccomp not found at build time: the unit's system-call settings are not applied");
        webUser = user->pw_uid;
        webGroup = grp->gr_gid;
    }

    void cleanup() { f.stop(); }

    // The device identity includes the hardware address, which Qt reads over
    // netlink: the confined daemon computes the same one as the free one.
    void sameDeviceIdentity()
    {
        QString ids[2];
        for (int confine = 0; confine < 2; ++confine) {
            QVERIFY(f.prepare({{"hwid", ""}}));
            f.daemon = std::make_unique<DaemonProcess>();
            if (confine)
                f.daemon->setCommand(QStringLiteral("sh"), confined(QStringLiteral(VOKAR_DAEMON)));
            QVERIFY(f.daemon->start(confine ? confinedEnv() : QStringList{"VOKAR_ALSA_DIR=" + alsaDir()}));
            QVERIFY(!confine || Confinement::waitForExec(f.daemon->pid(), QStringLiteral(VOKAR_DAEMON)));
            QTRY_VERIFY_WITH_TIMEOUT(
                !(ids[confine] =
                      DaemonProcess::readJson(DaemonProcess::configPath()).value("hwid").toString())
                     .isEmpty(),
                8000);
            f.stop();
        }
        QCOMPARE(ids[1], ids[0]);
    }

    void servesUnderTheUnit()
    {
        QVERIFY(f.prepare());
        // The installed layout, and files the web UI wrote, the lock with a
        // mode of its own.
        const QString root = DaemonProcess::root();
        const QString lock = root + "/config/config.lock";
        QFile lockFile(lock);
        QVERIFY(lockFile.open(QIODevice::WriteOnly));
        lockFile.close();
        QVERIFY(setOwner(root + "/config", 0, webGroup, 02770));
        QVERIFY(setOwner(root + "/tmp", 0, webGroup, 03770));
        QVERIFY(setOwner(DaemonProcess::configPath(), webUser, webGroup, 0660));
        QVERIFY(setOwner(lock, webUser, webGroup, 0600));

        f.daemon = std::make_unique<DaemonProcess>();
        f.daemon->setCommand(QStringLiteral("sh"), confined(QStringLiteral(VOKAR_DAEMON)));
        QVERIFY(f.daemon->start(confinedEnv()));
        QVERIFY(Confinement::waitForExec(f.daemon->pid(), QStringLiteral(VOKAR_DAEMON)));
        // Logged in with the web UI's configuration, joined, board set up.
        QVERIFY(f.waitForGateway());

        // It runs under the unit's bounding set (chown, dac_override, fowner).
        QCOMPARE(procStatus(f.daemon->pid(), "CapBnd"), QString("000000000000000b"));
        QCOMPARE(procStatus(f.daemon->pid(), "CapEff"), QString("000000000000000b"));
        QCOMPARE(procStatus(f.daemon->pid(), "NoNewPrivs"), QString("1"));
        if (Confinement::withSeccomp())
            QVERIFY(procStatus(f.daemon->pid(), "Seccomp_filters").toInt() > 0);
        // Its view of the files, through its own root: the host's /tmp is
        // not its /tmp, the system and the tree it runs from are read-only,
        // wherever that tree lies, and only its own directories take writes.
        const QString seen = QStringLiteral("/proc/%1/root").arg(f.daemon->pid());
        QTemporaryFile hostTmp(QStringLiteral("/tmp/vokar-confined-XXXXXX"));
        QVERIFY(hostTmp.open());
        QVERIFY(!QFileInfo::exists(seen + hostTmp.fileName()));
        QCOMPARE(writable(seen + "/usr/lib"), EROFS);
        QCOMPARE(writable(seen + QStringLiteral(VOKAR_DAEMON)), EROFS);
        QCOMPARE(writable(seen + QStringLiteral(VOKAR_TEST_SOURCE_DIR)), EROFS);
        QCOMPARE(writable(seen + "/opt/vokar-appliance/config"), 0);
        QCOMPARE(writable(seen + "/opt/vokar-appliance/tmp"), 0);
        QCOMPARE(writable(seen + "/run/vokar-appliance"), 0);
        QCOMPARE(writable(seen + "/opt/vokar-appliance/sounds"), EROFS);

        // The radio keys for the room and the squelch opens a transmission.
        QVERIFY(f.keyAndTransmit());

        // The join was saved: the configuration and its lock belong to the
        // web UI's group again.
        QTRY_COMPARE_WITH_TIMEOUT(
            DaemonProcess::readJson(DaemonProcess::configPath()).value("last_room").toString(),
            QString("Lobby"), 5000);
        const Owner config = ownerOf(DaemonProcess::configPath());
        QCOMPARE(config.uid, uid_t(0));
        QCOMPARE(config.gid, webGroup);
        QCOMPARE(config.mode, mode_t(0660));
        const Owner lockOwner = ownerOf(lock);
        QCOMPARE(lockOwner.uid, uid_t(0));
        QCOMPARE(lockOwner.gid, webGroup);
        QCOMPARE(lockOwner.mode, mode_t(0664));
        QCOMPARE(ownerOf(root + "/tmp/vokar-status.json").gid, webGroup);
        QVERIFY(GatewayFixture::credentialsKept());

        // An orderly stop releases PTT; so does the stop hook after it.
        f.board->clearLines();
        QCOMPARE(f.daemon->terminate(), 0);
        QVERIFY(f.board->waitForLine("PTT:0", 3000));
        f.board->clearLines();
        // The daemon's exclusive open (TIOCEXCL) ends with the last close of a
        // real serial port; a pty keeps it while its master is open, so the
        // test clears it as that last close would (the hook has no
        // CAP_SYS_ADMIN to open past it). Held open, the slave keeps the
        // board reading while the hook opens and closes it.
        const int slave = ::open(QFile::encodeName(f.board->slavePath()).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        QCOMPARE(::ioctl(slave, TIOCNXCL), 0);
        QTRY_VERIFY(f.board->slaveConnected());
        QProcess hook;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &kv : confinedEnv())
            env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        hook.setProcessEnvironment(env);
        hook.setProcessChannelMode(QProcess::MergedChannels);
        hook.start(QStringLiteral("sh"), confined(QStringLiteral(VOKAR_PTT_RELEASE)));
        QVERIFY(hook.waitForStarted(5000));
        // After the confinement's set-up, which a loaded machine slows down.
        const bool released = f.board->waitForLine("PTT:0", 20000);
        // The board keeps reading while the hook finishes.
        QTRY_VERIFY_WITH_TIMEOUT(hook.state() == QProcess::NotRunning, 5000);
        const QByteArray said = hook.readAll();
        ::close(slave);
        QVERIFY2(released, (said + f.board->lines().join(QLatin1Char('|')).toUtf8()).constData());
        QVERIFY2(hook.exitCode() == 0, said.constData());
    }
};

QTEST_GUILESS_MAIN(TestConfined)
#include "test_confined.moc"
