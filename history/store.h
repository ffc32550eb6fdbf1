#pragma once

#include "history/overrecord.h"

#include <QSqlDatabase>
#include <QString>

// The history file on one connection of its own, used from one thread (the
// writer's, or a test's). A file that is no usable database is moved aside
// and a new one created; a directory or disk that refuses pauses the store
// with one warning, and each later write tries again.
class HistoryStore
{
public:
    struct Limits
    {
        int days = 90;        // rows that started longer ago go
        int maxRows = 200000; // and the oldest beyond this many
        int batch = 500;      // rows removed per transaction
        qint64 maxPages = 0;  // bound of the file in pages (0: none); a full disk for tests
    };

    HistoryStore(const QString &path, const QString &connectionName);
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }

    // Opens or creates the file and prunes it; false: paused.
    bool open(qint64 nowMs);
    // One transaction: the row, and one batch of pruning. False: paused (the
    // row is lost, the gateway goes on).
    bool insert(const OverRecord &record, qint64 nowMs);
    // One batch; the number of rows removed, -1 when the file refused.
    int pruneBatch(qint64 nowMs);

    bool isOpen() const { return m_open; }
    bool paused() const { return m_paused; }
    qint64 rowCount() const { return m_rows; }
    // Where a damaged file went at the last open; empty when none did.
    QString movedAside() const { return m_movedAside; }
    const QString &path() const { return m_path; }

private:
    bool openOnce(qint64 nowMs, bool *damaged, QString *error);
    void close();
    void pause(const QString &why);
    void moveAside(qint64 nowMs);

    QString m_path;
    QString m_name;
    Limits m_limits;
    bool m_open = false;
    bool m_paused = false;
    qint64 m_rows = 0;
    QString m_movedAside;
};

// Where a damaged file is moved: "<path>.invalid-<UTC time>".
QString invalidHistoryName(const QString &path, qint64 nowMs);
