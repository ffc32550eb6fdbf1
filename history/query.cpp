/*
 * Reads the over history from an SQLite file for paging, export and activity charts. Request
 * parameters become a HistoryFilter, which is turned into a WHERE clause with bound values, and
 * the rows come back as OverRecords. HistoryReader::open must have succeeded before any query,
 * since the queries look up the reader's named connection without opening it. Failures are
 * returned as an empty optional or false, with a readable text in the message argument.
 */
#include "history/query.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <atomic>

namespace {

// SQLite result codes: 5 is busy, 6 locked, 11 corrupt and 26 not a database.
QString messageFor(const QSqlError &e)
{
    const QString code = e.nativeErrorCode();
    if (code == QLatin1String("5") || code == QLatin1String("6"))
        return QStringLiteral("The history is locked by another program at the moment; try again.");
    if (code == QLatin1String("11") || code == QLatin1String("26"))
        return QStringLiteral("The history database is damaged. The gateway keeps it aside and starts a new "
                              "one when it starts next.");
    return QStringLiteral("The history cannot be read: ") + e.text();
}

// An empty text succeeds and leaves *out untouched, so the caller's default stands. Both bounds
// are inclusive.
bool parseInt(const QString &text, qint64 min, qint64 max, qint64 *out)
{
    if (text.isEmpty())
        return true;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// The values in binds must stay in the order of the question marks in sql, because they are bound
// by position.
struct Where
{
    QString sql;
    QVariantList binds;
};

Where whereOf(const HistoryFilter &f)
{
    QStringList parts;
    Where w;
    if (!f.callsign.isEmpty()) {
        QString pattern = f.callsign;
        // The backslash is escaped first; done later, it would double the backslashes added for %
        // and _. A callsign typed as A_1 becomes A\_1%, which matches callsigns that begin with
        // the literal A_1.
        pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('%'), QLatin1String("\\%"))
            .replace(QLatin1Char('_'), QLatin1String("\\_"));
        parts << QStringLiteral("callsign LIKE ? ESCAPE '\\'");
        w.binds << pattern + QLatin1Char('%');
    }
    if (!f.room.isEmpty()) {
        parts << QStringLiteral("room = ?");
        w.binds << f.room;
    }
    if (f.direction) {
        parts << QStringLiteral("direction = ?");
        w.binds << directionText(*f.direction);
    }
    // The start bound is inclusive and the end bound exclusive, so adjoining ranges never count an
    // over twice. Zero means no bound.
    if (f.fromMs > 0) {
        parts << QStringLiteral("start_ms >= ?");
        w.binds << f.fromMs;
    }
    if (f.toMs > 0) {
        parts << QStringLiteral("start_ms < ?");
        w.binds << f.toMs;
    }
    if (!parts.isEmpty())
        w.sql = QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
    return w;
}

// The indexes follow the column order of the SELECT in HistoryReader::select, so change both
// together. An unknown direction falls back to RadioToNetwork and an unknown end reason to None.
OverRecord recordOf(const QSqlQuery &q)
{
    OverRecord r;
    r.startMs = q.value(0).toLongLong();
    r.durationMs = q.value(1).toLongLong();
    r.direction = directionFromText(q.value(2).toString()).value_or(OverDirection::RadioToNetwork);
    r.room = q.value(3).toString();
    r.callsign = q.value(4).toString();
    r.name = q.value(5).toString();
    r.keyed = q.value(6).toInt() != 0;
    r.endedBy = endReasonFromText(q.value(7).toString()).value_or(EndReason::None);
    r.mode = q.value(8).toString();
    return r;
}

// Each field is quoted and inner quotes are doubled, so commas and line breaks in a name stay
// within their field.
QByteArray csvField(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

} // namespace

std::optional<HistoryFilter> parseHistoryFilter(const std::function<QString(const char *)> &param,
                                                QString *error)
{
    HistoryFilter f;
    f.callsign = param("callsign").trimmed();
    f.room = param("room");
    const QString direction = param("direction");
    if (!direction.isEmpty()) {
        f.direction = directionFromText(direction);
        if (!f.direction) {
            *error = QStringLiteral("Unknown direction.");
            return std::nullopt;
        }
    }
    qint64 page = 1;
    qint64 limit = f.limit;
    // The limits on page and page size also keep the offset within an int: at most 99999 * 500 =
    // 49999500.
    if (!parseInt(param("from_ms"), 0, 1LL << 50, &f.fromMs) ||
        !parseInt(param("to_ms"), 0, 1LL << 50, &f.toMs) || !parseInt(param("page"), 1, 100000, &page) ||
        !parseInt(param("limit"), 1, 500, &limit)) {
        *error = QStringLiteral("A date, page or page size is out of range.");
        return std::nullopt;
    }
    f.limit = int(limit);
    // Pages count from 1: page 3 with a limit of 50 skips 100 rows.
    f.offset = int((page - 1) * limit);
    return f;
}

HistoryReader::HistoryReader(const QString &path) : m_path(path)
{
    // Qt keeps connections in a process-wide registry by name, so each reader takes its own
    // number; the atomic counter keeps the names distinct even when readers are created on
    // different threads.
    static std::atomic<int> serial{0};
    m_name = QStringLiteral("vokar-history-reader-%1").arg(++serial);
}

HistoryReader::~HistoryReader()
{
    // The connection is registered even when open fails after addDatabase, so its presence is
    // checked here rather than whether opening succeeded. The temporary handle is gone before
    // removeDatabase, which warns about connections still in use.
    if (QSqlDatabase::contains(m_name)) {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
}

bool HistoryReader::open(QString *message)
{
    // Checked first so that a gateway without any history gets a plain message instead of an
    // SQLite error.
    if (!QFileInfo(m_path).isFile()) {
        *message = QStringLiteral("No history yet: the gateway has not recorded an over on this system.");
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(m_path);
    // The panel never writes, and never waits long for the daemon's writer.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=250"));
    if (!db.open()) {
        *message = messageFor(db.lastError());
        return false;
    }
    // Opening alone does not prove the file is usable, as SQLite reads it only when a statement
    // needs it. This query brings out a damaged or locked file and also tells whether the table
    // exists.
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'overs'")) || !q.next()) {
        *message = messageFor(q.lastError());
        return false;
    }
    if (q.value(0).toInt() == 0) {
        *message = QStringLiteral("No history yet: the gateway has not recorded an over on this system.");
        return false;
    }
    return true;
}

std::optional<QVector<OverRecord>> HistoryReader::select(const HistoryFilter &filter, int limit, int offset,
                                                         QString *message)
{
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    const Where w = whereOf(filter);
    q.setForwardOnly(true);
    // Only the clause built by whereOf is inserted into the text; the filter's values are bound.
    // The id breaks ties between overs with the same start, which keeps the order definite from
    // page to page.
    q.prepare(
        QStringLiteral("SELECT start_ms, duration_ms, direction, room, callsign, name, keyed, ended_by, mode "
                       "FROM overs%1 ORDER BY start_ms DESC, id DESC LIMIT ? OFFSET ?")
            .arg(w.sql));
    for (const QVariant &b : w.binds)
        q.addBindValue(b);
    q.addBindValue(limit);
    q.addBindValue(offset);
    if (!q.exec()) {
        *message = messageFor(q.lastError());
        return std::nullopt;
    }
    QVector<OverRecord> rows;
    while (q.next())
        rows.append(recordOf(q));
    // next() returns false both at the end and on an error, so without this check a read that
    // broke off would pass for a complete result.
    if (q.lastError().isValid()) {
        *message = messageFor(q.lastError());
        return std::nullopt;
    }
    return rows;
}

std::optional<HistoryPage> HistoryReader::page(const HistoryFilter &filter, QString *message)
{
    // One row more than the page tells whether another follows, without counting them all.
    std::optional<QVector<OverRecord>> rows = select(filter, filter.limit + 1, filter.offset, message);
    if (!rows)
        return std::nullopt;
    HistoryPage page;
    // With a limit of 50, 51 rows are requested; a 51st row sets more and is dropped from the
    // page.
    page.more = rows->size() > filter.limit;
    if (page.more)
        rows->removeLast();
    page.rows = *rows;
    return page;
}

std::optional<QVector<OverRecord>> HistoryReader::all(HistoryFilter filter, int cap, QString *message)
{
    // The filter's own limit and offset are ignored. As rows come newest first, the cap drops the
    // oldest.
    return select(filter, cap, 0, message);
}

std::optional<QVector<ActivityBucket>> HistoryReader::activity(qint64 nowMs, qint64 bucketMs, int count,
                                                               qint64 alignMs, QString *message)
{
    // Rounds now down to a bucket boundary counted from alignMs, so bucketMs must not be zero.
    // With alignMs 0, bucketMs 1000, count 3 and nowMs 10500, current is 10000 and first is 8000,
    // and the query covers 8000 up to but not including 11000.
    const qint64 current = alignMs + ((nowMs - alignMs) / bucketMs) * bucketMs;
    const qint64 first = current - qint64(count - 1) * bucketMs;
    QVector<ActivityBucket> buckets(count);
    for (int i = 0; i < count; ++i)
        buckets[i].startMs = first + i * bucketMs;
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    // An over counts in the bucket it began in.
    q.prepare(QStringLiteral("SELECT (start_ms - ?) / ?, direction, sum(duration_ms) FROM overs "
                             "WHERE start_ms >= ? AND start_ms < ? AND direction != 'identification' "
                             "GROUP BY 1, 2"));
    // Bound by position: first and bucketMs give the bucket index, then come the two ends of the
    // range. In the example above, a start of 9200 gives (9200 - 8000) / 1000 = 1 by integer
    // division.
    q.addBindValue(first);
    q.addBindValue(bucketMs);
    q.addBindValue(first);
    q.addBindValue(current + bucketMs);
    if (!q.exec()) {
        *message = messageFor(q.lastError());
        return std::nullopt;
    }
    // Buckets without overs produce no row and keep the values they were created with. A bucket
    // can get one row for each direction.
    while (q.next()) {
        const int i = q.value(0).toInt();
        if (i < 0 || i >= count)
            continue;
        const double minutes = q.value(2).toDouble() / 60000.0;
        if (q.value(1).toString() == directionText(OverDirection::RadioToNetwork))
            buckets[i].radioToNetworkMin += minutes;
        else
            buckets[i].networkToRadioMin += minutes;
    }
    return buckets;
}

// The header must keep the order of the fields appended below. Durations are in seconds with three
// decimals, so 1500 ms is written as 1.500, and an over without an end reason has an empty quoted
// field.
QByteArray historyCsv(const QVector<OverRecord> &rows)
{
    QByteArray out = "start_utc,duration_s,direction,room,callsign,name,keyed,ended_by,mode\r\n";
    for (const OverRecord &r : rows) {
        const QString start = QDateTime::fromMSecsSinceEpoch(r.startMs, Qt::UTC)
                                  .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
        out += csvField(start) + ',' + csvField(QString::number(r.durationMs / 1000.0, 'f', 3)) + ',' +
               csvField(directionText(r.direction)) + ',' + csvField(r.room) + ',' + csvField(r.callsign) +
               ',' + csvField(r.name) + ',' +
               csvField(r.keyed ? QStringLiteral("yes") : QStringLiteral("no")) + ',' +
               csvField(endReasonText(r.endedBy)) + ',' + csvField(r.mode) + "\r\n";
    }
    return out;
}
