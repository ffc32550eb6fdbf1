#include "app/history.h"

#include "app/overtracker.h"
#include "config/config.h"
#include "config/paths.h"
#include "exchange/exchange.h"
#include "history/lastheard.h"
#include "history/writer.h"

#include <QDateTime>

#include <memory>

namespace {

constexpr int kStopFlushMs = 1000;

std::unique_ptr<HistoryWriter> writer;
LastHeard lastHeard;

void publish()
{
    writeExchangeFile(lastHeardFilePath(), lastHeard.json(QDateTime::currentMSecsSinceEpoch()));
}

void onStarted(const OverRecord &record)
{
    lastHeard.started(record);
    publish();
}

void onEnded(const OverRecord &record)
{
    lastHeard.ended(record);
    if (writer)
        writer->enqueue(record);
    publish();
}

} // namespace

void startHistory()
{
    HistoryStore::Limits limits;
    limits.days = getHistoryDays(config());
    writer = std::make_unique<HistoryWriter>(historyFilePath(), limits);
    writer->start();
    QObject::connect(&overTracker(), &OverTracker::overStarted, onStarted);
    QObject::connect(&overTracker(), &OverTracker::overEnded, onEnded);
    publish();
}

void stopHistory()
{
    if (!writer)
        return;
    writer->flush(kStopFlushMs);
    writer.reset();
}

void recordIdentification(qint64 startMs, qint64 durationMs, const QString &mode)
{
    OverRecord r;
    r.startMs = startMs;
    r.durationMs = durationMs;
    r.direction = OverDirection::Identification;
    r.callsign = getCallsign(config());
    r.mode = mode;
    onEnded(r);
}
