/*
 * Routes the ALSA library's reports into the Qt log with repeats thinned out. Once installed, the
 * handler formats each report, looks the finished text up in a table of last logged times, and
 * logs it only if the same text is not already there from the last minute.
 */
#include "audio/alsalog.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHash>

#include <alsa/asoundlib.h>
#include <cstdarg>
#include <cstdio>

namespace {
void onAlsaReport(const char *file, int line, const char *function, int err, const char *fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // Some reports repeat with every period (a plugin copying an empty
    // area); one of each a minute is enough for the journal.
    static QHash<QString, qint64> lastLogged;
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    const QString report = alsaReportText(file, line, function, err, QString::fromLocal8Bit(text));
    const auto it = lastLogged.constFind(report);
    // A suppressed repeat leaves the stored time alone, so a steady one still shows up once a
    // minute.
    if (it != lastLogged.constEnd() && clock.elapsed() - it.value() < 60000)
        return;
    // Bounds the table at 64 texts; after the clearing, a recently logged text may appear again
    // early.
    if (lastLogged.size() >= 64)
        lastLogged.clear();
    lastLogged.insert(report, clock.elapsed());
    qDebug() << "[Audio] ALSA lib" << report;
}
} // namespace

QString alsaReportText(const char *file, int line, const char *function, int err, const QString &message)
{
    QString text = QStringLiteral("%1:%2:(%3) %4")
                       .arg(QString::fromLocal8Bit(file ? file : "?"), QString::number(line),
                            QString::fromLocal8Bit(function ? function : "?"), message);
    if (err != 0)
        text += QStringLiteral(": ") + QString::fromLocal8Bit(snd_strerror(err));
    return text;
}

void installAlsaLogHandler()
{
    snd_lib_error_set_handler(onAlsaReport);
}
