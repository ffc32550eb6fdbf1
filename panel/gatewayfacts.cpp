/*
 * Turns raw readings into the figures the pages show. The parsers work on bytes handed to them,
 * and only boardFacts opens files; a fact whose file is missing or holds no number is left out of
 * its result.
 */
#include "panel/gatewayfacts.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

std::optional<double> firstNumber(const QByteArray &text)
{
    const QList<QByteArray> words = text.simplified().split(' ');
    bool ok = false;
    const double value = words.value(0).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QJsonObject direction(const QJsonObject &vu, const QString &name)
{
    const int level = vu.value(name).toInt();
    const int peak = vu.value(name + QStringLiteral("_peak")).toInt();
    return {{"level", level},
            {"dbfs", levelToDbfs(level)},
            {"peak_dbfs", levelToDbfs(peak)},
            {"clips", vu.value(name + QStringLiteral("_clips")).toDouble()}};
}

} // namespace

double levelToDbfs(int level)
{
    // Level 75 gives 75 / 2.0 - 50.0 = -12.5; an integer division would lose the half. Levels
    // outside the range are clamped, so 120 reads as 0 dBFS.
    return std::clamp(level, 0, 100) / 2.0 - 50.0;
}

QJsonObject meterReadings(const QJsonValue &vu)
{
    const QJsonObject object = vu.toObject();
    return {{"input", direction(object, QStringLiteral("input"))},
            {"output", direction(object, QStringLiteral("output"))}};
}

std::optional<double> parseUptime(const QByteArray &procUptime)
{
    return firstNumber(procUptime);
}

std::optional<double> parseLoad(const QByteArray &procLoadavg)
{
    return firstNumber(procLoadavg);
}

std::optional<double> parseMilliCelsius(const QByteArray &thermalTemp)
{
    const std::optional<double> milli = firstNumber(thermalTemp);
    if (!milli)
        return std::nullopt;
    // A text of "48250" becomes 48.25 degrees.
    return *milli / 1000.0;
}

QJsonObject boardFacts(qint64 nowEpochMs)
{
    QJsonObject facts{{"time_ms", double(nowEpochMs)}};
    // The files of /proc report a size of 0: read them up to a small bound.
    auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
    };
    if (const std::optional<double> up = parseUptime(read(QStringLiteral("/proc/uptime"))))
        facts.insert("uptime_s", *up);
    if (const std::optional<double> load = parseLoad(read(QStringLiteral("/proc/loadavg"))))
        facts.insert("load_1m", *load);
    // The first zone is the SoC's on the boards we run on; a PC may have none.
    const QStringList zones = QDir(QStringLiteral("/sys/class/thermal"))
                                  .entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs, QDir::Name);
    // A zone that cannot be read or holds no number is passed over; the first one that gives a
    // value ends the search.
    for (const QString &zone : zones) {
        if (const std::optional<double> c =
                parseMilliCelsius(read(QStringLiteral("/sys/class/thermal/%1/temp").arg(zone)))) {
            facts.insert("cpu_celsius", *c);
            break;
        }
    }
    return facts;
}

QStringList keysAwaitingRestart(const std::map<QString, qint64> &savedAt, qint64 startedAtMs)
{
    QStringList keys;
    // A save in the very millisecond of the start still counts as waiting. With a start at 2000, a
    // key saved at 1000 is left out and one saved at 3000 is listed. A start of 0 lists every key
    // saved since the epoch.
    for (const auto &[key, at] : savedAt)
        if (at >= startedAtMs)
            keys << key;
    return keys;
}
