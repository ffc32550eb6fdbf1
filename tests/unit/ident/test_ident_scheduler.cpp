/*
 * Checks the identification scheduler in two independent ways, with time passed in as plain
 * milliseconds. Table rows hold a script that run() turns into timed calls, and the Start and
 * Cancel answers come back as text to compare. For random traffic, simulate() feeds the same
 * moments to a scheduler and to a Judge, which keeps its own debts and busy stretches and records
 * a fault when an answer breaks a rule. In both, a Start sets a finish time that the driver must
 * later report with finished(), and a Cancel clears it. The order of calls within one moment
 * matters throughout.
 */
#include "ident/scheduler.h"

#include <QtTest>

#include <algorithm>
#include <map>
#include <random>

// When the station identifies, on a fake clock: short scripts for each rule,
// then hours of random traffic against the properties an unattended station
// must keep.
class TestIdentScheduler : public QObject
{
    Q_OBJECT

private slots:
    void scripted_data();
    void scripted();
    void randomTraffic_data();
    void randomTraffic();
};

namespace {

using Action = IdentScheduler::Action;
constexpr qint64 kTickMs = 1000;
constexpr qint64 kIdentLengthMs = 10000;

qint64 ms(const QString &seconds)
{
    return qint64(seconds.toDouble() * 1000);
}

QString secondsText(qint64 t)
{
    return QString::number(double(t) / 1000.0);
}

// Script words, times in seconds: policy@T=I (identify after keying, every
// I s), idle@T=I (every I s even when idle), off@T, key@T, talk@A-B (a
// member's over that keys PTT), over@A-B (one that does not), sq@A-B (local
// squelch open), stop@T (emergency stop), due@T (writes the due-in), end@T.
// The scheduler is ticked every second and an identification lasts 10 s.
QString run(const QString &script)
{
    // Equal times keep the order in which the script names them, since a multimap inserts after
    // its equals. With talk@545-560 due@545 the over begins before the due-in is asked.
    std::multimap<qint64, std::function<void(qint64)>> events;
    IdentScheduler s(0);
    QStringList out;
    qint64 end = 0;
    qint64 finishAt = -1;

    // Turns an answer into output text and keeps finishAt in step with it. lateMs() is read right
    // after the call that answered Start; a start before its deadline is written without a
    // lateness.
    auto act = [&](Action a, qint64 t) {
        if (a == Action::Start) {
            out << (s.lateMs() > 0
                        ? QStringLiteral("start@%1 late %2").arg(secondsText(t), secondsText(s.lateMs()))
                        : QStringLiteral("start@%1").arg(secondsText(t)));
            finishAt = t + kIdentLengthMs;
        } else if (a == Action::Cancel) {
            out << QStringLiteral("cancel@%1").arg(secondsText(t));
            finishAt = -1;
        }
    };
    for (const QString &word : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString kind = word.section(QLatin1Char('@'), 0, 0);
        const QString when = word.section(QLatin1Char('@'), 1);
        const qint64 a = ms(when.section(QRegularExpression("[-=]"), 0, 0));
        const QString rest = when.section(QRegularExpression("[-=]"), 1);
        if (kind == "policy" || kind == "idle") {
            // p is copied into the handler because it dies with this pass of the loop, while the
            // handler runs later. The scheduler, act and out live until run() returns and are
            // captured by reference.
            const IdentScheduler::Policy p{true, ms(rest), kind == "policy"};
            events.emplace(a, [&, p](qint64 t) { act(s.setPolicy(p, t), t); });
        } else if (kind == "off") {
            events.emplace(a, [&](qint64 t) { act(s.setPolicy({}, t), t); });
        } else if (kind == "key") {
            events.emplace(a, [&](qint64 t) { s.transmitterKeyed(t); });
        } else if (kind == "talk" || kind == "over") {
            const bool keys = kind == "talk";
            // The over is announced before the keying it causes. Both words end through
            // roomOverEnded(), so over@ occupies the channel just as long but leaves nothing owed.
            events.emplace(a, [&, keys](qint64 t) {
                act(s.roomOverStarted(t), t);
                if (keys)
                    s.transmitterKeyed(t);
            });
            events.emplace(ms(rest), [&](qint64 t) { act(s.roomOverEnded(t), t); });
        } else if (kind == "sq") {
            events.emplace(a, [&](qint64 t) { act(s.squelchChanged(true, t), t); });
            events.emplace(ms(rest), [&](qint64 t) { act(s.squelchChanged(false, t), t); });
        } else if (kind == "stop") {
            events.emplace(a, [&](qint64 t) { act(s.emergencyStop(t), t); });
        } else if (kind == "due") {
            events.emplace(a, [&](qint64 t) {
                const std::optional<qint64> due = s.dueInMs(t);
                out << QStringLiteral("due@%1=%2").arg(secondsText(t), due ? secondsText(*due) : "-");
            });
        } else if (kind == "end") {
            end = a;
        } else {
            // A misspelt word stops the program; skipped quietly, it could let a row that expects
            // silence pass for the wrong reason.
            qFatal("unknown script word %s", qPrintable(word));
        }
    }
    // Events after the last tick's second are not run: with end@130, a due@700 leaves no output.
    // Without an end word the loop makes a single pass at 0.
    for (qint64 t = 0; t <= end; t += kTickMs) {
        // Events of this second first, then the end of a playing one, then the tick.
        for (auto it = events.begin(); it != events.end() && it->first < t + kTickMs;) {
            // An identification that has run out by the time of this event must end first, or the
            // scheduler would still count it as playing. One started at 540 s is finished before
            // an event at 550 s is handled.
            if (finishAt >= 0 && finishAt <= it->first) {
                s.finished(finishAt);
                finishAt = -1;
            }
            it->second(it->first);
            it = events.erase(it);
        }
        if (finishAt >= 0 && finishAt <= t) {
            s.finished(finishAt);
            finishAt = -1;
        }
        act(s.tick(t), t);
    }
    return out.join(QLatin1Char(' '));
}

} // namespace

