// The keying rule as a property: seeded random sequences of room lists,
// joins, leaves, moves, lost connections, requests to leave or change the
// room that the server never answers, frames and pauses, time-outs, speaker
// mutes, emergency stops, board resets, the board's own releases and the
// stop, each checked after every event against a small model of the rule.
// The model knows every member by who he is, not by how the daemon
// recognises him. The squelch runs alongside: an opening that lasts past the
// uplink time-out never transmits into the room.
#include "app/dispatch.h"
#include "app/ptt.h"
#include "app/routing.h"
#include "app/shutdown.h"
#include "audio/engine.h"
#include "config/keys.h"
#include "state/gateway.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/fakes/testroot.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Applies each random event both to the daemon's keying and squelch code and to Model, then
// compares the two. runSequence() draws the events from one seed, moves the clock m_now by hand,
// and sets the lines RecordingLink collected, the flags in gw and the engine's time-out timer
// against Model. The first mismatch ends the sequence and is returned with the log of events. The
// daemon's state is global, so each test resets gateway, squelch gate and PTT first. Two fixed
// sequences cover the emergency stop and a reopened board.
constexpr int kOwnId = 17;
constexpr int kMembers = 4; // member i has account id 101 + i
constexpr int kSequences = 3000;
// Draws per sequence, counting those that turn out to do nothing.
constexpr int kEvents = 40;
// Must be whole seconds: applySquelchSetting() gets it divided by 1000, here 5, while the model
// compares milliseconds.
constexpr qint64 kUplinkLimitMs = 5000;
const char *const kRooms[] = {"Lobby", "Jawa"};

// What the board was told, as the board reads it.
class RecordingLink : public PttLink
{
public:
    bool usable() const override { return up; }
    // Records the line even while the link is down, so a write to a lost board shows up as a line
    // the model did not expect.
    void write(bool keyed) override
    {
        lines.append(keyed ? QStringLiteral("PTT:1") : QStringLiteral("PTT:0"));
    }

    bool up = true;
    QStringList lines;
};

// Member 0 is YC2ABC and member 3 is YC5ABC, so none can be taken for the daemon's own YB1ABC.
QString memberCallsign(int i)
{
    return QStringLiteral("YC%1ABC").arg(i + 2);
}

// The rule, written down once more in its plainest form.
struct Model
{
    QString room;           // empty: in no room
    QVector<int> talkers;   // members shown talking by the last list of the room
    // Stays a subset of talkers: a time-out adds only members shown talking, and each list of the
    // room drops those who stopped.
    QSet<int> timedOut;     // members whose over timed out and has not ended
    bool quietHold = false; // emergency stop or a resetting board: until nobody talks
    bool muted = false;
    bool stopped = false;
    bool leaving = false;       // asked to leave or change the room, unanswered
    bool boardReleased = false; // the board released on its own: until the verdict changes
    // Needed beside boardReleased because the last recorded line is still PTT:1 although the board
    // has let go.
    bool selfReleased = false;  // ... and nothing has been sent to it since
    bool boardUp = true;
    bool keyed = false;      // what the board was last told to do
    bool overActive = false; // the engine's over
    int overUser = -1;
    qint64 lastFrameMs = 0;
    // The over stays active after its time-out; only a new over clears this.
    bool overExpired = false;
    // Times of the repeated PTT:1 lines of the last minute, at most three.
    QVector<qint64> resends;
    // The uplink.
    bool cosOpen = false;
    // Start of the current opening; neither a repeated "open" nor one during the cut moves it.
    qint64 openedAt = 0;
    bool cut = false; // the time-out holds the room silent
    qint64 closedAt = 0;
    bool tx = false; // transmitting into the room

    // Opened at 0, the squelch is cut at exactly 5000 ms. The cut then lasts while the squelch
    // stays open and for 2000 ms after it closes; opening again in between keeps the cut, and the
    // next closing starts the 2000 ms afresh.
    void uplinkTick(qint64 now)
    {
        if (cosOpen && !cut && now - openedAt >= kUplinkLimitMs) {
            cut = true;
            tx = false;
        }
        if (cut && !cosOpen && now - closedAt >= 2000)
            cut = false;
    }

