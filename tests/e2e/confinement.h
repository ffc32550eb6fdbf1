#pragma once

// A program of the daemon's under the shipped unit's confinement, as
// tests/e2e/confine.sh applies it without systemd (root only). The source
// and build trees stay visible where the unit's private /tmp or hidden home
// directories would cover them, so that a test holds wherever the tree was
// checked out. Needs vokar_confined_test() (tests/e2e/confine.cmake).

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace Confinement {

// The system-call settings need the libseccomp helper.
inline bool withSeccomp()
{
    return !QStringLiteral(VOKAR_SECCOMP_EXEC).isEmpty();
}

// Why the confinement cannot be applied here; empty when it can.
inline QString unavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral(
                   "needs root for a mount namespace and the capability bounding set (running as uid %1)")
            .arg(::geteuid());
    for (const char *tool : {"unshare", "setpriv", "systemd-analyze"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")}) !=
        0)
        return QStringLiteral("this system refuses a mount namespace");
    return {};
}

// The arguments of sh that run `program` confined: `root` bound over the
// installation root, the `writable` directories left writable.
inline QStringList command(const QString &program, const QString &root, const QStringList &writable)
{
    QStringList args{QStringLiteral(VOKAR_CONFINE), QStringLiteral(VOKAR_UNIT_FILE), root};
    for (const QString &dir : writable)
        args << QStringLiteral("--writable") << dir;
    args << QStringLiteral("--visible") << QStringLiteral(VOKAR_TEST_SOURCE_DIR)
         << QStringLiteral("--visible") << QStringLiteral(VOKAR_TEST_BINARY_DIR);
    if (withSeccomp())
        args << QStringLiteral("--seccomp") << QStringLiteral(VOKAR_SECCOMP_EXEC);
    return args << QStringLiteral("--") << program;
}

// `env` for a confined program. A sanitized build's leak checker stops the
// world with ptrace, which the system-call filter refuses, as it would under
// systemd: it is left to the unconfined tests.
inline QStringList environment(QStringList env)
{
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    return env << QStringLiteral("ASAN_OPTIONS=") + asan + (asan.isEmpty() ? "" : ":") +
                      QStringLiteral("detect_leaks=0");
}

// Waits until process `pid` runs `program`, so the confinement is in place:
// on a loaded machine setting it up takes a while, which is not the time the
// program has to answer in. False at once when the process ended first.
inline bool waitForExec(qint64 pid, const QString &program, int timeoutMs = 30000)
{
    struct stat want = {};
    if (::stat(QFile::encodeName(program).constData(), &want) != 0)
        return false;
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    QElapsedTimer t;
    t.start();
    do {
        struct stat got = {};
        if (::stat(QFile::encodeName(proc + "exe").constData(), &got) == 0 && got.st_dev == want.st_dev &&
            got.st_ino == want.st_ino)
            return true;
        // "<pid> (<name>) <state> ...": gone, or a zombie.
        QFile status(proc + "stat");
        if (!status.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = status.readAll();
        if (line.mid(line.lastIndexOf(')') + 1).trimmed().startsWith('Z'))
            return false;
        QTest::qWait(20);
    } while (t.elapsed() < timeoutMs);
    return false;
}

} // namespace Confinement