void TestIdentScheduler::scripted_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");

    QTest::newRow("never keyed: silent for hours") << "policy@0=600 sq@100-130 over@200-260 end@14400"
                                                   << "";
    QTest::newRow("off: silent even when keyed") << "talk@100-110 key@300 end@3600"
                                                 << "";
    // The deadline of 600 s less its last minute gives 540. The next interval counts from that
    // start: 540 + 600 - 60 = 1080, then 1620.
    QTest::newRow("idle channel: on the interval, in the minute before it is due")
        << "idle@0=600 end@1800"
        << "start@540 start@1080 start@1620";
    // The deadline counts from the policy at 0, not from the keying at 100: 600 - 60 = 540.
    // Nothing is keyed afterwards, so no second start follows.
    QTest::newRow("keyed: idle channel in the last minute") << "policy@0=600 talk@100-110 end@1800"
                                                            << "start@540";
    QTest::newRow("end of an over in the last minute") << "policy@0=600 talk@100-110 talk@530-580 end@700"
                                                       << "start@580";
    QTest::newRow("over across the deadline: in its tail, late")
        << "policy@0=600 talk@100-110 talk@530-700 end@800"
        << "start@700 late 100";
    // The interval ran out long before the keying, so the debt falls due at the keying itself:
    // 3030 - 3000 = 30 s late, not 2430.
    QTest::newRow("first over after a long quiet: in its tail") << "policy@0=600 talk@3000-3030 end@3100"
                                                                << "start@3030 late 30";
    QTest::newRow("open squelch holds it past the deadline") << "policy@0=600 talk@100-110 sq@530-650 end@700"
                                                             << "start@650 late 50";
    QTest::newRow("over then squelch: waits for both")
        << "policy@0=600 talk@100-110 talk@530-620 sq@615-660 end@700"
        << "start@660 late 60";
    QTest::newRow("squelch opening before the over ends: not in its tail")
        << "policy@0=600 talk@100-110 talk@530-620 sq@619.5-640 end@700"
        << "start@640 late 40";
    // The keying at 545 falls into the identification begun at 540, and while that plays there is
    // no due-in. At 555 the new deadline is 540 + 600 = 1140, so 585 s away, counted from the
    // start and not from the keying; its last minute begins at 1080.
    QTest::newRow("plays on when a member starts; his keying is owed again")
        << "policy@0=600 talk@100-110 talk@545-560 due@545 due@555 end@1200"
        << "start@540 due@545=- due@555=585 start@1080";
    QTest::newRow("due in: nothing owed, then counting")
        << "policy@0=600 due@50 talk@100-110 due@120 due@700 end@130"
        << "due@50=- due@120=480";
    QTest::newRow("emergency stop: the playing one cancelled, nothing owed")
        << "policy@0=600 talk@100-110 stop@545 end@3000"
        << "start@540 cancel@545";
    QTest::newRow("emergency stop: a pending one dropped") << "policy@0=600 talk@100-700 stop@650 end@3000"
                                                           << "";
    QTest::newRow("emergency stop: the interval counts from it") << "idle@0=600 stop@300 end@900"
                                                                 << "start@840";
    QTest::newRow("switched off while playing: cancelled; on again owes nothing older")
        << "policy@0=600 talk@100-110 off@545 policy@546=600 end@3000"
        << "start@540 cancel@545";
    QTest::newRow("keyed while off is not owed") << "talk@100-110 policy@200=600 end@3000"
                                                 << "";
    // The new deadline lies in the past. It lands on the keying at 100 and not on 60, where the
    // first short interval ends, hence 200 - 100 = 100 s late.
    QTest::newRow("shorter interval: at once on an idle channel")
        << "policy@0=3600 talk@100-110 policy@200=60 end@300"
        << "start@200 late 100";
    // 1200 - 60 = 1140: the new interval counts from 0, not from the change at 200.
    QTest::newRow("longer interval: later") << "policy@0=600 talk@100-110 policy@200=1200 end@1300"
                                            << "start@1140";
}

