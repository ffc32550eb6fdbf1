// The history at its bound: one page of the History (50 rows) out of
// 200,000, as the panel asks for it (a read-only connection per request),
// and what an over's end costs the event loop (the enqueue; the write is
// the writer thread's), reported as the longest stall.
#include "history/query.h"
#include "history/store.h"
#include "history/writer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 200000;
constexpr qint64 kNow = 1750000000000;

QString seededFile()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath("history.sqlite");
        HistoryStore store(file, "seed");
        store.open(kNow);
        store.insert(OverRecord(), kNow); // the schema
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bulk");
        db.setDatabaseName(file);
        db.open();
        db.transaction();
        QSqlQuery q(db);
        q.prepare(
            "INSERT INTO overs(start_ms, duration_ms, direction, room, callsign, name, keyed, ended_by) "
            "VALUES(?, ?, ?, ?, ?, ?, 1, 'talker_quiet')");
        for (int i = 0; i < kRows; ++i) {
            // 200,000 overs over 80 days, 500 callsigns, 8 rooms.
            q.addBindValue(kNow - qint64(i) * 34560);
            q.addBindValue(5000 + i % 60000);
            q.addBindValue(i % 3 ? "network_to_radio" : "radio_to_network");
            q.addBindValue(QString("Room%1").arg(i % 8));
            q.addBindValue(QString("YB%1").arg(i % 500, 3, 10, QChar('0')));
            q.addBindValue("Gateway");
            q.exec();
        }
        db.commit();
        db.close();
        return file;
    }();
    return path;
}

void BM_HistoryPage(benchmark::State &state)
{
    const QString file = seededFile();
    HistoryFilter f;
    switch (state.range(0)) {
    case 1:
        f.callsign = "YB42"; // ten callsigns
        break;
    case 2:
        f.room = "Room3";
        f.direction = OverDirection::RadioToNetwork;
        break;
    case 3:
        f.fromMs = kNow - 40LL * 86400000;
        f.toMs = kNow - 39LL * 86400000;
        break;
    case 4:
        f.callsign = "XX"; // no row: the whole table is read
        break;
    case 5:
        f.offset = 50 * 1000; // page 1001
        break;
    }
    for (auto _ : state) {
        HistoryReader reader(file);
        QString message;
        reader.open(&message);
        benchmark::DoNotOptimize(reader.page(f, &message));
    }
}
BENCHMARK(BM_HistoryPage)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_OverEndStall(benchmark::State &state)
{
    QTemporaryDir dir;
    HistoryWriter writer(dir.filePath("history.sqlite"), {});
    writer.start();
    qint64 worstNs = 0;
    qint64 i = 0;
    QElapsedTimer t;
    for (auto _ : state) {
        OverRecord r;
        r.startMs = kNow + ++i;
        r.callsign = "YB1ABC";
        t.start();
        writer.enqueue(r);
        worstNs = std::max(worstNs, t.nsecsElapsed());
        // One over ends every few ms here, not a few an hour: let the writer keep up.
        if (i % 64 == 0)
            writer.flush(10000);
    }
    writer.flush(60000);
    state.counters["longest_stall_us"] = worstNs / 1000.0;
}
BENCHMARK(BM_OverEndStall)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
