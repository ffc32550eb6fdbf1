#include "webui/exchange.h"

#include "config/safefile.h"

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