void TestIdentScheduler::scripted()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    QCOMPARE(run(script), expected);
}

// ---------------------------------------------------------------------------
// Random traffic. The test keeps its own account of what the channel did and
// judges every answer against the rules, not against a second scheduler.

namespace {

// A gap of 0 switches that kind of event off, and the matching maximum is then not read. With a
// gap above 0 the maximum must be at least 1, the lower bound of the drawn length.
struct Traffic
{
    double overGapS;    // mean quiet between the room's overs; 0: the room never talks
    double overMaxS;    // overs last 1 s up to this
    double squelchGapS; // mean time between local overs; 0: none
    double squelchMaxS;
    double stopGapS;     // mean time between emergency stops; 0: none
    double settingsGapS; // mean time between setting changes; 0: none
    bool courtesyKeys;   // a local over is confirmed with a keyed courtesy tone
};

} // namespace
Q_DECLARE_METATYPE(Traffic)
namespace {

struct Obligation
{
    qint64 sinceMs;
    // Keeping the longest makes the check lenient: after a change from 600 to 3600 s and back, the
    // debt is still allowed 3600 s.
    qint64 intervalMs; // the longest interval in force since
    bool idle;         // owed by the interval alone, not by a keying
};

// Room, squelch and setting changes are reported here before the scheduler's answer to them is
// judged, and check() follows at the end of the moment. A start settles the whole list of debts,
// because one identification covers the keyings before it; a keying while it plays is booked
// afterwards and owed anew.
class Judge
{
public:
    explicit Judge(const IdentScheduler::Policy &p) : m_policy(p) {}

    QStringList faults;
    int starts = 0;
    qint64 worstLateMs = 0;
    qint64 longestBusyMs = 0;