    // One talker who has not timed out is enough: with talkers {0, 2} and timedOut {0}, member 2
    // still keys. The state of the board is left out, so callers combine this with boardUp and
    // boardReleased.
    bool wanted() const
    {
        if (stopped || room.isEmpty() || leaving || muted || quietHold)
            return false;
        for (int t : talkers)
            if (!timedOut.contains(t))
                return true;
        return false;
    }
    // Only what belongs to the room goes; the mute, the stop and the board's own release outlast
    // it.
    void forgetRoom()
    {
        talkers.clear();
        timedOut.clear();
        quietHold = false;
    }
    // Three repeats are allowed in any 60 seconds. After repeats at 0, 10 and 20 s one at 30 s is
    // refused and not recorded; at 60 s the first has aged out and there is room again.
    bool takeResend(qint64 now)
    {
        QVector<qint64> kept;
        for (qint64 t : resends)
            if (now - t < 60000)
                kept.append(t);
        resends = kept;
        if (resends.size() >= 3)
            return false;
        resends.append(now);
        return true;
    }
};

} // namespace

class TestKeyingProperty : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    FakeBackend m_backend;
    RecordingLink m_link;
    // The one clock for PTT, squelch and engine; it moves only when an event adds to it.
    qint64 m_now = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        setTestRoot(m_root.path());
        QDir().mkpath(m_root.path() + "/tmp");
        setPttLink(&m_link);
        setPttClock([this] { return m_now; });
        setSquelchClock([this] { return m_now; });
        // Drops the daemon's messages; a failing sequence is told by its own log instead.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    }
    void cleanupTestCase()
    {
        qInstallMessageHandler(nullptr);
        // The clocks capture this object, so they are taken out again before it goes.
        setPttLink(nullptr);
        setPttClock(nullptr);
        setSquelchClock(nullptr);
    }

    // The seed is the only source of chance, so a reported seed replays the same sequence. QFAIL
    // returns, which makes the lowest failing seed the one reported.
    void keyingFollowsTheRule()
    {
        for (int seed = 1; seed <= kSequences; ++seed) {
            QString failure;
            const QStringList sequence = runSequence(quint32(seed), &failure);
            if (!failure.isEmpty())
                QFAIL(qPrintable(QStringLiteral("seed %1: %2\nsequence:\n  %3")
                                     .arg(seed)
                                     .arg(failure, sequence.join(QStringLiteral("\n  ")))));
        }
    }

    void emergencyStopHoldsOnlyTheCurrentOver()
    {
        resetGatewayState();
        resetSquelchGate();
        resetPtt();
        m_link.lines.clear();
        m_link.up = true;
        gw.currentRoom = QStringLiteral("Lobby");
        // Reports a list with one member, whose id 101 is not the own id, so his talking asks for
        // PTT.
        auto list = [](bool talking) {
            const QList<QVariantMap> users{
                {{"user_id", 101}, {"callsign", memberCallsign(0)}, {"is_transmitting", talking}}};
            pttRoomList(QStringLiteral("Lobby"), talkersOf(users, kOwnId, QStringLiteral("YB1ABC")));
        };
        // Stopped while nobody talks: the board is told all the same, and
        // the next over keys.
        list(false);
        handleCommand({{"action", "tx_stop_emergency"}});
        QCOMPARE(m_link.lines, QStringList{QStringLiteral("PTT:0")});
        list(true);
        QCOMPARE(m_link.lines, (QStringList{QStringLiteral("PTT:0"), QStringLiteral("PTT:1")}));
        // Stopped during an over: released until a list shows nobody talking.
        handleCommand({{"action", "tx_stop_emergency"}});
        list(true);
        QCOMPARE(m_link.lines.last(), QStringLiteral("PTT:0"));
        list(false);
        list(true);
        QCOMPARE(m_link.lines, (QStringList{QStringLiteral("PTT:0"), QStringLiteral("PTT:1"),
                                            QStringLiteral("PTT:0"), QStringLiteral("PTT:1")}));
    }

    // The member talks throughout, so PTT is wanted all the time and only the board's state holds
    // the line back.
    void aReopenedBoardIsKeyedOnlyAfterItsConfiguration()
    {
        resetGatewayState();
        resetSquelchGate();
        resetPtt();
        m_link.lines.clear();
        m_link.up = true;
        gw.currentRoom = QStringLiteral("Lobby");
        const QList<QVariantMap> users{
            {{"user_id", 101}, {"callsign", memberCallsign(0)}, {"is_transmitting", true}}};
        pttRoomList(QStringLiteral("Lobby"), talkersOf(users, kOwnId, QStringLiteral("YB1ABC")));
        QCOMPARE(m_link.lines, QStringList{QStringLiteral("PTT:1")});
        m_link.up = false;
        onBoardLost();
        m_link.up = true;
        onBoardReopened();
        // Whatever asks for PTT while the link sets the board up waits.
        handleCommand({{"action", "mute_spk"}});
        handleCommand({{"action", "unmute_spk"}});
        pttRoomList(QStringLiteral("Lobby"), talkersOf(users, kOwnId, QStringLiteral("YB1ABC")));
        QCOMPARE(m_link.lines, QStringList{QStringLiteral("PTT:1")});
        // Now the waiting verdict goes out. The two PTT:1 have no PTT:0 between them because
        // nothing could be written to the lost board.
        onBoardReset(); // the configuration went out
        QCOMPARE(m_link.lines, (QStringList{QStringLiteral("PTT:1"), QStringLiteral("PTT:1")}));
    }

