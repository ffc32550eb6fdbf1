// The tracker on a driven clock: overs, time in PTT and uplink, links that
// heal, and the reading of /proc's stat line.
#include "metrics/process.h"
#include "metrics/tracker.h"

#include <QtTest>

// Drives one Tracker by hand and checks its figures, the events it sends and the number of state
// notices. Time moves when a test adds milliseconds to m_now, which makes durations exact without
// waiting. The listeners installed by init() record into m_events and m_stateCalls, and the tests
// read those after their calls. The later tests leave the tracker aside and check the parsing of
// process data, first on fixed text and last on the running process.
class TestMetricsTracker : public QObject
{
    Q_OBJECT

    qint64 m_now = 0;
    Tracker m_tracker;
    QVector<GatewayEvent> m_events;
    int m_stateCalls = 0;

private slots:
    // Qt Test calls this before every test function, so none sees the events or counts of another.
    void init()
    {
        m_now = 10000;
        // Must come before the clocks and listeners are set: the assignment replaces the whole
        // object and would overwrite anything installed earlier.
        m_tracker = Tracker();
        // The first clock measures durations and follows m_now, which the lambda reads at each
        // call. The second is a fixed wall clock and comes back as atMs in the events.
        m_tracker.setClocks([this] { return m_now; }, [] { return qint64(1700000000000); });
        m_events.clear();
        m_stateCalls = 0;
        m_tracker.addEventListener([this](const GatewayEvent &e) { m_events.append(e); });
        m_tracker.addStateListener([this] { ++m_stateCalls; });
    }

    void stopwatchCountsTheRunningStretch()
    {
        // The stretch from 1000 to 3000 ms gives 2.0 s and stays at that while stopped, even when
        // read at 9000. The new stretch from 10000 adds 250 ms by 10250, hence 2.25.
        Stopwatch w;
        w.set(true, 1000);
        QCOMPARE(w.seconds(1500), 0.5);
        w.set(true, 1600); // no change: the stretch keeps its start
        w.set(false, 3000);
        QCOMPARE(w.seconds(9000), 2.0);
        w.set(true, 10000);
        QCOMPARE(w.seconds(10250), 2.25);
    }

    void uplinkOver()
    {
        m_tracker.overStarted(Direction::Uplink, "YB1ABC", "Lobby");
        m_now += 2500;
        QCOMPARE(m_tracker.figures().uplink.seconds(m_now), 2.5);
        m_tracker.overEnded(Direction::Uplink, "squelch");
        m_tracker.overEnded(Direction::Uplink, "squelch"); // ended already: nothing
        QCOMPARE(m_tracker.figures().overs[int(Direction::Uplink)], 1.0);
        QCOMPARE(m_tracker.figures().overs[int(Direction::Downlink)], 0.0);
        QCOMPARE(m_events.size(), 2);
        const GatewayEvent end = m_events.last();
        QCOMPARE(end.kind, GatewayEvent::Kind::OverEnd);
        // overEnded() is given neither callsign nor room, so the tracker has to keep both from
        // overStarted() until the over ends.
        QCOMPARE(end.callsign, QStringLiteral("YB1ABC"));
        QCOMPARE(end.room, QStringLiteral("Lobby"));
        QCOMPARE(end.durationSeconds, 2.5);
        QCOMPARE(end.how, QStringLiteral("squelch"));
        QCOMPARE(end.atMs, qint64(1700000000000));
        // Time goes on after the end to show that the uplink stopwatch was really stopped.
        m_now += 1000;
        QCOMPARE(m_tracker.figures().uplink.seconds(m_now), 2.5);
    }

    void timeoutEndsTheOverAsTimeout()
    {
        m_tracker.overStarted(Direction::Downlink, "YC2XYZ", "Lobby");
        // The time-out comes before the end and is remembered: it replaces the "released" passed
        // next. It must be used up by that one over, which the second over below checks.
        m_tracker.timeoutOccurred(Direction::Downlink);
        m_tracker.overEnded(Direction::Downlink, "released");
        QCOMPARE(m_tracker.figures().timeouts[int(Direction::Downlink)], 1.0);
        QCOMPARE(m_events.last().how, QStringLiteral("timeout"));
        // The next over ends as it does.
        m_tracker.overStarted(Direction::Downlink, "YC2XYZ", "Lobby");
        m_tracker.overEnded(Direction::Downlink, "released");
        QCOMPARE(m_events.last().how, QStringLiteral("released"));
    }

    void anotherTalkerStartsAnotherOver()
    {
        m_tracker.overStarted(Direction::Downlink, "YC2XYZ", "Lobby");
        m_tracker.overStarted(Direction::Downlink, "YC2XYZ", "Lobby"); // the same over, listed again
        m_tracker.overStarted(Direction::Downlink, "YD3QRS", "Lobby");
        QCOMPARE(m_tracker.figures().overs[int(Direction::Downlink)], 2.0);
        // Start, end, start: the repeated listing adds no event, and the change of talker closes
        // the first over before opening the second. Index 1 is therefore that closing event.
        QCOMPARE(m_events.size(), 3);
        QCOMPARE(m_events[1].how, QStringLiteral("next_talker"));
    }