    // Switching off forgives all debts. Switching on, or going over to identifying after keying,
    // drops the debts owed by the interval alone. Entering interval mode opens a new debt at t,
    // while staying in it keeps the old one with its older start.
    void policy(const IdentScheduler::Policy &p, qint64 t)
    {
        if (!p.enabled) {
            m_owed.clear();
        } else {
            if (!m_policy.enabled || (p.afterTxOnly && !m_policy.afterTxOnly))
                dropIdle();
            for (Obligation &o : m_owed)
                o.intervalMs = qMax(o.intervalMs, p.intervalMs);
            if (!p.afterTxOnly && (!m_policy.enabled || m_policy.afterTxOnly))
                m_owed.push_back({t, p.intervalMs, true});
        }
        if (!m_policy.enabled && p.enabled)
            m_keyedSince = false;
        m_policy = p;
        m_lastPolicyMs = t;
    }
    void keyed(qint64 t)
    {
        if (m_policy.enabled) {
            m_owed.push_back({t, m_policy.intervalMs, false});
            m_keyedSince = true;
        }
    }
    void stop(qint64 t)
    {
        // The operator took the transmitter off the air: what was owed goes.
        m_owed.clear();
        m_keyedSince = false;
        if (m_policy.enabled && !m_policy.afterTxOnly)
            m_owed.push_back({t, m_policy.intervalMs, true});
        m_playing = false;
    }
    // The assignment takes effect before busyChange() runs, which reads the two members and
    // ignores its bool.
    void room(bool talking, qint64 t) { busyChange(m_room = talking, t); }
    void squelch(bool open, qint64 t) { busyChange(m_squelch = open, t); }
    void finished() { m_playing = false; }

    void action(Action a, qint64 t, qint64 lateMs)
    {
        if (a == Action::Cancel) {
            if (!m_playing)
                fault(t, "cancelled with nothing playing");
            m_playing = false;
            return;
        }
        if (a != Action::Start)
            return;
        ++starts;
        if (m_room)
            fault(t, "started while a member talks");
        if (m_squelch)
            fault(t, "started with the squelch open");
        if (m_playing)
            fault(t, "started while one plays");
        if (!m_policy.enabled)
            fault(t, "started while off");
        if (m_policy.afterTxOnly && !m_keyedSince)
            fault(t, "started without a keying since the last one");
        // Late only because the channel was busy at the deadline, or the
        // settings moved the deadline; a tick's delay aside.
        if (m_lastPolicyMs < t - lateMs) {
            // t - lateMs is the deadline. A start at 700 s that is 100 s late was due at 600 s, so
            // the channel must have been busy at 600 s.
            if (lateMs > kTickMs && !busyAt(t - lateMs))
                fault(t, QStringLiteral("%1 ms late, but the channel was free then").arg(lateMs));
            worstLateMs = qMax(worstLateMs, lateMs);
        }
        m_owed.clear();
        m_keyedSince = false;
        if (m_policy.enabled && !m_policy.afterTxOnly)
            m_owed.push_back({t, m_policy.intervalMs, true});
        m_playing = true;
    }

    // After all answers at t: a debt past its interval on a free channel
    // (longer than a tick) is a station that failed to identify.
    void check(qint64 t)
    {
        if (m_room || m_squelch || m_playing)
            return;
        for (const Obligation &o : m_owed) {
            if (t >= o.sinceMs + o.intervalMs + kTickMs) {
                fault(t, QStringLiteral("owed since %1 (%2), interval %3, channel free, not sent")
                             .arg(o.sinceMs)
                             .arg(o.idle ? "interval" : "keyed")
                             .arg(o.intervalMs));
                // Clearing the list reports a missed identification once instead of at each tick
                // that follows.
                m_owed.clear();
                return;
            }
        }
    }

private:
    void fault(qint64 t, const QString &what)
    {
        if (faults.size() < 10)
            faults << QStringLiteral("at %1 ms: %2").arg(t).arg(what);
    }
    void dropIdle()
    {
        m_owed.erase(std::remove_if(m_owed.begin(), m_owed.end(), [](const Obligation &o) { return o.idle; }),
                     m_owed.end());
    }
    // Room and squelch merge into one stretch, from the first of them until both are quiet: an
    // over 530-620 with a squelch 615-660 is one stretch of 130 s. Its length is booked when it
    // closes.
    void busyChange(bool, qint64 t)
    {
        const bool busy = m_room || m_squelch;
        if (busy && m_busyFrom < 0) {
            m_busyFrom = t;
        } else if (!busy && m_busyFrom >= 0) {
            m_busy.push_back({m_busyFrom, t});
            longestBusyMs = qMax(longestBusyMs, t - m_busyFrom);
            m_busyFrom = -1;
        }
    }
    // Both ends of a stretch count as busy. Stretches are stored in time order, so the backward
    // search can stop at the first one that ended before t.
    bool busyAt(qint64 t) const
    {
        if (m_busyFrom >= 0 && t >= m_busyFrom)
            return true;
        for (auto it = m_busy.rbegin(); it != m_busy.rend(); ++it) {
            if (t >= it->first && t <= it->second)
                return true;
            if (it->second < t)
                break;
        }
        return false;
    }

