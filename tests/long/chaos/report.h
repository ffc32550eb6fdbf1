#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>

#include <deque>

// What the chaos run tells: the recent events (for context), one line per
// violation, the counts by kind and the closing figures.
class Report
{
public:
    Report(quint32 seed, const QElapsedTimer &clock) : m_seed(seed), m_clock(clock) {}

    double seconds() const { return m_clock.elapsed() / 1000.0; }

    // An event or fault of the schedule, kept among the last few for context.
    void event(const QString &kind, const QString &detail = QString());
    void fault(const QString &kind, const QString &detail = QString());
    // A line of its own, printed at once (skipped checks, phases).
    void note(const QString &text) const;
    void violation(const QString &invariant, const QString &text);
    void healed(const QStringList &faults, double recoverySeconds);

    int violations() const { return m_violations; }
    // The closing figures and, last, the summary line.
    void finish(const QStringList &figures) const;

private:
    QString stamp() const;

    quint32 m_seed;
    const QElapsedTimer &m_clock;
    std::deque<QString> m_recent;
    QMap<QString, int> m_events;
    QMap<QString, int> m_faults;
    int m_violations = 0;
    int m_healed = 0;
    double m_slowest = 0.0;
};
