/*
 * Keeps the overs in a SQLite file and holds that file within its age and row limits. Opening
 * checks the file, replaces it once if it is damaged, counts its rows and prunes it; inserting
 * opens the store first when it is closed, then writes one row and prunes one batch in a single
 * transaction. Errors that stop the work end in a pause, which closes the connection, so the next
 * insert starts again from opening.
 */
#include "history/store.h"

#include "history/schema.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// SQLite's primary result codes as the driver reports them.
// A null text would bind as NULL, which the NOT NULL columns refuse.
QString text(const QString &s)
{
    // INSERT OR IGNORE skips a row that breaks NOT NULL without reporting an error, so a NULL here
    // would lose the over silently.
    return s.isNull() ? QStringLiteral("") : s;
}

bool isDamage(const QSqlError &e)
{
    const QString code = e.nativeErrorCode();
    return code == QLatin1String("26") /* not a database */ || code == QLatin1String("11") /* corrupt */;
}

QSqlDatabase connection(const QString &name)
{
    // The false keeps Qt from opening a closed connection merely because it is looked up.
    return QSqlDatabase::database(name, false);
}

} // namespace

QString invalidHistoryName(const QString &path, qint64 nowMs)
{
    // The stamp has a resolution of one second: nowMs 0 gives ".invalid-19700101T000000Z".
    return path + QStringLiteral(".invalid-") +
           QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

HistoryStore::HistoryStore(const QString &path, const QString &connectionName)
    : m_path(path), m_name(connectionName)
{
}

HistoryStore::~HistoryStore()
{
    close();
}

void HistoryStore::close()
{
    // Tests the registered name and not m_open, because a failed open leaves a connection
    // registered while m_open is still false. The inner block ends the handle's life before
    // removeDatabase, which warns about a connection still in use.
    if (QSqlDatabase::contains(m_name)) {
        {
            QSqlDatabase db = connection(m_name);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    m_open = false;
}

void HistoryStore::pause(const QString &why)
{
    close();
    // Only the change to paused is logged; m_paused stays set through failing retries until an
    // insert commits.
    if (!m_paused)
        qWarning() << "[History] Paused — the gateway runs on without it:" << m_path << why;
    m_paused = true;
}

void HistoryStore::moveAside(qint64 nowMs)
{
    close();
    const QString aside = invalidHistoryName(m_path, nowMs);
    // The shared-memory file is only an index that SQLite rebuilds from the log. The log itself
    // moves under the matching name, so the kept copy can still find it and the new database does
    // not meet an old one.
    QFile::remove(m_path + QStringLiteral("-shm"));
    QFile::rename(m_path + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
    if (QFile::rename(m_path, aside)) {
        m_movedAside = aside;
        qWarning() << "[History] Not a usable database, kept aside as" << aside << "— a new one is started";
    }
}

bool HistoryStore::openOnce(qint64 nowMs, bool *damaged, QString *error)
{
    *damaged = false;
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("cannot create the directory");
        return false;
    }
    if (!info.exists()) {
        // Created before SQLite opens it so that the log files, which take
        // the file's mode, are not readable to others either.
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly)) {
            *error = file.errorString();
            return false;
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(m_path);
    // Connect options take effect at open(), so they have to be set before it.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (!db.open()) {
        *error = db.lastError().text();
        *damaged = isDamage(db.lastError());
        return false;
    }
    // Set before the checks below, although these can still fail: open() answers each failure with
    // moveAside() or pause(), and both close the connection and clear the flag.
    m_open = true;
    if (!applyWriterPragmas(db, error)) {
        QSqlQuery probe(db);
        *damaged =
            !probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && isDamage(probe.lastError());
        return false;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next() ||
        q.value(0).toString() != QLatin1String("ok")) {
        *error = QStringLiteral("fails its check");
        *damaged = true;
        return false;
    }
    // SQLite keeps this bound per connection and not in the file, so it is set again at each open.
    if (m_limits.maxPages > 0)
        q.exec(QStringLiteral("PRAGMA max_page_count=%1").arg(m_limits.maxPages));
    if (!applyHistorySchema(db, error)) {
        *damaged = isDamage(db.lastError());
        return false;
    }
    if (!q.exec(QStringLiteral("SELECT count(*) FROM overs")) || !q.next()) {
        *error = q.lastError().text();
        *damaged = isDamage(q.lastError());
        return false;
    }
    // Counted once here; insert() and pruneBatch() then keep the number up to date, so the row
    // limit needs no count per over.
    m_rows = q.value(0).toLongLong();
    Q_UNUSED(nowMs)
    return true;
}

bool HistoryStore::open(qint64 nowMs)
{
    close();
    bool damaged = false;
    QString error;
    bool ok = openOnce(nowMs, &damaged, &error);
    // One retry only: with the damaged file out of the way, the second attempt creates a new one.
    if (!ok && damaged) {
        moveAside(nowMs);
        ok = openOnce(nowMs, &damaged, &error);
    }
    if (!ok) {
        pause(error);
        return false;
    }
    // A paused store resumes with the first over it writes, not here: a
    // full disk opens well enough.
    int removed;
    // With a batch of 500 and 1200 rows too old, the calls remove 500, 500, 200 and then 0, which
    // ends the loop; -1 ends it as well and makes open() return false.
    while ((removed = pruneBatch(nowMs)) > 0) {
    }
    return removed == 0;
}

int HistoryStore::pruneBatch(qint64 nowMs)
{
    if (!m_open)
        return -1;
    QSqlDatabase db = connection(m_name);
    // The oldest go first: those beyond the age, then those beyond the count.
    const auto removeOldest = [&](const QString &where, const QVariantList &binds, qint64 count) -> int {
        if (count <= 0)
            return 0;
        QSqlQuery q(db);
        // The subquery carries the order and the limit, since SQLite's DELETE takes a LIMIT only
        // when built with that option. The limit is the last placeholder, so it is bound after
        // those of the condition.
        q.prepare(QStringLiteral(
                      "DELETE FROM overs WHERE id IN (SELECT id FROM overs %1 ORDER BY start_ms LIMIT ?)")
                      .arg(where));
        for (const QVariant &b : binds)
            q.addBindValue(b);
        q.addBindValue(count);
        if (!q.exec()) {
            pause(q.lastError().text());
            return -1;
        }
        m_rows -= q.numRowsAffected();
        return q.numRowsAffected();
    };
    // The cast comes before the multiplication because 90 days are 7776000000 ms, more than an int
    // holds. A row that started exactly at the cutoff stays.
    const qint64 cutoff = nowMs - qint64(m_limits.days) * 86400000;
    const int aged = removeOldest(QStringLiteral("WHERE start_ms < ?"), {cutoff}, m_limits.batch);
    if (aged < 0)
        return -1;
    // Both removals share one batch. With 200600 rows, a maximum of 200000 and 450 aged rows gone,
    // 150 are still too many, but only 50 fit the batch of 500. A zero or negative number removes
    // nothing.
    const int counted =
        removeOldest(QString(), {}, qMin<qint64>(m_rows - m_limits.maxRows, m_limits.batch - aged));
    return counted < 0 ? -1 : aged + counted;
}

bool HistoryStore::insert(const OverRecord &r, qint64 nowMs)
{
    if (!m_open && !open(nowMs))
        return false;
    QSqlDatabase db = connection(m_name);
    if (!db.transaction()) {
        pause(db.lastError().text());
        return false;
    }
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("INSERT OR IGNORE INTO overs(start_ms, duration_ms, direction, room, callsign, name, "
                       "keyed, ended_by, mode) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(r.startMs);
    q.addBindValue(r.durationMs);
    q.addBindValue(directionText(r.direction));
    q.addBindValue(text(r.room));
    q.addBindValue(text(r.callsign));
    q.addBindValue(text(r.name));
    q.addBindValue(r.keyed ? 1 : 0);
    q.addBindValue(endReasonText(r.endedBy));
    q.addBindValue(text(r.mode));
    if (!q.exec()) {
        const QString why = q.lastError().text();
        db.rollback();
        pause(why);
        return false;
    }
    // 0 for an over already stored: the insert is ignored, the count stays right and the call
    // still succeeds.
    const int added = q.numRowsAffected();
    m_rows += added;
    if (pruneBatch(nowMs) < 0)
        return false;
    if (!db.commit()) {
        // Read before the rollback, which could replace the connection's last error with its own.
        const QString why = db.lastError().text();
        db.rollback();
        m_rows -= added;
        pause(why);
        return false;
    }
    if (m_paused)
        qInfo() << "[History] Resumed:" << m_path;
    m_paused = false;
    return true;
}
