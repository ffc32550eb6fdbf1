#include "history/schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

bool run(QSqlDatabase &db, const QString &sql, QString *error, QVariant *first = nullptr)
{
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    // An answer without a row gives an invalid QVariant, which reads as 0 or as empty text in the
    // callers.
    if (first)
        *first = q.next() ? q.value(0) : QVariant();
    return true;
}

} // namespace

bool applyWriterPragmas(QSqlDatabase &db, QString *error)
{
    QVariant mode;
    if (!run(db, QStringLiteral("PRAGMA journal_mode=WAL"), error, &mode))
        return false;
    // SQLite answers with the mode now in force, and may keep the old one without raising an
    // error, so the text has to be compared.
    if (mode.toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        if (error)
            *error = QStringLiteral("the file does not take a write-ahead log");
        return false;
    }
    // NORMAL would sync the log only at checkpoints: a power cut could then
    // take overs that had ended minutes before. FULL syncs each commit, and
    // there are only a few an hour.
    return run(db, QStringLiteral("PRAGMA synchronous=FULL"), error) &&
           run(db, QStringLiteral("PRAGMA journal_size_limit=1048576"), error) &&
           run(db, QStringLiteral("PRAGMA foreign_keys=OFF"), error);
}

bool applyHistorySchema(QSqlDatabase &db, QString *error)
{
    QVariant version;
    if (!run(db, QStringLiteral("PRAGMA user_version"), error, &version))
        return false;
    // A new file reports 0 and goes on to the steps; a file at 1 returns here without a write.
    if (version.toInt() >= kHistorySchemaVersion)
        return true;
    // The version comes last and in the same transaction as the tables. It is part of the database
    // file, so a rollback takes it back too, and a half-built file cannot pass the test above next
    // time.
    const QStringList steps = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS overs("
                       "id INTEGER PRIMARY KEY,"
                       "start_ms INTEGER NOT NULL,"
                       "duration_ms INTEGER NOT NULL,"
                       "direction TEXT NOT NULL,"
                       "room TEXT NOT NULL DEFAULT '',"
                       "callsign TEXT NOT NULL DEFAULT '',"
                       "name TEXT NOT NULL DEFAULT '',"
                       "keyed INTEGER NOT NULL DEFAULT 0,"
                       "ended_by TEXT NOT NULL DEFAULT '',"
                       "mode TEXT NOT NULL DEFAULT '',"
                       // The same over enqueued twice is stored once.
                       "UNIQUE(start_ms, direction, callsign, room))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS overs_start ON overs(start_ms)"),
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS overs_callsign ON overs(callsign COLLATE NOCASE, start_ms)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS overs_room ON overs(room, start_ms)"),
        QStringLiteral("PRAGMA user_version=%1").arg(kHistorySchemaVersion),
    };
    if (!db.transaction()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    for (const QString &step : steps) {
        if (!run(db, step, error)) {
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    return true;
}
