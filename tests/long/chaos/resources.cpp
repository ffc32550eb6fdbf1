/*
 * Watches what the daemon process uses and what it logs, and reports growth, leftovers and noise
 * as violations. processStarted clears the figures of one process, sample and healed gather them
 * while it lives, and processEnding settles them into the totals of the run. CPU time reaches the
 * total only in processEnding, so figures has to come after the last process was settled. Log
 * lines are counted apart from this, by the second.
 */
#include "tests/long/chaos/resources.h"

#include "tests/long/chaos/report.h"

#include <QRegularExpression>

namespace {

constexpr qint64 kWarmMs = 5 * 60 * 1000;
// Relative to the 5-minute figure: from 50000 kB, an end at 55000 passes and 55001 is reported.
constexpr double kRssGrowth = 0.10;
constexpr int kRepeatsPerSecond = 5;
// CPU seconds per second of audio; the soak measures well below this.
constexpr double kCpuPerAudioSecond = 0.25;

} // namespace

// Only figures of a single process are reset. The peak memory, CPU total and memory lines carry on
// over restarts, while a new process needs its own descriptor baseline.
void ResourceCheck::processStarted(qint64 pid, qint64 nowMs)
{
    m_pid = pid;
    m_startedMs = nowMs;
    m_rssAt5Min = -1;
    m_lastRss = -1;
    m_fdBaseline.clear();
    m_processCpu = 0.0;
}

void ResourceCheck::sample(const ProcStats &stats, qint64 nowMs)
{
    // A negative value counts as no reading, and the last good figures stay for processEnding.
    if (stats.rssKb < 0)
        return;
    m_lastRss = stats.rssKb;
    m_peakRss = std::max(m_peakRss, stats.rssKb);
    m_processCpu = std::max(m_processCpu, stats.cpuSeconds);
    // Taken once, from the first sample at or after five minutes, when start-up growth should no
    // longer be mixed in.
    if (m_rssAt5Min < 0 && nowMs - m_startedMs >= kWarmMs)
        m_rssAt5Min = stats.rssKb;
}

void ResourceCheck::healed(const QStringList &all)
{
    // The JACK client library keeps the shared memory, semaphores and local
    // sockets of a sound server that ended (the test card's, gone with its
    // server): they belong to the test card, not to a device the daemon
    // holds, and are counted on their own.
    QStringList descriptors;
    int jackShm = 0;
    for (const QString &t : all) {
        if (t.startsWith(QLatin1String("/dev/shm/jack")) || t.startsWith(QLatin1String("local socket:")))
            ++jackShm;
        else
            descriptors << t;
    }
    m_jackShmMost = std::max(m_jackShmMost, jackShm);
    // An empty list must not become the baseline, which uses emptiness to mean not yet taken.
    if (descriptors.isEmpty())
        return;
    // The first healing of each process sets the measure and is not judged itself.
    if (m_fdBaseline.isEmpty()) {
        m_fdBaseline = descriptors;
        return;
    }
    // One more for a file being rewritten at that moment.
    if (descriptors.size() <= m_fdBaseline.size() + 1)
        return;
    // Removes one entry per baseline entry, so duplicates count. Baseline a, a against a, a, a, b
    // leaves a and b as the extra ones.
    QStringList extra = descriptors;
    for (const QString &t : m_fdBaseline)
        extra.removeOne(t);
    m_report.violation(QStringLiteral("4 descriptors"),
                       QStringLiteral("%1 open after healing, baseline %2; more: %3")
                           .arg(descriptors.size())
                           .arg(m_fdBaseline.size())
                           .arg(extra.join(QLatin1Char(' '))));
}

