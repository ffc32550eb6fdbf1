/*
 * Writes a temporary file and renames it into place. On failure it returns false with a message in
 * *error, which must point to a string, and an earlier file of that name stays untouched.
 */
#include "panel/dropfile.h"

#include "config/safefile.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>

bool dropFile(const QString &dir, const QString &name, const QByteArray &bytes, mode_t mode, QString *error)
{
    QString tmpPath;
    const int fd = createTempFile(dir, QLatin1String(panelTempPrefix), mode, &tmpPath);
    if (fd < 0) {
        *error = QStringLiteral("cannot create a file in %1: %2").arg(dir, systemErrorText(errno));
        return false;
    }
    const bool written = writeFully(fd, bytes) == bytes.size();
    ::close(fd);
    const QByteArray from = QFile::encodeName(tmpPath);
    // A short write skips the rename, so a truncated file never gets the final name.
    if (!written ||
        ::rename(from.constData(), QFile::encodeName(dir + QLatin1Char('/') + name).constData()) != 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(name, systemErrorText(errno));
        ::unlink(from.constData());
        return false;
    }
    return true;
}
