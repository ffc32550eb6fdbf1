/*
 * Installs a Qt message handler that stores each message with its level letter in a list shared by
 * the process, then passes it to the handler that was there before. Construction empties the list
 * and destruction restores the earlier handler.
 */
#include "tests/support/fakes/logcapture.h"

#include <QMutex>

namespace {
QStringList captured;
QtMessageHandler previous = nullptr;
QMutex mutex;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    // Warnings, critical and fatal messages alike become W.
    const char *level = type == QtDebugMsg ? "D" : type == QtInfoMsg ? "I" : "W";
    {
        QMutexLocker lock(&mutex);
        captured.append(QString::fromLatin1(level) + QLatin1Char(' ') + msg);
    }
    if (previous)
        previous(type, context, msg);
}
} // namespace

LogCapture::LogCapture()
{
    captured.clear();
    previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&mutex);
    return captured;
}

QStringList LogCapture::matching(const QString &text) const
{
    QStringList out;
    for (const QString &l : lines())
        if (l.contains(text))
            out.append(l);
    return out;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}
