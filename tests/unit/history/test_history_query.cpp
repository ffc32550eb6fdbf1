/*
 * Seeds one SQLite history file with six overs, then checks the ways the history is read back:
 * parsed filters, paging, hourly activity totals, CSV text and the last-heard JSON. initTestCase
 * writes the rows through HistoryStore before the first test runs, and the reading tests then open
 * that same file through their own HistoryReader without changing it. Expected values therefore
 * depend on those six rows, so adding or moving one means going over the filter, paging and
 * activity expectations again. The CSV and last-heard tests build their records in memory and do
 * not touch the file.
 */
#include "history/lastheard.h"
#include "history/query.h"
#include "history/store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 kHour = 3600000;
// This instant is 400000 ms (6 min 40 s) past a full hour, so it is not itself the start of an
// hour bucket; the activity test depends on telling the two apart.
constexpr qint64 kNow = 1750000000000;

// Builds a finished over. The end reason follows the direction, squelch for the radio side and a
// quiet talker for the network side, so a test that needs another reason must overwrite endedBy.
// The default duration is exactly one minute, which lets the activity test count overs as whole
// minutes.
OverRecord row(qint64 startMs, OverDirection d, const QString &callsign, const QString &room,
               qint64 durationMs = 60000)
{
    OverRecord r;
    r.startMs = startMs;
    r.durationMs = durationMs;
    r.direction = d;
    r.callsign = callsign;
    r.room = room;
    r.endedBy = d == OverDirection::RadioToNetwork ? EndReason::SquelchClosed : EndReason::TalkerQuiet;
    return r;
}

} // namespace