    IdentScheduler::Policy m_policy;
    std::vector<Obligation> m_owed;
    bool m_keyedSince = false;
    bool m_room = false;
    bool m_squelch = false;
    bool m_playing = false;
    qint64 m_lastPolicyMs = 0;
    qint64 m_busyFrom = -1;
    std::vector<std::pair<qint64, qint64>> m_busy;
};

// Drives one scheduler through `hours` of traffic drawn from `seed`.
Judge simulate(const Traffic &traffic, quint32 seed, int hours, IdentScheduler::Policy policy)
{
    std::mt19937 rng(seed);
    // Takes a mean in seconds and returns milliseconds. A mean of 0 would divide by zero, so a gap
    // of 0 is replaced with never before it gets here.
    auto expo = [&](double mean) {
        return qint64(std::exponential_distribution<double>(1.0 / mean)(rng) * 1000);
    };
    auto uniform = [&](double lo, double hi) {
        return qint64(std::uniform_real_distribution<double>(lo, hi)(rng) * 1000);
    };
    const qint64 never = std::numeric_limits<qint64>::max();
    const qint64 end = qint64(hours) * 3600 * 1000;

    IdentScheduler s(0);
    Judge judge(policy);
    qint64 finishAt = never;
    auto answer = [&](Action a, qint64 t) {
        judge.action(a, t, s.lateMs());
        if (a == Action::Start)
            finishAt = t + uniform(2, 20); // voice files and slow CW differ
        else if (a == Action::Cancel)
            finishAt = never;
    };
    answer(s.setPolicy(policy, 0), 0);
    judge.policy(policy, 0);

    bool talking = false;
    bool open = false;
    qint64 nextOver = traffic.overGapS > 0 ? expo(traffic.overGapS) : never;
    qint64 nextSquelch = traffic.squelchGapS > 0 ? expo(traffic.squelchGapS) : never;
    qint64 nextStop = traffic.stopGapS > 0 ? expo(traffic.stopGapS) : never;
    qint64 nextSettings = traffic.settingsGapS > 0 ? expo(traffic.settingsGapS) : never;
    qint64 nextTick = kTickMs;

    for (;;) {
        // One event per pass, the nearest one. Events that share a time are taken in the order of
        // the branches, the rest staying due for the next pass at the same t. Finishing comes
        // first, so that a start at that very moment is not judged as a second one playing; the
        // tick comes last.
        const qint64 t = std::min({nextOver, nextSquelch, nextStop, nextSettings, nextTick, finishAt});
        if (t > end)
            break;
        if (t == finishAt) {
            s.finished(t);
            judge.finished();
            finishAt = never;
        } else if (t == nextOver) {
            talking = !talking;
            // The judge must hear of the change before the answer is judged. Otherwise a start at
            // the end of an over would look like one while a member talks, and the stretch that
            // explains its lateness would still be open.
            judge.room(talking, t);
            if (talking) {
                answer(s.roomOverStarted(t), t);
                s.transmitterKeyed(t);
                judge.keyed(t);
                nextOver = t + uniform(1, traffic.overMaxS);
            } else {
                answer(s.roomOverEnded(t), t);
                // Now and then a quiet hour.
                nextOver = t + (rng() % 8 == 0 ? expo(traffic.overGapS * 20) : expo(traffic.overGapS));
            }
        } else if (t == nextSquelch) {
            open = !open;
            judge.squelch(open, t);
            answer(s.squelchChanged(open, t), t);
            // About half of the local overs end in a keyed tone. It is booked after the answer, so
            // a tone that falls into an identification just begun is owed anew.
            if (!open && traffic.courtesyKeys && rng() % 2 == 0) {
                s.transmitterKeyed(t);
                judge.keyed(t);
            }
            nextSquelch = t + (open ? uniform(1, traffic.squelchMaxS) : expo(traffic.squelchGapS));
        } else if (t == nextStop) {
            const Action a = s.emergencyStop(t);
            // Judged before judge.stop(), which marks nothing as playing and would turn a rightful
            // cancel into a fault.
            if (a == Action::Cancel)
                judge.action(a, t, 0);
            judge.stop(t);
            if (a == Action::Cancel)
                finishAt = never;
            nextStop = t + expo(traffic.stopGapS);
        } else if (t == nextSettings) {
            const qint64 intervals[] = {60, 120, 300, 600, 600, 900, 1800, 3600};
            policy.enabled = rng() % 6 != 0;
            policy.afterTxOnly = rng() % 3 != 0;
            policy.intervalMs = intervals[rng() % 8] * 1000;
            // The judge takes the new policy first, because the scheduler may start or cancel in
            // its very answer to it.
            judge.policy(policy, t);
            answer(s.setPolicy(policy, t), t);
            nextSettings = t + expo(traffic.settingsGapS);
        } else {
            answer(s.tick(t), t);
            nextTick = t + kTickMs;
        }
        judge.check(t);
    }
    return judge;
}

} // namespace

