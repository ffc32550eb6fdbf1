/*
 * Checks the writing side of the history: one row per over, pruning by age and count, recovery
 * from a damaged file, pausing when writing fails, and the queued writer. Results are mostly read
 * back through rowsOf, a separate read-only connection, so the store is not judged by its own
 * answers alone. The time is passed in as kNow throughout, which fixes ages and file names. The
 * database file is removed after each test and each data row, so none sees another's overs.
 */
#include "history/store.h"
#include "history/writer.h"
#include "tests/support/fakes/logcapture.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 kDay = 86400000;
constexpr qint64 kNow = 1750000000000; // June 2025

// The start time tells overs apart: handing in the same record twice leaves one row, so tests that
// count rows give each over its own start.
OverRecord over(qint64 startMs, const QString &callsign = QStringLiteral("YB0ABC"))
{
    OverRecord r;
    r.startMs = startMs;
    r.durationMs = 4200;
    r.direction = OverDirection::NetworkToRadio;
    r.room = QStringLiteral("Lobby");
    r.callsign = callsign;
    r.name = QStringLiteral("Home <b>gw</b>");
    r.keyed = true;
    r.endedBy = EndReason::TalkerQuiet;
    return r;
}

// The file as a plain SQLite client sees it, not through the store.
QList<QStringList> rowsOf(const QString &path, const QString &sql)
{
    QList<QStringList> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reference"));
        db.setDatabaseName(path);
        // Read-only, so looking at a missing file cannot create it. If the open fails the result
        // is an empty list, which callers see as an empty string or 0 through value(0).
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(sql);
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << q.value(i).toString();
                rows << row;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reference"));
    return rows;
}

} // namespace

class TestHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }
    void cleanup() { QFile::remove(path()); }

    void storesOneRowPerOverWithItsFields()
    {
        HistoryStore store(path(), "t");
        QVERIFY(store.open(kNow));
        OverRecord r = over(kNow - 1000);
        QVERIFY(store.insert(r, kNow));
        // The same over handed in twice stays one row.
        QVERIFY(store.insert(r, kNow));
        const QList<QStringList> rows = rowsOf(
            path(),
            "SELECT start_ms, duration_ms, direction, room, callsign, name, keyed, ended_by FROM overs");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0], (QStringList{QString::number(kNow - 1000), "4200", "network_to_radio", "Lobby",
                                       "YB0ABC", "Home <b>gw</b>", "1", "talker_quiet"}));
        // WAL mode is recorded in the database file, so a second connection can see that the store
        // switched it on.
        QCOMPARE(rowsOf(path(), "PRAGMA journal_mode").value(0).value(0), QStringLiteral("wal"));
    }

    void prunes_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("maxRows");
        QTest::addColumn<QList<qint64>>("ages"); // days before now
        QTest::addColumn<int>("left");
        // Limits are days, then rows. Here the 91 and 400 day old overs exceed 90 days, which
        // leaves 2 of 4.
        QTest::newRow("older than the days go") << 90 << 1000 << QList<qint64>{1, 89, 91, 400} << 2;
        QTest::newRow("one day kept") << 1 << 1000 << QList<qint64>{0, 2} << 1;
        // All five are young enough, so the row limit of 3 decides, and the overs 4 and 5 days old
        // go.
        QTest::newRow("the oldest beyond the count go") << 90 << 3 << QList<qint64>{1, 2, 3, 4, 5} << 3;
        QTest::newRow("nothing to remove") << 90 << 10 << QList<qint64>{1, 2} << 2;
    }
    void prunes()
    {
        QFETCH(int, days);
        QFETCH(int, maxRows);
        QFETCH(QList<qint64>, ages);
        QFETCH(int, left);
        {
            HistoryStore seed(path(), "seed");
            // Limits wide enough that seeding prunes nothing, not even the 400 day old over. The
            // block then closes this store before the one under test opens the file.
            seed.setLimits({3650, 1000000, 500, 0});
            QVERIFY(seed.open(kNow));
            for (qint64 age : ages)
                QVERIFY(seed.insert(over(kNow - age * kDay - 1000), kNow));
        }
        HistoryStore store(path(), "t");
        store.setLimits({days, maxRows, 2, 0});
        QVERIFY(store.open(kNow)); // prunes in batches until done
        QCOMPARE(store.rowCount(), qint64(left));
        QCOMPARE(rowsOf(path(), "SELECT count(*) FROM overs").value(0).value(0).toInt(), left);
        // The newest stay.
        const qint64 oldest =
            rowsOf(path(), "SELECT min(start_ms) FROM overs").value(0).value(0).toLongLong();
        // Sorted youngest first, the survivors are the first `left` ages. For ages 1 to 5 with 3
        // left, ages[2] is 3, so the oldest row must be three days and one second old.
        std::sort(ages.begin(), ages.end());
        QCOMPARE(oldest, kNow - ages[left - 1] * kDay - 1000);
    }

    void insertRemovesOneBatchOnly()
    {
        HistoryStore store(path(), "t");
        store.setLimits({3650, 1000000, 500, 0});
        QVERIFY(store.open(kNow));
        for (int i = 0; i < 10; ++i)
            QVERIFY(store.insert(over(kNow - 100 * kDay + i), kNow));
        // New limits apply to a store that is already open. Ten overs are now too old, but an
        // insert removes one batch of 3 at most: 10 + 1 - 3 = 8. The work per insert stays
        // bounded, and the rest waits.
        store.setLimits({90, 1000000, 3, 0});
        QVERIFY(store.insert(over(kNow), kNow));
        QCOMPARE(store.rowCount(), 8);
    }

    void damagedFileIsKeptAsideAndReplaced_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text") << QByteArray("this is not a database\n").repeated(200);
        QByteArray header("SQLite format 3");
        // The header string of an SQLite file ends in a zero byte, which the constructor leaves
        // out because it stops at the terminator. With it, the file starts like a database and the
        // damage lies further in.
        header.append('\0');
        QTest::newRow("header, then garbage") << header + QByteArray(8192, '\xA5');
    }
    void damagedFileIsKeptAsideAndReplaced()
    {
        QFETCH(QByteArray, content);
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        // Closing flushes the content to disk before the store looks at the file.
        f.close();
        LogCapture log;
        HistoryStore store(path(), "t");
        QVERIFY(store.open(kNow));
        // The suffix is kNow in UTC, 15:06:40 on 15 June 2025, so it comes from the time passed to
        // open and not from the system clock.
        QCOMPARE(store.movedAside(), path() + ".invalid-20250615T150640Z");
        QFile aside(store.movedAside());
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), content);
        QCOMPARE(log.count("[History]"), 1);
        QVERIFY(store.insert(over(kNow), kNow));
        QCOMPARE(rowsOf(path(), "PRAGMA integrity_check").value(0).value(0), QStringLiteral("ok"));
        // cleanup removes only the database itself. With a fixed time, the next data row would
        // move its file to this same name.
        aside.remove();
    }

    void unwritableDirectoryPausesWithOneWarning()
    {
        // A regular file where the directory should be: refused even to root.
        QFile blocker(m_dir.filePath("blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LogCapture log;
        HistoryStore store(m_dir.filePath("blocked/history.sqlite"), "t");
        QVERIFY(!store.open(kNow));
        QVERIFY(store.paused());
        QVERIFY(!store.insert(over(kNow), kNow));
        QVERIFY(!store.insert(over(kNow + 1), kNow));
        QCOMPARE(log.count("[History] Paused"), 1);
        // The directory comes back: the next over is written.
        blocker.remove();
        // No new call to open is needed: insert tries again by itself. The time passed is the same
        // as before, so the retry does not wait for a delay to run out.
        QVERIFY(store.insert(over(kNow + 2), kNow));
        QVERIFY(!store.paused());
        QCOMPARE(log.count("[History] Resumed"), 1);
    }

    void fullDiskPausesWithOneWarning()
    {
        LogCapture log;
        HistoryStore store(path(), "t");
        store.setLimits({90, 200000, 500, 8}); // a file of at most eight pages
        QVERIFY(store.open(kNow));
        int written = 0;
        // Long callsigns fill the pages quickly, and 2000 only bounds the loop. Neither the age
        // nor the row limit is reached, so pruning cannot make room.
        for (int i = 0; i < 2000 && !store.paused(); ++i)
            written += store.insert(over(kNow + i, QString(200, QChar('A' + i % 26))), kNow) ? 1 : 0;
        QVERIFY(store.paused());
        QVERIFY(written > 0);
        QVERIFY(!store.insert(over(kNow - 5), kNow));
        QCOMPARE(log.count("[History] Paused"), 1);
        QCOMPARE(rowsOf(path(), "PRAGMA integrity_check").value(0).value(0), QStringLiteral("ok"));
        // Each insert that returned true has its row, and the refused ones left nothing behind.
        QCOMPARE(rowsOf(path(), "SELECT count(*) FROM overs").value(0).value(0).toInt(), written);
    }

    void writerWritesOffTheCallersThread()
    {
        {
            // The fixed clock keeps these overs recent for pruning, whatever day the test runs.
            HistoryWriter writer(path(), {}, [] { return kNow; });
            writer.start();
            for (int i = 0; i < 50; ++i)
                writer.enqueue(over(kNow - i));
            // Waits for the queue to be written, with a time limit, so the count below does not
            // race with the writer's thread.
            QVERIFY(writer.flush(10000));
            QCOMPARE(writer.written(), 50);
            writer.enqueue(over(kNow - 100));
        } // the destructor writes what is still queued
        QCOMPARE(rowsOf(path(), "SELECT count(*) FROM overs").value(0).value(0).toInt(), 51);
    }

private:
    // Nothing here makes the state directory; opening the store has to create it.
    QString path() const { return m_dir.filePath("state/history.sqlite"); }
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "test_history_store.moc"
