#pragma once

#include "history/overrecord.h"

#include <QByteArray>
#include <QVector>

// The content of the live exchange file: the overs in progress (with the
// duration so far) and the last ones that ended, newest first.
class LastHeard
{
public:
    static constexpr int kRecent = 20;

    void started(const OverRecord &record);
    // Also removes it from the overs in progress.
    void ended(const OverRecord &record);
    QByteArray json(qint64 nowMs) const;

    const QVector<OverRecord> &inProgress() const { return m_inProgress; }
    const QVector<OverRecord> &recent() const { return m_recent; }

private:
    QVector<OverRecord> m_inProgress;
    QVector<OverRecord> m_recent;
};
