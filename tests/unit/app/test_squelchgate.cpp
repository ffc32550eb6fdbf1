// The uplink's rule over the squelch: time-out, penalty, anti-kerchunk and
// hang, driven by scripted squelch edges on a clock of our own.
#include "app/squelchgate.h"

#include <QtTest>

namespace {

// There is no default case, so a compiler can warn when an action is added and not named here. The
// "?" is left for a value outside the enum.
const char *actionName(SquelchGate::Action a)
{
    switch (a) {
    case SquelchGate::Action::None:
        return "None";
    case SquelchGate::Action::Start:
        return "Start";
    case SquelchGate::Action::Stop:
        return "Stop";
    case SquelchGate::Action::TimeOut:
        return "TimeOut";
    case SquelchGate::Action::WarnAgain:
        return "WarnAgain";
    case SquelchGate::Action::Cleared:
        return "Cleared";
    }
    return "?";
}

// Runs "o<ms>" (open) and "c<ms>" (close) edges, and "e<ms>" (the end),
// firing every deadline on time as the daemon's timer does. The result is
// each action with its time, e.g. "Start@0 Stop@1000".
QString run(SquelchGate &gate, const QString &script)
{
    QStringList out;
    // None is left out, so an expected string lists just the moments at which the gate asked for
    // something.
    auto record = [&out](SquelchGate::Action a, qint64 t) {
        if (a != SquelchGate::Action::None)
            out << QStringLiteral("%1@%2").arg(QLatin1String(actionName(a))).arg(t);
    };
    // The deadline is asked for again after each tick, since a tick can set the next one: the
    // hourly warning fires twice within a single step this way. A deadline equal to t fires before
    // the edge at t.
    auto fireUntil = [&](qint64 t) {
        for (auto due = gate.nextDeadline(); due && *due <= t; due = gate.nextDeadline())
            record(gate.tick(*due), *due);
    };
    for (const QString &step : script.split(' ', Qt::SkipEmptyParts)) {
        const qint64 t = step.mid(1).toLongLong();
        fireUntil(t);
        // An "e" step matches neither branch. It only moves the clock on, so that deadlines up to
        // that time fire.
        if (step.startsWith('o'))
            record(gate.squelch(true, t), t);
        else if (step.startsWith('c'))
            record(gate.squelch(false, t), t);
    }
    return out.join(' ');
}

} // namespace

