/*
 * Keeps the overs in progress and a bounded list of finished ones, and renders both as one JSON
 * document.
 */
#include "history/lastheard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Duration and end reason are left out because they differ between the start and the end of the
// same over.
bool sameOver(const OverRecord &a, const OverRecord &b)
{
    return a.startMs == b.startMs && a.direction == b.direction && a.callsign == b.callsign &&
           a.room == b.room;
}

} // namespace

void LastHeard::started(const OverRecord &record)
{
    m_inProgress.prepend(record);
}

void LastHeard::ended(const OverRecord &record)
{
    for (int i = 0; i < m_inProgress.size(); ++i) {
        if (sameOver(m_inProgress[i], record)) {
            m_inProgress.remove(i);
            break;
        }
    }
    // A record with no match in progress is still listed here.
    m_recent.prepend(record);
    if (m_recent.size() > kRecent)
        m_recent.resize(kRecent);
}

QByteArray LastHeard::json(qint64 nowMs) const
{
    QJsonArray running;
    for (OverRecord r : m_inProgress) {
        // Worked out on a copy; a clock set back gives 0, not a negative duration.
        r.durationMs = qMax<qint64>(0, nowMs - r.startMs);
        running.append(overJson(r));
    }
    QJsonArray recent;
    for (const OverRecord &r : m_recent)
        recent.append(overJson(r));
    return QJsonDocument(
               QJsonObject{{"updated_ms", double(nowMs)}, {"in_progress", running}, {"recent", recent}})
        .toJson(QJsonDocument::Indented);
}
