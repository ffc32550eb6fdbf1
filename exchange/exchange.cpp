#include "exchange/exchange.h"

#include "config/safefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

void writeExchangeFile(const QString &path, const QByteArray &bytes)
{
    QString tmpPath;
    const int fd = createTempFile(QFileInfo(path).path(), QLatin1String(kExchangeTempPrefix), 0664, &tmpPath);
    if (fd < 0)
        return;
    const bool written = writeFully(fd, bytes) == bytes.size();
    if (written) {
        ::fchmod(fd, 0664);
        chownToWebGroup(fd);
    }
    const bool closed = ::close(fd) == 0;
    const QByteArray nativeTmp = QFile::encodeName(tmpPath);
    if (!written || !closed || ::rename(nativeTmp.constData(), QFile::encodeName(path).constData()) != 0)
        ::unlink(nativeTmp.constData());
}

void removeStaleExchangeTemps(const QString &dir, qint64 maxAgeMs)
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const QStringList names =
        QDir(dir).entryList({QLatin1String(kExchangeTempPrefix) + QLatin1Char('*')},
                            QDir::AllEntries | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString &name : names) {
        const QByteArray native = QFile::encodeName(dir + QLatin1Char('/') + name);
        struct stat st;
        if (::lstat(native.constData(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        const qint64 mtimeMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        // A younger one may still be on its way to its rename.
        if (nowMs - mtimeMs > maxAgeMs)
            ::unlink(native.constData());
    }
}
