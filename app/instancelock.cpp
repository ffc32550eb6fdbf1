/*
 * Takes an exclusive flock on a file and hands the open descriptor to the caller in InstanceLock.
 * The kernel's lock alone decides who owns the file; the pid written into it only tells the loser
 * who holds it. Closing the descriptor gives the lock up.
 */
#include "app/instancelock.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// An empty, unreadable or non-numeric file gives 0; "4711" with its newline is trimmed and gives
// 4711.
qint64 readPid(int fd)
{
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0)
        return 0;
    bool ok = false;
    const qint64 pid = QByteArray(buf, int(n)).trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

} // namespace

QString instanceLockPath()
{
    return runtimeDir() + QStringLiteral("/vokar-appliance.lock");
}

InstanceLock takeInstanceLock(const QString &path)
{
    InstanceLock lock;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    // No O_TRUNC here: the file may belong to a running holder, whose pid must survive this open.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        lock.error = QString::fromLocal8Bit(std::strerror(errno));
        return lock;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since readPid() and close() may overwrite errno.
        const int err = errno;
        if (err == EWOULDBLOCK) {
            lock.result = InstanceLock::Held;
            lock.holderPid = readPid(fd);
        } else {
            lock.error = QString::fromLocal8Bit(std::strerror(err));
        }
        ::close(fd);
        return lock;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
        // Locked all the same; only the second instance's message lacks the pid.
    }
    lock.result = InstanceLock::Acquired;
    lock.fd = fd;
    return lock;
}

void releaseInstanceLock(InstanceLock &lock)
{
    if (lock.fd >= 0)
        ::close(lock.fd);
    lock.fd = -1;
    lock.result = InstanceLock::Failed;
}
