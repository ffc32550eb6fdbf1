#pragma once

// What /proc tells about a running process: resident memory, open
// descriptors and CPU time. Used by the fault tests and the soak driver.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <unistd.h>

struct ProcStats
{
    qint64 rssKb = -1;
    int fds = -1;
    double cpuSeconds = -1.0; // user + system
};

inline ProcStats readProcStats(qint64 pid)
{
    ProcStats s;
    const QString base = QStringLiteral("/proc/%1/").arg(pid);
    QFile status(base + QStringLiteral("status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                s.rssKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    s.fds = QDir(base + QStringLiteral("fd"))
                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                .size();
    QFile stat(base + QStringLiteral("stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Fields after the command name, which is in parentheses and may hold spaces.
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const double tick = double(::sysconf(_SC_CLK_TCK));
        if (f.size() > 12)
            s.cpuSeconds = (f.at(11).toLongLong() + f.at(12).toLongLong()) / tick;
    }
    return s;
}
