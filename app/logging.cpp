/*
 * Puts a syslog priority in front of each Qt message when standard error is the journal.
 * installLogHandler() compares the device and inode of standard error with JOURNAL_STREAM and
 * installs journalHandler() only on a match. Otherwise Qt's handler stays as it was.
 */
#include "app/logging.h"

#include <QList>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
void journalHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line =
        priorityPrefix(type) + qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    // One write per line, so that lines of different priority never mix.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
    if (type == QtFatalMsg)
        std::abort();
}
} // namespace

QByteArray priorityPrefix(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QByteArrayLiteral("<7>");
    case QtInfoMsg:
        return QByteArrayLiteral("<6>");
    case QtWarningMsg:
        return QByteArrayLiteral("<4>");
    case QtCriticalMsg:
        return QByteArrayLiteral("<3>");
    case QtFatalMsg:
        return QByteArrayLiteral("<2>");
    }
    // Reached only by a value outside the cases above, which is logged as info.
    return QByteArrayLiteral("<6>");
}

bool isJournalStream(const char *journalStream, dev_t device, ino_t inode)
{
    if (!journalStream)
        return false;
    const QList<QByteArray> parts = QByteArray(journalStream).split(':');
    // "8:1234" gives two parts and goes on; "8" or "8:12:34" is refused here.
    if (parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong wantedDevice = parts.at(0).toULongLong(&deviceOk);
    const qulonglong wantedInode = parts.at(1).toULongLong(&inodeOk);
    return deviceOk && inodeOk && wantedDevice == qulonglong(device) && wantedInode == qulonglong(inode);
}

void installLogHandler()
{
    struct stat st;
    // When fstat fails, st holds nothing usable, so it is tested before the comparison reads it.
    if (::fstat(STDERR_FILENO, &st) != 0 ||
        !isJournalStream(std::getenv("JOURNAL_STREAM"), st.st_dev, st.st_ino))
        return;
    qInstallMessageHandler(journalHandler);
}