void TestIdentScheduler::randomTraffic_data()
{
    QTest::addColumn<Traffic>("traffic");
    QTest::addColumn<bool>("afterTxOnly");
    QTest::addColumn<bool>("identifies");
    QTest::addColumn<quint32>("seed");

    const Traffic busy{20, 180, 600, 30, 5400, 0, false};
    const Traffic quiet{1800, 60, 3600, 20, 0, 0, false};
    const Traffic local{120, 90, 40, 90, 0, 0, true};
    const Traffic churn{60, 120, 300, 45, 2400, 300, true};
    // No overs and no courtesy tones, so nothing keys the transmitter: under afterTxOnly the
    // station must stay silent for the whole run, on the interval it must not.
    const Traffic neverKeyed{0, 0, 60, 60, 3600, 0, false};
    for (quint32 seed : {1u, 2u, 3u}) {
        QTest::addRow("busy room, seed %u", seed) << busy << true << true << seed;
        QTest::addRow("busy room, on the interval, seed %u", seed) << busy << false << true << seed;
        QTest::addRow("quiet gateway, seed %u", seed) << quiet << true << true << seed;
        QTest::addRow("local traffic with courtesy keying, seed %u", seed) << local << true << true << seed;
        QTest::addRow("settings changing, seed %u", seed) << churn << true << true << seed;
        QTest::addRow("never keyed, seed %u", seed) << neverKeyed << true << false << seed;
        QTest::addRow("never keyed, on the interval, seed %u", seed) << neverKeyed << false << true << seed;
    }
}

void TestIdentScheduler::randomTraffic()
{
    QFETCH(Traffic, traffic);
    QFETCH(bool, afterTxOnly);
    QFETCH(bool, identifies);
    QFETCH(quint32, seed);

    const Judge judge = simulate(traffic, seed, 8, {true, 600000, afterTxOnly});
    QVERIFY2(judge.faults.isEmpty(), qPrintable(judge.faults.join('\n')));
    QCOMPARE(judge.starts > 0, identifies);
    qDebug() << judge.starts << "identifications, latest" << judge.worstLateMs << "ms late, longest talk"
             << judge.longestBusyMs << "ms";
    // Late by at most the longest stretch of talk that blocked it.
    QVERIFY2(judge.worstLateMs <= judge.longestBusyMs + kTickMs,
             qPrintable(QStringLiteral("%1 > %2").arg(judge.worstLateMs).arg(judge.longestBusyMs)));
}

QTEST_APPLESS_MAIN(TestIdentScheduler)
#include "test_ident_scheduler.moc"
