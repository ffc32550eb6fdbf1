/*
 * Takes a request file by checking its path, reading it and unlinking it before the caller sees
 * the content. Outcomes that use up the file go through dispose, which remembers in m_undeletable
 * what it could not delete; later calls answer Seen until the inode or modification time changes.
 * System failures before that point leave the file in place for another try.
 */
#include "exchange/requestfile.h"

#include "config/safefile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
TakenRequest result(TakenRequest::Status status, const QString &error = QString())
{
    TakenRequest r;
    r.status = status;
    r.error = error;
    return r;
}

TakenRequest systemFailure()
{
    return result(TakenRequest::Unreadable, systemErrorText(errno));
}
} // namespace

RequestFileTaker::Identity RequestFileTaker::identityOf(const struct stat &st)
{
    // Seconds and nanoseconds are joined into one number: 5 s and 7 ns give 5000000007.
    return Identity{st.st_ino, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

TakenRequest RequestFileTaker::dispose(const QString &path, const Identity &identity, TakenRequest r)
{
    // ENOENT counts as success, since the file is gone either way.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        r.undeletable = true;
        m_undeletable.insert(path, identity);
    }
    return r;
}

TakenRequest RequestFileTaker::take(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return systemFailure();
        // The name is free again, so a file that appears here later must not be matched against
        // the old entry.
        m_undeletable.remove(path);
        return result(TakenRequest::Missing);
    }
    if (S_ISDIR(st.st_mode))
        return result(TakenRequest::Missing);
    if (isUnchangedUndeletable(path, identityOf(st)))
        return result(TakenRequest::Seen);
    // A socket cannot even be opened; it would stay and be retried forever.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return dispose(path, identityOf(st), result(TakenRequest::Refused));

    // O_NOFOLLOW makes a symlink fail with ELOOP, and O_NONBLOCK keeps the open from hanging on a
    // FIFO put there after the lstat.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            return dispose(path, identityOf(st), result(TakenRequest::Refused));
        return systemFailure();
    }
    // The type is checked on the descriptor: the entry may have been replaced
    // since the lstat above.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return dispose(path, identityOf(st), result(TakenRequest::Refused));
    }
    const Identity identity = identityOf(st);
    if (st.st_size > kMaxRequestFileSize) {
        ::close(fd);
        return dispose(path, identity, result(TakenRequest::TooLarge));
    }

    // One byte past the limit is asked for, so that a file that grew since
    // the fstat is caught as well.
    QByteArray content;
    if (!readUpTo(fd, kMaxRequestFileSize, &content)) {
        // Built before the close, which could overwrite errno.
        const TakenRequest failure = systemFailure();
        ::close(fd);
        return failure;
    }
    ::close(fd);
    if (content.size() > kMaxRequestFileSize)
        return dispose(path, identity, result(TakenRequest::TooLarge));

    TakenRequest taken = result(TakenRequest::Taken);
    taken.content = content;
    return dispose(path, identity, taken);
}

bool RequestFileTaker::isUnchangedUndeletable(const QString &path, const Identity &identity)
{
    const auto seen = m_undeletable.constFind(path);
    if (seen == m_undeletable.constEnd())
        return false;
    if (seen.value() == identity)
        return true;
    // Same path but a different file or new content: the entry is dropped and the caller goes on
    // to take it.
    m_undeletable.erase(seen);
    return false;
}

void RequestFileTaker::forgetAllBut(const QStringList &paths)
{
    // erase returns the next iterator, so the loop advances by itself only past entries it keeps.
    for (auto it = m_undeletable.begin(); it != m_undeletable.end();) {
        if (paths.contains(it.key()))
            ++it;
        else
            it = m_undeletable.erase(it);
    }
}