// The gate is handed the time with each call, so hours of squelch pass without waiting.
class TestSquelchGate : public QObject
{
    Q_OBJECT

private slots:
    void actions_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("hangMs");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("actions");
        // Longer than any script that uses it, so the time-out stays out of those rows.
        const int big = 180000;
        QTest::newRow("an over") << big << 0 << 0 << "o0 c1000 e5000"
                                 << "Start@0 Stop@1000";
        // The opening at 100 and the closing at 300 repeat the state the gate is already in and
        // yield nothing.
        QTest::newRow("repeated edges count once") << big << 0 << 0 << "o0 o100 c200 c300"
                                                   << "Start@0 Stop@200";
        QTest::newRow("time-out cuts the over") << 3000 << 0 << 0 << "o0 e10000"
                                                << "Start@0 TimeOut@3000";
        // The penalty runs for 2000 ms from the closing at 5000, not from the time-out at 3000.
        QTest::newRow("penalty after the closing") << 3000 << 0 << 0 << "o0 c5000 e9000"
                                                   << "Start@0 TimeOut@3000 Cleared@7000";
        // The opening at 6000 comes 1000 ms into the penalty and yields no start. The penalty
        // counts afresh from the closing at 6500 and ends at 8500, so the opening at 9000 is a
        // normal over.
        QTest::newRow("an opening inside the penalty starts it again")
            << 3000 << 0 << 0 << "o0 c5000 o6000 c6500 o9000 c9500"
            << "Start@0 TimeOut@3000 Cleared@8500 Start@9000 Stop@9500";
        // The penalty ends at 4000 + 2000, the very moment of the opening. The deadline goes
        // first, which makes that opening a new over.
        QTest::newRow("two seconds closed: a new over")
            << 3000 << 0 << 0 << "o0 c4000 o6000 c6100"
            << "Start@0 TimeOut@3000 Cleared@6000 Start@6000 Stop@6100";
        // One hour is 3600000 ms, counted from the time-out at 1000 and then from the first
        // repeat.
        QTest::newRow("the warning repeats once an hour while open")
            << 1000 << 0 << 0 << "o0 e7300000"
            << "Start@0 TimeOut@1000 WarnAgain@3601000 WarnAgain@7201000";
        QTest::newRow("no time-out when off") << 0 << 0 << 0 << "o0 e10000000"
                                              << "Start@0";
        QTest::newRow("kerchunk sends nothing") << big << 500 << 0 << "o0 c100 e3000"
                                                << "";
        QTest::newRow("a long opening starts after the minimum") << big << 500 << 0 << "o0 c2000"
                                                                 << "Start@500 Stop@2000";
        // Closing at 499 is one millisecond short of the minimum. The next opening counts from its
        // own start: 1000 + 500.
        QTest::newRow("kerchunk, then an over") << big << 500 << 0 << "o0 c499 o1000 c3000"
                                                << "Start@1500 Stop@3000";
        // The hang would end at 1300, so the opening at 1200 carries the over on. The last closing
        // at 3000 stops it at 3300.
        QTest::newRow("a short drop is one over") << big << 0 << 300 << "o0 c1000 o1200 c3000 e4000"
                                                  << "Start@0 Stop@3300";
        QTest::newRow("a drop longer than the hang ends the over")
            << big << 0 << 300 << "o0 c1000 o1400 c1500 e2000"
            << "Start@0 Stop@1300 Start@1400 Stop@1800";
        // The time-out counts from the opening at 0; neither the closing at 2800 nor the opening
        // at 2900 sets it back.
        QTest::newRow("the hang joins openings into one over for the time-out")
            << 3000 << 0 << 500 << "o0 c2800 o2900 e9000"
            << "Start@0 TimeOut@3000";
        // The hang would last until 3300, so the time-out at 3000 still strikes. The penalty
        // counts from the closing: 2800 + 2000.
        QTest::newRow("time-out inside the hang: penalty from the closing")
            << 3000 << 0 << 500 << "o0 c2800 e6000"
            << "Start@0 TimeOut@3000 Cleared@4800";
        // The time-out comes before the minimum has passed, so it is reported for an over that
        // never started.
        QTest::newRow("time-out shorter than the minimum") << 300 << 500 << 0 << "o0 e1000"
                                                           << "TimeOut@300";
        // The minimum delays the start but not the time-out, which falls at 3000 and not at 3500.
        QTest::newRow("minimum and time-out: counted from the opening") << 3000 << 500 << 0 << "o0 e4000"
                                                                        << "Start@500 TimeOut@3000";
    }
    void actions()
    {
        QFETCH(int, timeoutMs);
        QFETCH(int, minMs);
        QFETCH(int, hangMs);
        QFETCH(QString, script);
        SquelchGate gate;
        gate.setTiming({timeoutMs, minMs, hangMs});
        QTEST(run(gate, script), "actions");
    }

    void heldFramesOpenTheOver()
    {
        SquelchGate gate;
        gate.setTiming({180000, 500, 0});
        QVERIFY(!gate.wantsFrames());
        gate.squelch(true, 0);
        QVERIFY(gate.wantsFrames());
        const QVector<QByteArray> first{"f1", "f2", "f3"};
        for (const QByteArray &f : first)
            QVERIFY(gate.hold(f));
        // Frames are held from the opening until the minimum has passed, one millisecond later
        // than this.
        QCOMPARE(gate.tick(499), SquelchGate::Action::None);
        QCOMPARE(gate.tick(500), SquelchGate::Action::Start);
        QCOMPARE(gate.takeHeld(), first);
        // Taking the held frames empties the store, so they cannot be sent twice. Once the over
        // has started, hold() refuses frames.
        QVERIFY(gate.takeHeld().isEmpty());
        QVERIFY(!gate.hold("f4"));
        QVERIFY(gate.inOver());
    }

    void aKerchunkLeavesNothingHeld()
    {
        SquelchGate gate;
        gate.setTiming({180000, 500, 0});
        gate.squelch(true, 0);
        gate.hold("k1");
        gate.squelch(false, 100);
        QVERIFY(!gate.wantsFrames());
        QVERIFY(!gate.hold("x"));
        // Had k1 outlived the short opening, it would now stand ahead of n1 at the start of this
        // over.
        gate.squelch(true, 1000);
        gate.hold("n1");
        QCOMPARE(gate.tick(1500), SquelchGate::Action::Start);
        QCOMPARE(gate.takeHeld(), QVector<QByteArray>{"n1"});
    }

    void heldFramesAreBounded()
    {
        SquelchGate gate;
        gate.setTiming({180000, 2000, 0});
        gate.squelch(true, 0);
        // Ten frames more than fit are offered within the minimum of 2000 ms; the surplus is
        // dropped from the end.
        for (int i = 0; i < SquelchGate::kMaxHeldFrames + 10; ++i)
            gate.hold(QByteArray::number(i));
        gate.tick(2000);
        const QVector<QByteArray> held = gate.takeHeld();
        QCOMPARE(held.size(), SquelchGate::kMaxHeldFrames);
        QCOMPARE(held.first(), QByteArray("0")); // the over's start is what is kept
    }

    void nothingGoesAfterTheTimeOut()
    {
        SquelchGate gate;
        gate.setTiming({1000, 0, 200});
        gate.squelch(true, 0);
        QVERIFY(gate.inOver());
        QCOMPARE(gate.tick(1000), SquelchGate::Action::TimeOut);
        QVERIFY(gate.timedOut());
        QVERIFY(!gate.inOver());
        QVERIFY(!gate.wantsFrames());
        QVERIFY(!gate.hold("b"));
        // The length counts from the opening at 0 and runs on past the time-out at 1000.
        QCOMPARE(gate.overMs(1500), qint64(1500));
    }
};

QTEST_GUILESS_MAIN(TestSquelchGate)
#include "test_squelchgate.moc"