class TestHistoryQuery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        HistoryStore store(path(), "seed");
        QVERIFY(store.open(kNow));
        const auto up = OverDirection::RadioToNetwork;
        const auto down = OverDirection::NetworkToRadio;
        // Each row is there for a case: mixed letter case, two rooms, a single radio_to_network
        // over, a callsign made of SQL wildcard characters, and ages on both sides of the 24-hour
        // and 30-hour windows used below.
        const QList<OverRecord> rows = {
            row(kNow - 1 * kHour, down, "YB0ABC", "Lobby"), row(kNow - 2 * kHour, up, "YC1GW", "Lobby"),
            row(kNow - 3 * kHour, down, "yb0xyz", "Jatim"), row(kNow - 26 * kHour, down, "YB0ABC", "Jatim"),
            row(kNow - 50 * kHour, down, "YB%_1", "Lobby"), row(kNow - 51 * kHour, down, "YB9Q", "Lobby"),
        };
        for (const OverRecord &r : rows)
            QVERIFY(store.insert(r, kNow));
    }

    void filters_data()
    {
        QTest::addColumn<QString>("callsign");
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<qint64>("fromMs");
        QTest::addColumn<qint64>("toMs");
        QTest::addColumn<QStringList>("expected"); // newest first
        QTest::newRow("all") << ""
                             << ""
                             << "" << 0LL << 0LL
                             << QStringList{"YB0ABC", "YC1GW", "yb0xyz", "YB0ABC", "YB%_1", "YB9Q"};
        // Matching ignores case both ways: the lower-case input finds YB0ABC, and the stored
        // yb0xyz comes back in its original spelling.
        QTest::newRow("callsign prefix, any case")
            << "yb0"
            << ""
            << "" << 0LL << 0LL << QStringList{"YB0ABC", "yb0xyz", "YB0ABC"};
        // As a LIKE pattern, an unescaped YB% would match five of the six rows. Only the row that
        // really has a percent sign in third place may come back.
        QTest::newRow("wildcards are text") << "YB%"
                                            << ""
                                            << "" << 0LL << 0LL << QStringList{"YB%_1"};
        QTest::newRow("room") << ""
                              << "Jatim"
                              << "" << 0LL << 0LL << QStringList{"yb0xyz", "YB0ABC"};
        QTest::newRow("direction") << ""
                                   << ""
                                   << "radio_to_network" << 0LL << 0LL << QStringList{"YC1GW"};
        // The upper bound is exclusive: YC1GW started exactly at kNow - 2 h and is left out, while
        // the overs 3 h and 26 h old lie inside the range.
        QTest::newRow("date range") << ""
                                    << ""
                                    << "" << kNow - 30 * kHour << kNow - 2 * kHour
                                    << QStringList{"yb0xyz", "YB0ABC"};
        // The conditions are combined with AND. The YB0ABC over from one hour ago fits the prefix,
        // the direction and the dates, but is dropped because it was in Lobby.
        QTest::newRow("all at once") << "YB0"
                                     << "Jatim"
                                     << "network_to_radio" << kNow - 30 * kHour << kNow
                                     << QStringList{"yb0xyz", "YB0ABC"};
        QTest::newRow("markup matches nothing") << "<img"
                                                << ""
                                                << "" << 0LL << 0LL << QStringList{};
    }
    void filters()
    {
        QFETCH(QString, callsign);
        QFETCH(QString, room);
        QFETCH(QString, direction);
        QFETCH(qint64, fromMs);
        QFETCH(qint64, toMs);
        QFETCH(QStringList, expected);
        // Zero stands for no limit in the data table, so it is turned into an empty string, which
        // the parser takes as a parameter that was not given.
        const QHash<QString, QString> params = {{"callsign", callsign},
                                                {"room", room},
                                                {"direction", direction},
                                                {"from_ms", fromMs ? QString::number(fromMs) : QString()},
                                                {"to_ms", toMs ? QString::number(toMs) : QString()}};
        QString error;
        const std::optional<HistoryFilter> filter =
            parseHistoryFilter([&](const char *key) { return params.value(key); }, &error);
        QVERIFY2(filter, qPrintable(error));
        HistoryReader reader(path());
        QString message;
        QVERIFY(reader.open(&message));
        const std::optional<HistoryPage> page = reader.page(*filter, &message);
        QVERIFY2(page, qPrintable(message));
        QStringList got;
        for (const OverRecord &r : page->rows)
            got << r.callsign;
        QCOMPARE(got, expected);
        // All six rows fit on one page under the limit the parser fills in when none is given, so
        // no case may announce a further page.
        QVERIFY(!page->more);
    }

    void pages()
    {
        HistoryReader reader(path());
        QString message;
        QVERIFY(reader.open(&message));
        HistoryFilter f;
        f.limit = 4;
        // Dereferencing without a check relies on the reader having opened; a failed query would
        // give an empty optional here.
        const HistoryPage first = *reader.page(f, &message);
        QCOMPARE(first.rows.size(), 4);
        QVERIFY(first.more);
        // With six rows and a limit of 4, the first page holds rows 0 to 3 and reports more.
        // Offset 4 leaves two, starting with the fifth newest, YB%_1.
        f.offset = 4;
        const HistoryPage second = *reader.page(f, &message);
        QCOMPARE(second.rows.size(), 2);
        QVERIFY(!second.more);
        QCOMPARE(second.rows[0].callsign, QStringLiteral("YB%_1"));
    }

    void refusedParameters_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("direction") << "direction"
                                   << "sideways";
        // Pages are not counted from zero, so 0 is refused instead of being read as the first
        // page.
        QTest::newRow("page 0") << "page"
                                << "0";
        QTest::newRow("limit") << "limit"
                               << "100000";
        QTest::newRow("date") << "from_ms"
                              << "yesterday";
    }
    void refusedParameters()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QString error;
        // Only the key under test gets a value; every other key reads as empty. The refusal can
        // then come from that one parameter alone.
        QVERIFY(!parseHistoryFilter([&](const char *k) { return key == k ? value : QString(); }, &error));
        QVERIFY(!error.isEmpty());
    }

    void unreadableFilesGiveAMessage_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QString>("says");
        QTest::newRow("missing") << QByteArray() << "No history yet";
        QTest::newRow("not a database") << QByteArray("garbage ").repeated(1000) << "damaged";
    }
    void unreadableFilesGiveAMessage()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, says);
        const QString file = m_dir.filePath("other.sqlite");
        // Both cases use the same file name, so what the previous one left must go before the
        // missing-file case can mean anything.
        QFile::remove(file);
        if (!content.isEmpty()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        HistoryReader reader(file);
        QString message;
        // Damage has to be noticed by open itself, before any page is asked for, and the message
        // must suit the cause.
        QVERIFY(!reader.open(&message));
        QVERIFY2(message.contains(says), qPrintable(message));
        QVERIFY(!QFile::exists(file) || QFileInfo(file).size() == content.size()); // never written
    }

    void activityPerHourStacksBothDirections()
    {
        HistoryReader reader(path());
        QString message;
        QVERIFY(reader.open(&message));
        // Asks for 24 buckets of one hour. The last is the hour still running, so the first begins
        // 23 full hours before that hour began.
        const auto buckets = reader.activity(kNow, kHour, 24, 0, &message);
        QVERIFY2(buckets, qPrintable(message));
        QCOMPARE(buckets->size(), 24);
        // Integer division rounds down to the hour: 1750000000000 becomes 1749999600000, the start
        // of the last bucket.
        const qint64 current = (kNow / kHour) * kHour;
        QCOMPARE(buckets->last().startMs, current);
        // Exact comparison of these doubles works because each over inside the window lasts 60000
        // ms and adds exactly one minute.
        double up = 0, down = 0;
        for (const ActivityBucket &b : *buckets) {
            up += b.radioToNetworkMin;
            down += b.networkToRadioMin;
        }
        QCOMPARE(up, 1.0);   // YC1GW
        QCOMPARE(down, 2.0); // YB0ABC and yb0xyz; the one 26 h ago is outside
    }

    void csvQuotesEveryField()
    {
        // The record has a quote, a comma and a line break in separate fields. The quote must come
        // out doubled, and the break stays a bare newline inside its quotes while records end in
        // CR LF. Start 0 gives the epoch in UTC, 1500 ms becomes 1.500, and the header line
        // carries no quotes.
        OverRecord r = row(0, OverDirection::NetworkToRadio, "YB\"1", "a,b", 1500);
        r.name = "line\nbreak";
        QCOMPARE(historyCsv({r}),
                 QByteArray("start_utc,duration_s,direction,room,callsign,name,keyed,ended_by,mode\r\n"
                            "\"1970-01-01T00:00:00.000Z\",\"1.500\",\"network_to_radio\",\"a,b\","
                            "\"YB\"\"1\",\"line\nbreak\",\"no\",\"talker_quiet\",\"\"\r\n"));
    }

    void lastHeardKeepsTwentyAndTheOnesInProgress()
    {
        LastHeard heard;
        for (int i = 0; i < 25; ++i) {
            const OverRecord r =
                row(kNow + i, OverDirection::NetworkToRadio, QString::number(i), "Lobby", 10);
            // Each over is started and then ended, which moves it from the ones in progress to the
            // recent list.
            heard.started(r);
            heard.ended(r);
        }
        // Its stored duration is 0 because it has not ended. The JSON must work it out from the
        // time passed in: kNow + 1100 less the start at kNow + 100 gives 1000 ms.
        OverRecord running = row(kNow + 100, OverDirection::RadioToNetwork, "YC1GW", "Lobby", 0);
        running.endedBy = EndReason::None;
        heard.started(running);
        const QJsonObject doc = QJsonDocument::fromJson(heard.json(kNow + 1100)).object();
        const QJsonArray recent = doc.value("recent").toArray();
        QCOMPARE(recent.size(), 20);
        // Callsigns 0 to 24 were heard. Newest first and cut to twenty, the list runs from 24 down
        // to 5, and the running over is not among them.
        QCOMPARE(recent.first().toObject().value("callsign").toString(), QStringLiteral("24"));
        QCOMPARE(recent.last().toObject().value("callsign").toString(), QStringLiteral("5"));
        const QJsonArray progress = doc.value("in_progress").toArray();
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress[0].toObject().value("duration_ms").toInt(), 1000);
        // EndReason::None is written as JSON null, not as a word.
        QVERIFY(progress[0].toObject().value("ended_by").isNull());
        QCOMPARE(progress[0].toObject().value("direction").toString(), QStringLiteral("radio_to_network"));
    }

private:
    QString path() const { return m_dir.filePath("history.sqlite"); }
    // Lives as long as the test object, so the seeded file outlasts each test and is deleted with
    // the directory at the end.
    QTemporaryDir m_dir;
};

// Runs on QCoreApplication, so no display is needed. The moc include below must stay, because a
// Q_OBJECT class defined in a .cpp file needs its generated code in the same unit.
QTEST_GUILESS_MAIN(TestHistoryQuery)
#include "test_history_query.moc"
