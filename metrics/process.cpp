/*
 * Gathers the process's CPU time, memory, descriptors and start time from Linux's /proc. The
 * parsers and processFigures() work only on what they are passed, while readProcessFigures() does
 * the reading and joins them.
 */
#include "metrics/process.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <sys/resource.h>
#include <unistd.h>

std::optional<ProcStat> parseProcStat(const QByteArray &text)
{
    // The name stands in parentheses and may itself contain spaces or ")", so fields are counted
    // from the last one: "7 (a) b) S" continues at "S".
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After the name: state (field 3) onwards.
    const QList<QByteArray> f = text.mid(close + 1).simplified().split(' ');
    // utime is field 14, rss field 24: indices 11 and 21 here.
    if (f.size() < 22)
        return std::nullopt;
    bool ok[5];
    ProcStat s;
    s.userTicks = f[11].toULongLong(&ok[0]);
    s.systemTicks = f[12].toULongLong(&ok[1]);
    s.startTicks = f[19].toULongLong(&ok[2]);
    s.virtualBytes = f[20].toULongLong(&ok[3]);
    s.residentPages = f[21].toLongLong(&ok[4]);
    // One unreadable number rejects the whole record, so no partly filled figures come out.
    for (bool b : ok)
        if (!b)
            return std::nullopt;
    return s;
}

std::optional<qlonglong> parseBootTime(const QByteArray &procStat)
{
    for (const QByteArray &line : procStat.split('\n')) {
        if (!line.startsWith("btime "))
            continue;
        bool ok = false;
        const qlonglong t = line.mid(6).trimmed().toLongLong(&ok);
        if (ok)
            return t;
    }
    return std::nullopt;
}

ProcessFigures processFigures(const ProcStat &stat, qlonglong bootTime, long ticksPerSecond, long pageSize,
                              int openFds, qlonglong maxFds)
{
    ProcessFigures p;
    const double ticks = ticksPerSecond > 0 ? double(ticksPerSecond) : 100.0;
    // 250 user and 50 system ticks at 100 per second make 3 s.
    p.cpuSeconds = double(stat.userTicks + stat.systemTicks) / ticks;
    p.residentBytes = double(stat.residentPages) * double(pageSize);
    p.virtualBytes = double(stat.virtualBytes);
    p.openFds = openFds;
    p.maxFds = double(maxFds);
    // The start is counted in ticks since boot: boot time 1700000000 and 12345 ticks at 100 per
    // second give 1700000123.45.
    p.startTimeSeconds = double(bootTime) + double(stat.startTicks) / ticks;
    return p;
}

namespace {
QByteArray readProc(const char *path)
{
    // /proc files report a size of 0: read until the end.
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

ProcessFigures readProcessFigures()
{
    const std::optional<ProcStat> stat = parseProcStat(readProc("/proc/self/stat"));
    const std::optional<qlonglong> boot = parseBootTime(readProc("/proc/stat"));
    // QDir::System brings in sockets, pipes and devices, which QDir::Files alone would leave out.
    const int fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
    rlimit limit{};
    const qlonglong maxFds = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? qlonglong(limit.rlim_cur) : 0;
    if (!stat)
        return ProcessFigures{};
    // Without a boot time the start time is merely seconds since boot.
    return processFigures(*stat, boot.value_or(0), sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE), fds, maxFds);
}