    void pttTimeAndRepeats()
    {
        m_tracker.pttChanged(true);
        // A repeat must neither restart the stopwatch nor notify anyone, so 4.0 s, two events and
        // two state calls remain.
        m_tracker.pttChanged(true);
        m_now += 4000;
        m_tracker.pttChanged(false);
        QCOMPARE(m_tracker.figures().ptt.seconds(m_now), 4.0);
        QCOMPARE(m_events.size(), 2);
        QCOMPARE(m_stateCalls, 2);
        QVERIFY(m_events[0].on);
        QVERIFY(!m_events[1].on);
    }

    void linksHealOnlyAfterALoss()
    {
        m_tracker.linkChanged(LinkKind::Server, true); // the first connection
        m_tracker.linkChanged(LinkKind::Server, false);
        m_tracker.linkChanged(LinkKind::Server, false);
        m_tracker.linkChanged(LinkKind::Server, true);
        // Of the five changes just two make events: the loss and the return of the server link.
        // The first connection, the repeated loss and this one leave no trace.
        m_tracker.linkChanged(LinkKind::Voice, false); // never up: not lost
        QCOMPARE(m_tracker.figures().reconnects[int(LinkKind::Server)], 1.0);
        QCOMPARE(m_tracker.figures().reconnects[int(LinkKind::Voice)], 0.0);
        QCOMPARE(m_events.size(), 2);
        QCOMPARE(m_events[0].kind, GatewayEvent::Kind::LinkLost);
        QCOMPARE(m_events[1].kind, GatewayEvent::Kind::LinkHealed);
        QCOMPARE(m_events[1].link, LinkKind::Server);
    }

    void procStat_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qulonglong>("userTicks");
        QTest::addColumn<qlonglong>("rssPages");
        // Begins at the state letter, the field after the name. The values used later are 150 user
        // and 50 system ticks, start tick 4200, 123456789 virtual bytes and 321 resident pages.
        const QByteArray tail =
            " S 1 2 3 4 5 6 7 8 9 10 150 50 0 0 20 0 1 0 4200 123456789 321 18446744073709551615";
        QTest::newRow("plain") << QByteArray("4242 (vokar-appliance)") + tail << true << 150ULL << 321LL;
        // The name may itself hold spaces and parentheses, so it ends at the last ")" of the line.
        // Splitting at the first one would shift every field after it.
        QTest::newRow("name with ) and spaces")
            << QByteArray("4242 (a) b (c)") + tail << true << 150ULL << 321LL;
        QTest::newRow("truncated") << QByteArray("4242 (x) S 1 2 3") << false << 0ULL << 0LL;
        QTest::newRow("no name") << QByteArray("garbage") << false << 0ULL << 0LL;
    }
    void procStat()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        const std::optional<ProcStat> s = parseProcStat(line);
        QCOMPARE(bool(s), valid);
        if (!s)
            return;
        QFETCH(qulonglong, userTicks);
        QFETCH(qlonglong, rssPages);
        QCOMPARE(s->userTicks, userTicks);
        QCOMPARE(s->residentPages, rssPages);
        // With boot at 1700000000, 100 ticks a second and 4096-byte pages: (150 + 50) / 100 = 2.0
        // s of CPU time, and a start at 1700000000 + 4200 / 100 = 1700000042.
        const ProcessFigures p = processFigures(*s, 1700000000, 100, 4096, 7, 1024);
        QCOMPARE(p.cpuSeconds, 2.0);
        QCOMPARE(p.residentBytes, 321.0 * 4096);
        QCOMPARE(p.startTimeSeconds, 1700000042.0);
        QCOMPARE(p.virtualBytes, 123456789.0);
    }

    void bootTime()
    {
        QCOMPARE(parseBootTime("cpu 1 2 3\nbtime 1700000000\nprocesses 9\n"),
                 std::optional<qlonglong>(1700000000));
        // A missing btime line must give no value rather than 0, which would pass for a boot in
        // 1970.
        QVERIFY(!parseBootTime("cpu 1 2 3\n"));
    }

    void ownProcessIsRead()
    {
        const ProcessFigures p = readProcessFigures();
        QVERIFY(p.residentBytes > 0);
        // Standard input, output and error usually account for the first three.
        QVERIFY(p.openFds >= 3);
        // 1e9 seconds is a date in 2001. Ticks since boot that were never added to the boot time
        // would stay far below it.
        QVERIFY(p.startTimeSeconds > 1e9);
    }
};

QTEST_GUILESS_MAIN(TestMetricsTracker)
#include "test_metrics_tracker.moc"
