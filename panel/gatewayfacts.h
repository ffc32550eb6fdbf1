#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <map>
#include <optional>

// What the pages show beyond the published files, as pure functions of the
// texts and readings they come from, so that the tests give them bytes.

// A level of the meters (0..100, linear in dB from -50 dBFS to full scale)
// in dBFS: level / 2 - 50. Level 0 stands for -50 dBFS and below.
double levelToDbfs(int level);

// The level-meter file turned into what the meters draw, per direction:
// {"level", "dbfs", "peak_dbfs", "clips"}; missing keys (an older daemon)
// read 0.
QJsonObject meterReadings(const QJsonValue &vu);

// The board itself: seconds since boot from /proc/uptime, the 1-minute load
// from /proc/loadavg, the CPU temperature in degrees Celsius from a thermal
// zone's "temp" (millidegrees); nothing when the text does not hold it.
std::optional<double> parseUptime(const QByteArray &procUptime);
std::optional<double> parseLoad(const QByteArray &procLoadavg);
std::optional<double> parseMilliCelsius(const QByteArray &thermalTemp);

// The board's facts read now: "time_ms" (its clock, UTC), "uptime_s",
// "load_1m" and "cpu_celsius" where the board has them.
QJsonObject boardFacts(qint64 nowEpochMs);

// Restart-only keys saved at the given times (UTC ms) that a daemon started
// at `startedAtMs` has not read yet, in name order.
QStringList keysAwaitingRestart(const std::map<QString, qint64> &savedAt, qint64 startedAtMs);
