/*
 * Hashes, checks and stores the panel password. The text from hashPanelPassword goes to disk
 * through writePasswordFile, and readPasswordFile brings it back for verifyPanelPassword. A new
 * file is written in full under a temporary name and only then put in place, so a reader meets the
 * old hash or the new one, never half of one.
 */
#include "panel/password.h"

#include "config/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

std::optional<std::string> hashPanelPassword(const QByteArray &password)
{
    // The resulting text carries its own salt and cost settings, so verifying needs nothing else
    // stored. The call fails when the memory it needs cannot be had.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.constData(), quint64(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    return std::string(hash);
}

bool verifyPanelPassword(const std::string &hash, const QByteArray &password)
{
    // crypto_pwhash_STRBYTES counts the closing zero, so a text of that length or more cannot be a
    // hash from this library.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.constData(), quint64(password.size())) == 0;
}

std::optional<std::string> readPasswordFile(const QString &path)
{
    const std::optional<QByteArray> bytes = readPlainFile(path, 4096);
    if (!bytes)
        return std::nullopt;
    const QByteArray hash = bytes->trimmed();
    // Anything without this prefix counts as no password stored.
    if (!hash.startsWith("$argon2"))
        return std::nullopt;
    return hash.toStdString();
}

bool writePasswordFile(const QString &path, const std::string &hash, bool onlyIfMissing, QString *error)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    QString tmpPath;
    // In the target's own directory, because rename() and link() do not work across file systems.
    const int fd = createTempFile(dir, QStringLiteral(".panel-password-"), 0600, &tmpPath);
    if (fd < 0) {
        *error = QStringLiteral("cannot write in %1: %2").arg(dir, systemErrorText(errno));
        return false;
    }
    const QByteArray bytes = QByteArray::fromStdString(hash) + '\n';
    // The data must reach the disk before the name does, or a power cut could leave an empty
    // password file.
    const bool written = writeFully(fd, bytes) == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    const QByteArray from = QFile::encodeName(tmpPath), to = QFile::encodeName(path);
    // link() refuses an existing name, so two first visits cannot both win.
    const bool placed = written && (onlyIfMissing ? ::link(from.constData(), to.constData()) == 0
                                                  : ::rename(from.constData(), to.constData()) == 0);
    // Kept because unlink() may overwrite errno. After link() the unlink removes the second name;
    // after rename() the temporary name is gone already and the call has nothing to do.
    const int savedErrno = errno;
    ::unlink(from.constData());
    if (!placed) {
        *error = savedErrno == EEXIST
                     ? QStringLiteral("a panel password is set already")
                     : QStringLiteral("cannot write %1: %2").arg(path, systemErrorText(savedErrno));
        return false;
    }
    return true;
}