void ResourceCheck::processEnding(qint64 nowMs)
{
    // The pid is zeroed at the end, so a second call cannot add the same CPU time twice.
    if (!m_pid)
        return;
    m_cpuSeconds += m_processCpu;
    const qint64 lived = (nowMs - m_startedMs) / 1000;
    // Without a 5-minute figure there is nothing to compare, so a short-lived process is listed
    // but never judged for memory.
    if (m_rssAt5Min > 0 && m_lastRss > 0) {
        const double growth = double(m_lastRss - m_rssAt5Min) / m_rssAt5Min;
        m_memory << QStringLiteral("pid %1 (%2 s): %3 kB at 5 min, %4 kB at its end (%5 %)")
                        .arg(m_pid)
                        .arg(lived)
                        .arg(m_rssAt5Min)
                        .arg(m_lastRss)
                        .arg(100.0 * growth, 0, 'f', 1);
        if (growth > kRssGrowth)
            m_report.violation(QStringLiteral("4 memory"), m_memory.last());
    } else {
        m_memory << QStringLiteral("pid %1 (%2 s): %3 kB at its end, too short-lived for the 5-minute figure")
                        .arg(m_pid)
                        .arg(lived)
                        .arg(m_lastRss);
    }
    m_pid = 0;
}

void ResourceCheck::logLine(const QString &line, qint64 nowMs)
{
    if (line.contains(QLatin1String("ERROR: AddressSanitizer")) ||
        line.contains(QLatin1String("ERROR: LeakSanitizer")) ||
        line.contains(QLatin1String("runtime error:")))
        m_report.violation(QStringLiteral("5 sanitizer"), line);
    // Debug and info lines may come often (one per frame at most); a
    // warning an operator would read may not.
    if (!line.startsWith(QLatin1String("warning ")) && !line.startsWith(QLatin1String("critical ")))
        return;
    // Counts run per whole second of the clock, not over a sliding window, so a burst across a
    // boundary is split.
    const qint64 second = nowMs / 1000;
    if (second != m_second) {
        m_second = second;
        m_lineCounts.clear();
    }
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    QString key = line;
    // Lines that differ only in numbers count as one: "retry 3 in 200 ms" becomes "retry # in #
    // ms".
    key.replace(digits, QStringLiteral("#"));
    // Only the sixth line within a second can report. After a report at 12 s the same key is quiet
    // until 72 s; the default of -60000 lets the first one through at any time.
    const int n = ++m_lineCounts[key];
    // Once per line a minute at most.
    if (n == kRepeatsPerSecond + 1 && nowMs - m_reportedAt.value(key, -60000) >= 60000) {
        m_reportedAt.insert(key, nowMs);
        m_report.violation(
            QStringLiteral("5 log repetition"),
            QStringLiteral("warning more than %1 times in a second: %2").arg(kRepeatsPerSecond).arg(line));
    }
}

// Each call is a violation, even with exit code 0, so the caller must leave out the ends it
// brought about itself.
void ResourceCheck::unexpectedExit(int code, bool crashed, const QStringList &lastLines)
{
    m_report.violation(QStringLiteral("5 crash"),
                       QStringLiteral("the daemon ended by itself (%1 %2); its last lines: %3")
                           .arg(crashed ? "crashed, signal" : "exit code")
                           .arg(code)
                           .arg(lastLines.join(QStringLiteral(" / "))));
}

// May add a CPU violation, so it has to run before the report prints its closing count.
QStringList ResourceCheck::figures()
{
    QStringList out;
    const double audio = m_audioMs / 1000.0;
    // No audio gives 0 instead of a division by zero. 900 CPU s for 3600 s of audio is 0.25, which
    // still passes.
    const double perAudio = audio > 0 ? m_cpuSeconds / audio : 0.0;
    out << QStringLiteral("cpu: %1 s for %2 s of audio = %3 CPU s per audio second")
               .arg(m_cpuSeconds, 0, 'f', 1)
               .arg(audio, 0, 'f', 0)
               .arg(perAudio, 0, 'f', 3);
    out << QStringLiteral("memory: peak %1 kB; ").arg(m_peakRss) + m_memory.join(QStringLiteral("; "));
    out << QStringLiteral(
               "descriptors: compared with the baseline after every healing; the JACK client library "
               "held at most %1 of the test card's shared memory and local sockets")
               .arg(m_jackShmMost);
    if (perAudio > kCpuPerAudioSecond)
        m_report.violation(QStringLiteral("4 cpu"),
                           QStringLiteral("%1 CPU s per audio second").arg(perAudio));
    return out;
}
