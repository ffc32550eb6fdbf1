#pragma once

#include "history/overrecord.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

// The panel's reading of the history: a read-only connection per request,
// a short busy wait, and a message instead of a failure for a file that is
// locked, missing or damaged.

struct HistoryFilter
{
    QString callsign; // case-insensitive prefix; empty: any
    QString room;     // exact; empty: any
    std::optional<OverDirection> direction;
    qint64 fromMs = 0; // start at or after; 0: no bound
    qint64 toMs = 0;   // start before; 0: no bound
    int offset = 0;
    int limit = 50;
};

// From the query parameters of the page: callsign, room, direction,
// from_ms, to_ms, page (from 1), limit (1 to 500); nothing and the reason
// for a value that does not parse.
std::optional<HistoryFilter> parseHistoryFilter(const std::function<QString(const char *)> &param,
                                                QString *error);

struct HistoryPage
{
    QVector<OverRecord> rows; // newest first
    bool more = false;        // another page follows
};

// Minutes on air per bucket and direction, oldest bucket first.
struct ActivityBucket
{
    qint64 startMs = 0;
    double radioToNetworkMin = 0;
    double networkToRadioMin = 0;
};

class HistoryReader
{
public:
    explicit HistoryReader(const QString &path);
    ~HistoryReader();
    HistoryReader(const HistoryReader &) = delete;
    HistoryReader &operator=(const HistoryReader &) = delete;

    // False and a message for the operator when the file cannot be read.
    bool open(QString *message);
    std::optional<HistoryPage> page(const HistoryFilter &filter, QString *message);
    // Every row of the filter (offset and limit ignored), up to `cap`.
    std::optional<QVector<OverRecord>> all(HistoryFilter filter, int cap, QString *message);
    // `count` buckets of `bucketMs` ending with the one holding `nowMs`;
    // buckets begin at `alignMs` plus whole multiples of `bucketMs`.
    std::optional<QVector<ActivityBucket>> activity(qint64 nowMs, qint64 bucketMs, int count, qint64 alignMs,
                                                    QString *message);

private:
    std::optional<QVector<OverRecord>> select(const HistoryFilter &filter, int limit, int offset,
                                              QString *message);

    QString m_path;
    QString m_name;
};

// The rows as CSV (RFC 4180, CRLF, every field quoted), start in UTC.
QByteArray historyCsv(const QVector<OverRecord> &rows);
