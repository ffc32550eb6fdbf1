/*
 * Turns the History page's query parameters into JSON or CSV answers read from the history file.
 * Each request opens its own HistoryReader, so none is shared between threads. The page and the
 * CSV parse their filter before they touch the file, so a bad parameter gives 400 even when the
 * file is missing.
 */
#include "panel/historyapi.h"

#include "history/query.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int kCsvRows = 200000;

HistoryAnswer json(int status, const QJsonObject &body)
{
    HistoryAnswer a;
    a.status = status;
    a.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return a;
}

HistoryAnswer unavailable(const QString &message)
{
    return json(200, {{"available", false}, {"message", message}});
}

QJsonArray bucketsJson(const QVector<ActivityBucket> &buckets)
{
    // The start goes out as a double, which holds whole numbers exactly up to 2^53, far above
    // today's time in milliseconds.
    QJsonArray out;
    for (const ActivityBucket &b : buckets)
        out.append(QJsonObject{{"start_ms", double(b.startMs)},
                               {"radio_to_network_min", b.radioToNetworkMin},
                               {"network_to_radio_min", b.networkToRadioMin}});
    return out;
}

} // namespace

HistoryAnswer historyPageAnswer(const QString &path, const HistoryParam &param)
{
    QString message;
    const std::optional<HistoryFilter> filter = parseHistoryFilter(param, &message);
    if (!filter)
        return json(400, {{"error", message}});
    HistoryReader reader(path);
    if (!reader.open(&message))
        return unavailable(message);
    const std::optional<HistoryPage> page = reader.page(*filter, &message);
    if (!page)
        return unavailable(message);
    QJsonArray rows;
    for (const OverRecord &r : page->rows)
        rows.append(overJson(r));
    // Pages count from 1: offset 100 with limit 50 gives page 3. The division needs a filter whose
    // limit is not 0.
    return json(200, {{"available", true},
                      {"rows", rows},
                      {"page", filter->offset / filter->limit + 1},
                      {"more", page->more}});
}

HistoryAnswer historyCsvAnswer(const QString &path, const HistoryParam &param)
{
    QString message;
    const std::optional<HistoryFilter> filter = parseHistoryFilter(param, &message);
    if (!filter)
        return json(400, {{"error", message}});
    HistoryReader reader(path);
    std::optional<QVector<OverRecord>> rows;
    if (reader.open(&message))
        rows = reader.all(*filter, kCsvRows, &message);
    // Empty when the file did not open as well as when reading it failed; message comes from the
    // step that failed.
    if (!rows)
        return unavailable(message);
    HistoryAnswer a;
    a.contentType = "text/csv; charset=utf-8";
    a.body = historyCsv(*rows);
    a.fileName = QStringLiteral("history.csv");
    return a;
}

HistoryAnswer historyActivityAnswer(const QString &path, qint64 nowMs, const HistoryParam &param)
{
    bool ok = false;
    const int offsetMin = param("tz_offset_min").toInt(&ok);
    // Minutes to milliseconds: -120, sent by a browser two hours ahead of UTC, gives -7200000. A
    // missing or unreadable offset, or one beyond a day, falls back to 0.
    const qint64 alignMs = ok && qAbs(offsetMin) <= 24 * 60 ? qint64(offsetMin) * 60000 : 0;
    QString message;
    HistoryReader reader(path);
    if (!reader.open(&message))
        return unavailable(message);
    const auto hours = reader.activity(nowMs, 3600000, 24, 0, &message);
    // The days are read only if the hours were, so the one test of days below also covers hours
    // before both are used.
    const auto days = hours ? reader.activity(nowMs, 86400000, 30, alignMs, &message) : std::nullopt;
    if (!days)
        return unavailable(message);
    return json(200, {{"available", true}, {"hours", bucketsJson(*hours)}, {"days", bucketsJson(*days)}});
}
