#pragma once

#include "tests/support/peers/procstats.h"

#include <QHash>
#include <QString>
#include <QStringList>

class Report;

// Invariants 4 and 5: memory, descriptors and CPU stay flat; no crash, no
// sanitizer report, no line repeated many times a second.
class ResourceCheck
{
public:
    explicit ResourceCheck(Report &report) : m_report(report) {}

    // A new daemon process was started at this time.
    void processStarted(qint64 pid, qint64 nowMs);
    // Once a second while it runs.
    void sample(const ProcStats &stats, qint64 nowMs);
    // The gateway is whole again: the descriptors must be back at the
    // process's baseline (the first whole state sets it).
    void healed(const QStringList &descriptors);
    // The process is about to end, or the run is over.
    void processEnding(qint64 nowMs);
    void logLine(const QString &line, qint64 nowMs);
    void unexpectedExit(int code, bool crashed, const QStringList &lastLines);
    void addAudioMs(qint64 ms) { m_audioMs += ms; }

    // The closing figures; checks the CPU bound.
    QStringList figures();

private:
    Report &m_report;
    qint64 m_pid = 0;
    qint64 m_startedMs = 0;
    qint64 m_rssAt5Min = -1;
    qint64 m_lastRss = -1;
    QStringList m_fdBaseline; // empty until the first whole state
    int m_jackShmMost = 0;    // the test card's client library's own, at most
    double m_cpuSeconds = 0.0;
    double m_processCpu = 0.0;
    qint64 m_audioMs = 0;
    qint64 m_peakRss = 0;
    QStringList m_memory;
    // Repetition: lines of the current second, by their text with digits masked.
    qint64 m_second = -1;
    QHash<QString, int> m_lineCounts;
    QHash<QString, qint64> m_reportedAt;
};