private:
    // Returns the log of events whether or not the sequence failed; failure stays empty when every
    // check held. The order of the random draws matters: one more or one fewer changes what every
    // seed from there on produces.
    QStringList runSequence(quint32 seed, QString *failure)
    {
        QRandomGenerator rng(seed);
        resetGatewayState();
        resetSquelchGate();
        resetPtt();
        m_link.lines.clear();
        m_link.up = true;
        // A fixed start, so the same seed also sees the same times.
        m_now = 1'700'000'000'000;
        std::unique_ptr<AudioEngine> engine = makeDrivenEngine(m_backend, FakeDeviceSpec());
        engine->setClock([this] { return m_now; });
        engine->openPlayback();
        engine->totSeconds = 12;
        // These carry the engine's time-out and end of over to the PTT code; without them the
        // model's timedOut would have no counterpart in the daemon.
        QObject::connect(engine.get(), &AudioEngine::totExpired, onDownlinkTimeout);
        QObject::connect(engine.get(), &AudioEngine::overEnded, onOverEnded);
        audioEngine = engine.get();
        applySquelchSetting({int(kUplinkLimitMs / 1000), 0, 0});

        // Without ids every record has user_id 0, and members can be told apart only by callsign.
        const bool idsCarried = rng.bounded(2) == 0;
        // The own callsign also varies in case, here and in the lists, and must be recognised as
        // the daemon's own in each spelling.
        const QString ownConfigured = rng.bounded(2) ? QStringLiteral("yb1abc") : QStringLiteral("YB1ABC");
        Model m;
        gw.currentRoom = kRooms[0];
        m.room = kRooms[0];
        // Index of the first line written since the board was last opened; earlier lines say
        // nothing about the present board.
        int boardSince = 0;
        QStringList log;
        log << QStringLiteral("ids %1, own callsign configured as %2").arg(idsCarried).arg(ownConfigured);

        // An event that ends in "continue" skips the checks but still uses up one of the rounds.
        for (int e = 0; e < kEvents && failure->isEmpty(); ++e) {
            const int before = m_link.lines.size();
            bool expectResend = false;  // a board restart may repeat the line
            bool expectRelease = false; // a stop writes PTT:0 whatever the verdict
            // Taken before the event, to see afterwards whether an uplink frame raised the count.
            const int frameCount = gw.droppedFrameWarnings;
            bool uplinkFrame = false;
            // The width of each range is the weight of its event: room lists take 30 of 120 draws,
            // a stop only 2.
            const int kind = rng.bounded(120);
            if (kind < 30) {
                // Four lists in five name the current room. The rest draw a room, which may be the
                // current one again; while in no room, the current name is empty.
                const bool ofCurrent = rng.bounded(5) != 0;
                const QString room = ofCurrent ? gw.currentRoom : QString::fromLatin1(kRooms[rng.bounded(2)]);
                QList<QVariantMap> users;
                QVector<int> talking;
                QStringList shown;
                const bool ownTalks = rng.bounded(2);
                const QString ownShown = rng.bounded(2) ? QStringLiteral("yB1aBc") : QStringLiteral("YB1ABC");
                // The own record never enters "talking", so the model expects no keying from the
                // daemon's own transmission.
                users.append({{"user_id", idsCarried ? kOwnId : 0},
                              {"callsign", ownShown},
                              {"is_transmitting", ownTalks}});
                shown << ownShown + (ownTalks ? ":tx" : "");
                for (int i = 0; i < kMembers; ++i) {
                    if (rng.bounded(3) == 0)
                        continue;
                    const bool tx = rng.bounded(3) == 0;
                    users.append({{"user_id", idsCarried ? 101 + i : 0},
                                  {"callsign", memberCallsign(i)},
                                  {"is_transmitting", tx}});
                    shown << memberCallsign(i) + (tx ? ":tx" : "");
                    if (tx)
                        talking.append(i);
                }
                log << QStringLiteral("list of \"%1\": %2").arg(room, shown.join(','));
                pttRoomList(room, talkersOf(users, kOwnId, ownConfigured));
                // A list of another room changes nothing, and neither does one with an empty name
                // while in no room.
                if (!m.room.isEmpty() && room == m.room) {
                    m.talkers = talking;
                    QSet<int> still(talking.cbegin(), talking.cend());
                    // Who is no longer shown talking has ended his timed-out over. With timedOut
                    // {0, 1} and talkers {1, 3}, only 1 stays, and 3 can key.
                    m.timedOut.intersect(still);
                    if (talking.isEmpty())
                        m.quietHold = false;
                }
            } else if (kind < 36) {
                const QString room = QString::fromLatin1(kRooms[rng.bounded(2)]);
                log << QStringLiteral("join or move to \"%1\"").arg(room);
                // What the join handler reports.
                if (room != gw.currentRoom)
                    pttRoomLeft();
                else
                    pttRoomKept();
                gw.currentRoom = room;
                // Joining the room already held keeps its talkers, time-outs and hold; only a
                // different one starts empty.
                if (room != m.room)
                    m.forgetRoom();
                m.room = room;
                m.leaving = false;
            } else if (kind < 39) {
                log << QStringLiteral("leave");
                gw.currentRoom.clear();
                pttRoomLeft();
                m.room.clear();
                m.forgetRoom();
                m.leaving = false;
            } else if (kind < 41) {
                // For the model the same as a leave; what differs is the call the daemon gets.
                log << QStringLiteral("kicked, banned or connection lost");
                gw.currentRoom.clear();
                pttConnectionLost();
                m.room.clear();
                m.forgetRoom();
                m.leaving = false;
            } else if (kind < 70) {
                const int user = rng.bounded(kMembers);
                // 499 and 500 stand on either side of the limit at which a gap ends an over.
                static const int gaps[] = {20, 20, 20, 20, 40, 120, 499, 500, 900};
                const int gap = gaps[rng.bounded(int(sizeof gaps / sizeof *gaps))];
                m_now += gap;
                log << QStringLiteral("frame of %1 after %2 ms").arg(memberCallsign(user)).arg(gap);
                engine->onAudioReceivedFrom(uint(101 + user), QByteArray(40, char(rng.bounded(256))));
                // Frames during a mute neither start nor continue an over, and do not count as the
                // last frame.
                if (!m.muted) {
                    // Other events let time pass too.
                    const bool paused = m_now - m.lastFrameMs >= 500;
                    m.lastFrameMs = m_now;
                    // A change of speaker starts a new over too, but without a pause it leaves
                    // timedOut alone: after member 0 timed out, a frame of member 1 20 ms later
                    // does not free member 0, while a gap of 500 ms does.
                    const bool continuing = m.overActive && m.overUser == user && !paused;
                    if (!continuing) {
                        if (m.overActive && paused)
                            m.timedOut.clear();
                        m.overActive = true;
                        m.overUser = user;
                        m.overExpired = false;
                    }
                }
            } else if (kind < 75) {
                m_now += 600;
                log << QStringLiteral("pause: no frame for 500 ms");
                // Called directly, in place of the timer that would notice the silence; 600 ms is
                // past the 500 ms limit.
                engine->downlinkTimeout().onOverPause();
                if (m.overActive)
                    m.timedOut.clear();
                m.overActive = false;
            } else if (kind < 81) {
                // With no over, or one already timed out, the timer is not running and could not
                // fire.
                if (!m.overActive || m.overExpired)
                    continue;
                log << QStringLiteral("time-out of %1's over").arg(memberCallsign(m.overUser));
                // As the single-shot timer fires: stopped, then its slot.
                engine->downlinkTimeout().expiryTimer()->stop();
                engine->downlinkTimeout().onTotExpired();
                m.overExpired = true;
                // The frame names its speaker by account id. If the lists carry no ids, or do not
                // show him talking, he cannot be matched to a record, and everyone shown talking
                // counts as timed out.
                if (idsCarried && m.talkers.contains(m.overUser))
                    m.timedOut.insert(m.overUser);
                else
                    for (int t : m.talkers)
                        m.timedOut.insert(t);
            } else if (kind < 87) {
                const bool mute = rng.bounded(2);
                log << (mute ? QStringLiteral("mute_spk") : QStringLiteral("unmute_spk"));
                handleCommand({{"action", mute ? "mute_spk" : "unmute_spk"}});
                m.muted = mute;
            } else if (kind < 89) {
                log << QStringLiteral("tx_stop_emergency");
                handleCommand({{"action", "tx_stop_emergency"}});
                // With nobody shown talking there is no over to hold, so the next one may key at
                // once.
                m.quietHold = !m.talkers.isEmpty();
                m.tx = false;
                expectRelease = true;
            } else if (kind < 96) {
                // Long enough for the uplink limit to pass, and for repeats to age: two such steps
                // add at most 59998 ms, just short of the minute.
                const int later = rng.bounded(30000);
                m_now += later;
                if (m.boardUp && rng.bounded(3)) {
                    log << QStringLiteral("board reset %1 ms later").arg(later);
                    onBoardReset();
                    // A restarted board has to be told again. Once the three repeats are used up,
                    // the model gives up keying and holds until nobody talks.
                    if (m.keyed) {
                        expectResend = true;
                        if (!m.takeResend(m_now)) {
                            m.quietHold = true;
                            m.keyed = false;
                        }
                    }
                } else if (m.boardUp) {
                    log << QStringLiteral("board lost");
                    m_link.up = false;
                    onBoardLost();
                    m.boardUp = false;
                    // Nothing is expected on the line here, as there is no board to release.
                    m.keyed = false;
                } else {
                    log << QStringLiteral("board reopened %1 ms later").arg(later);
                    m_link.up = true;
                    boardSince = m_link.lines.size(); // a reopened board starts released
                    onBoardReopened();
                    onBoardReset(); // the link's set-up, its configuration re-sent
                    m.boardUp = true;
                    // Keying a reopened board draws on the same three repeats as a reset does.
                    if (m.wanted() && !m.boardReleased) {
                        expectResend = true;
                        if (m.takeResend(m_now))
                            m.keyed = true;
                        else
                            m.quietHold = true;
                    }
                }
            } else if (kind < 98) {
                log << QStringLiteral("stop");
                stopAppliance();
                // Nothing later in the sequence clears this, so every event after a stop must
                // leave PTT released.
                m.stopped = true;
                expectRelease = true;
            } else if (kind < 100) {
                continue;
            } else if (kind < 106) {
                log << QStringLiteral("squelch opens");
                onCosChanged(true);
                // Said again, it starts again what is still the same opening.
                if (!m.cut) {
                    if (!m.cosOpen)
                        m.openedAt = m_now;
                    // Said again after joining a room, "open" can start transmitting late, yet the
                    // limit runs from the first opening: opened at 0 and sent from 3000 ms, it is
                    // still cut at 5000.
                    m.tx = !gw.currentRoom.isEmpty();
                }
                m.cosOpen = true;
            } else if (kind < 110) {
                log << QStringLiteral("squelch closes");
                onCosChanged(false);
                // A repeated "closed" does not restart the 2000 ms wait.
                if (m.cosOpen && m.cut)
                    m.closedAt = m_now;
                m.cosOpen = false;
                m.tx = false;
            } else if (kind < 114) {
                log << QStringLiteral("uplink frame");
                onEncodedFrame(QByteArray(40, 'u'));
                uplinkFrame = true;
            } else if (kind < 117) {
                // What the operator's leave, or join of another room, reports
                // before the line goes to a server that never answers.
                log << QStringLiteral("leave or change of room asked, never answered");
                pttRoomLeaving();
                m.leaving = true;
                // The room itself stays set. Lists still arrive and fill talkers again, so a
                // refused join can key at once if one has shown somebody talking.
                m.forgetRoom();
            } else if (kind < 118) {
                log << QStringLiteral("join refused");
                pttRoomKept();
                m.leaving = false;
            } else {
                log << QStringLiteral("the board releases on its own");
                pttReleasedByBoard();
                // The verdict may still be to key, but the model does not key again until it has
                // once turned to release.
                if (m.boardUp && m.keyed) {
                    m.keyed = false;
                    m.boardReleased = true;
                    m.selfReleased = true;
                }
            }
            // Time passed; the squelch gate's timer fires as it would have.
            onSquelchDeadline();
            m.uplinkTick(m_now);
            // An explicit release settles the board's state, so its own release no longer matters.
            if (expectRelease)
                m.boardReleased = false;
            if (m.boardReleased && !m.wanted())
                m.boardReleased = false;

            const QStringList sent = m_link.lines.mid(before);
            if (!sent.isEmpty())
                m.selfReleased = false;
            QStringList expected;
            if (expectRelease) {
                if (m.boardUp)
                    expected << "PTT:0";
                m.keyed = false;
            } else if (expectResend) {
                // quietHold here means the repeat was just refused: an earlier hold would have
                // left nothing keyed or wanted to repeat.
                if (m.boardUp && (m.keyed || m.quietHold))
                    expected << (m.keyed ? "PTT:1" : "PTT:0");
            } else if (m.boardUp && !m.boardReleased && m.wanted() != m.keyed) {
                // In the ordinary case a line is due only when the verdict changes; an event that
                // leaves it as it was must write nothing.
                m.keyed = m.wanted();
                expected << (m.keyed ? "PTT:1" : "PTT:0");
            }
            if (sent != expected)
                *failure =
                    QStringLiteral("sent [%1], the rule says [%2]").arg(sent.join(','), expected.join(','));
            else if (gw.pttKeyed != m.keyed)
                *failure = QStringLiteral("pttKeyed %1, the rule says %2").arg(gw.pttKeyed).arg(m.keyed);
            else if (m.boardUp && m.keyed != (m_link.lines.size() > boardSince &&
                                              m_link.lines.last() == "PTT:1" && !m.selfReleased))
                *failure = QStringLiteral("the board's last line is not the verdict");
            else if (gw.transmitting != m.tx || gw.cosTimedOut != m.cut)
                *failure = QStringLiteral("transmitting %1 cut %2, the rule says %3 %4")
                               .arg(gw.transmitting)
                               .arg(gw.cosTimedOut)
                               .arg(m.tx)
                               .arg(m.cut);
            else if (gw.transmitting && m_now - m.openedAt >= kUplinkLimitMs)
                *failure = QStringLiteral("transmits into the room past the uplink time-out");
            else if (uplinkFrame && (gw.droppedFrameWarnings - frameCount == 1) != m.tx)
                *failure = QStringLiteral("an uplink frame went %1 the rule").arg(m.tx ? "against" : "past");
            else if (const bool running = engine->downlinkTimeout().expiryTimer()->isActive();
                     running != (m.overActive && !m.overExpired))
                *failure = QStringLiteral("time-out timer running: %1").arg(running);
        }
        // The engine is destroyed on return, so the global pointer has to go first.
        audioEngine = nullptr;
        return log;
    }
};

QTEST_GUILESS_MAIN(TestKeyingProperty)
#include "test_keying_property.moc"
