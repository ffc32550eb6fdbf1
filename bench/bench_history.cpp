// The history at its bound: one page of the History (50 rows) out of
// 200,000, as the panel asks for it (a read-only connection per request),
// and what an over's end costs the event loop (the enqueue; the write is
// the writer thread's), reported as the longest stall; and the process's
// resident memory while the writer stores 100,000 overs, which should stay
// flat (the queue drains, one over is one transaction).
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

#include <fstream>
#include <string>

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

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"), 0 when absent.
double statusKib(const std::string &key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return std::stod(line.substr(key.size() + 1));
    return 0;
}

void BM_WriterMemory(benchmark::State &state)
{
    const int rows = int(state.range(0));
    double before = 0, half = 0, after = 0, peak = 0;
    qint64 written = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        HistoryWriter writer(dir.filePath("history.sqlite"), {});
        writer.start();
        qint64 start = kNow;
        auto store = [&](int count) {
            for (int i = 0; i < count; ++i) {
                OverRecord r;
                r.startMs = ++start;
                r.durationMs = 5000 + i % 60000;
                r.direction = i % 3 ? OverDirection::NetworkToRadio : OverDirection::RadioToNetwork;
                r.room = QString("Room%1").arg(i % 8);
                r.callsign = QString("YB%1").arg(i % 500, 3, 10, QChar('0'));
                r.name = "Gateway";
                r.endedBy = EndReason::TalkerQuiet;
                writer.enqueue(r);
                // Let the writer keep up, as it does with a few overs an hour.
                if (i % 64 == 63)
                    writer.flush(10000);
            }
            writer.flush(60000);
        };
        // The connection's page cache and the thread's first allocations settle first.
        store(2000);
        before = statusKib("VmRSS");
        store(rows / 2);
        half = statusKib("VmRSS");
        store(rows - rows / 2);
        after = statusKib("VmRSS");
        peak = statusKib("VmHWM");
        written = writer.written();
    }
    state.counters["rows_written"] = double(written);
    state.counters["rss_before_kib"] = before;
    state.counters["rss_half_kib"] = half;
    state.counters["rss_after_kib"] = after;
    state.counters["rss_growth_kib"] = after - before;
    state.counters["rss_peak_kib"] = peak;
}
BENCHMARK(BM_WriterMemory)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
