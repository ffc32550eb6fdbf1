#include "config/safefile.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

bool isPlainSingleLink(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    // fstat succeeded here, so errno must be set by hand for the caller to learn the reason.
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    if (st.st_nlink != 1) {
        errno = EMLINK;
        return false;
    }
    return true;
}

int closeKeepingErrno(int fd)
{
    // close() may overwrite errno, which still holds the reason for the rejection.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}
} // namespace

// Looked up until found, then kept: the exchange files are rewritten
// several times a second, and each lookup reads the group database.
std::optional<gid_t> webGroupId()
{
    static std::optional<gid_t> known;
    if (known)
        return known;
    struct group entry;
    struct group *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrnam_r("www-data", &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    known = found->gr_gid;
    return known;
}

int openPlainFile(const QString &path, int flags, mode_t mode)
{
    const int fd = ::open(nativePath(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    if (!isPlainSingleLink(fd))
        return closeKeepingErrno(fd);
    return fd;
}

bool readUpTo(int fd, qint64 limit, QByteArray *bytes)
{
    bytes->clear();
    char chunk[8192];
    while (bytes->size() <= limit) {
        // Never more than one byte past the limit: enough to tell "too large".
        const qint64 want = std::min<qint64>(qint64(sizeof chunk), limit + 1 - bytes->size());
        const ssize_t n = ::read(fd, chunk, size_t(want));
        if (n > 0)
            bytes->append(chunk, int(n));
        else if (n == 0)
            return true;
        else if (errno != EINTR)
            return false;
    }
    return true;
}

std::optional<QByteArray> readPlainFile(const QString &path, qint64 maxBytes)
{
    const int fd = openPlainFile(path, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    const bool ok = readUpTo(fd, maxBytes, &bytes);
    ::close(fd);
    // Far beyond any file of ours: a planted one, not worth the memory.
    if (!ok || bytes.size() > maxBytes)
        return std::nullopt;
    return bytes;
}

int createTempFile(const QString &dir, const QString &prefix, mode_t mode, QString *path)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = dir + QLatin1Char('/') + prefix;
        // sizeof counts the closing NUL, so one is subtracted to leave 62 characters to draw from.
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
        const int fd =
            ::open(nativePath(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (path)
                *path = name;
            return fd;
        }
        // Only a name already taken is worth another try; a missing directory, for example, would
        // fail the same way each time.
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

int createFreshFile(const QString &path, mode_t mode)
{
    const QByteArray native = nativePath(path);
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        return -1;
    // If another entry appears after the unlink, O_EXCL makes this fail with EEXIST instead of
    // opening that entry.
    return ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

qint64 writeFully(int fd, const QByteArray &bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        written += n;
    }
    // A result below bytes.size() means the write failed part way.
    return written;
}

ChownResult chownToWebGroup(int fd)
{
    const std::optional<gid_t> group = webGroupId();
    if (!group)
        return ChownResult::NoGroup;
    // A missing group is reported apart from a refused change, and in that case the owner stays as
    // it was.
    return ::fchown(fd, 0, *group) == 0 ? ChownResult::Done : ChownResult::Failed;
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
