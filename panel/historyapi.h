#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The History page's answers, from the daemon's history file opened read
// only. A file that is missing, locked or damaged gives a message for the
// page (status 200, "available": false), never a server error; a parameter
// that does not parse gives 400.
struct HistoryAnswer
{
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QString fileName; // set for a download
};

using HistoryParam = std::function<QString(const char *)>;

// One page of rows: callsign, room, direction, from_ms, to_ms, page, limit.
HistoryAnswer historyPageAnswer(const QString &path, const HistoryParam &param);
// Every row of the same filter as CSV.
HistoryAnswer historyCsvAnswer(const QString &path, const HistoryParam &param);
// Minutes on air per hour over the last 24 hours and per day over the last
// 30; "tz_offset_min" (the browser's getTimezoneOffset) puts the days'
// boundaries at the browser's midnight.
HistoryAnswer historyActivityAnswer(const QString &path, qint64 nowMs, const HistoryParam &param);
