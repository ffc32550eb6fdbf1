/*
 * Writes the run's story to two streams and keeps the counts for the closing summary. Standard
 * output gets the notes, violations and final figures, while standard error gets a timed line for
 * events, notes and violations alike. Events also enter a short queue, which a violation quotes to
 * show what led up to it.
 */
#include "tests/long/chaos/report.h"

#include <cstdio>

namespace {

constexpr size_t kRecent = 8;

} // namespace

QString Report::stamp() const
{
    return QString::number(seconds(), 'f', 1) + QStringLiteral(" s");
}

void Report::event(const QString &kind, const QString &detail)
{
    ++m_events[kind];
    std::fprintf(stderr, "%8.3f chaos event: %s %s\n", seconds(), qPrintable(kind), qPrintable(detail));
    m_recent.push_back(stamp() + QLatin1Char(' ') + kind +
                       (detail.isEmpty() ? QString() : QLatin1Char(' ') + detail));
    // The ninth event pushes out the first, so a violation quotes at most eight.
    if (m_recent.size() > kRecent)
        m_recent.pop_front();
}

// Counted twice on purpose of the two tables: by kind among the faults and, with the prefix, among
// the events, so the event total includes faults.
void Report::fault(const QString &kind, const QString &detail)
{
    ++m_faults[kind];
    event(QStringLiteral("fault:") + kind, detail);
}

void Report::note(const QString &text) const
{
    std::printf("chaos: %s\n", qPrintable(text));
    // The interrupt handler ends the process with _exit, which drops buffered output, so lines are
    // flushed as they come.
    std::fflush(stdout);
    std::fprintf(stderr, "%8.3f chaos: %s\n", seconds(), qPrintable(text));
}

void Report::violation(const QString &invariant, const QString &text)
{
    ++m_violations;
    QStringList recent;
    for (const QString &e : m_recent)
        recent << e;
    std::printf("VIOLATION seed %u at %s: [%s] %s; last events: %s\n", m_seed, qPrintable(stamp()),
                qPrintable(invariant), qPrintable(text), qPrintable(recent.join(QStringLiteral(" | "))));
    std::fflush(stdout);
    std::fprintf(stderr, "%8.3f VIOLATION [%s] %s\n", seconds(), qPrintable(invariant), qPrintable(text));
}

void Report::healed(const QStringList &faults, double recoverySeconds)
{
    // Each fault counts, though they share one recovery time.
    m_healed += faults.size();
    m_slowest = std::max(m_slowest, recoverySeconds);
    note(QStringLiteral("healed %1 s after the end of: %2")
             .arg(recoverySeconds, 0, 'f', 1)
             .arg(faults.join(QStringLiteral(", "))));
}

// Prints the violation count as it stands, so checks that may still add one must run first.
void Report::finish(const QStringList &figures) const
{
    auto counts = [](const QMap<QString, int> &m) {
        QStringList parts;
        for (auto it = m.begin(); it != m.end(); ++it)
            parts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        return parts.join(QStringLiteral(", "));
    };
    int events = 0;
    for (int n : m_events)
        events += n;
    std::printf("seed %u, %.0f s\n", m_seed, seconds());
    std::printf("events (%d): %s\n", events, qPrintable(counts(m_events)));
    std::printf("faults: %s\n", qPrintable(counts(m_faults)));
    for (const QString &f : figures)
        std::printf("%s\n", qPrintable(f));
    std::printf("%d violations, %d faults healed, slowest recovery %.1f s\n", m_violations, m_healed,
                m_slowest);
    std::fflush(stdout);
}
