#pragma once

#include <QByteArray>

#include <optional>

// The standard process_ figures of a Prometheus client, read from /proc.
struct ProcessFigures
{
    double cpuSeconds = 0;
    double residentBytes = 0;
    double virtualBytes = 0;
    double openFds = 0;
    double maxFds = 0;
    double startTimeSeconds = 0; // since the epoch
};

// The fields of /proc/<pid>/stat that the figures need, in clock ticks and pages.
struct ProcStat
{
    qulonglong userTicks = 0;
    qulonglong systemTicks = 0;
    qulonglong startTicks = 0; // since boot
    qulonglong virtualBytes = 0;
    qlonglong residentPages = 0;
};

// The command name may hold spaces and parentheses: fields count from the last ')'.
std::optional<ProcStat> parseProcStat(const QByteArray &text);
// "btime" of /proc/stat: the boot time in seconds since the epoch.
std::optional<qlonglong> parseBootTime(const QByteArray &procStat);

ProcessFigures processFigures(const ProcStat &stat, qlonglong bootTime, long ticksPerSecond, long pageSize,
                              int openFds, qlonglong maxFds);
// The running process's own figures; zeros where /proc does not answer.
ProcessFigures readProcessFigures();
