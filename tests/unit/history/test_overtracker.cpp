/*
 * Drives the transmit and room-list handlers as the gateway would and checks the overs that
 * OverTracker reports through its two signals. Uplink overs follow setTransmitting; downlink overs
 * follow the successive talker lists of the current room, or end early when the gateway itself
 * cuts them off. The handlers work on shared global state, so init resets it before each test and
 * each data row. Both clocks are replaced by members, and the signals fill m_started and m_ended,
 * which the tests compare.
 */
#include "app/overtracker.h"
#include "app/ptt.h"
#include "app/routing.h"
#include "state/gateway.h"

#include <QSignalSpy>
#include <QTest>

// Needed to use EndReason as a test data column, since addColumn and QFETCH handle values through
// Qt's metatype system.
Q_DECLARE_METATYPE(EndReason)

// The overs as the handlers report them, with both clocks driven.
class TestOverTracker : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        resetGatewayState();
        resetPtt();
        overTracker().reset();
        m_wall = 1750000000000;
        m_mono = 0;
        overTracker().setClocks([this] { return m_wall; }, [this] { return m_mono; });
        // Cleared after the resets, so an over they might end through the previous connections
        // does not count in this test.
        m_ended.clear();
        m_started.clear();
        // The tracker outlives each test. Without this, connections would pile up and every over
        // would be recorded several times.
        QObject::disconnect(&overTracker(), nullptr, this, nullptr);
        connect(&overTracker(), &OverTracker::overStarted, this,
                [this](const OverRecord &r) { m_started << r; });
        connect(&overTracker(), &OverTracker::overEnded, this, [this](const OverRecord &r) { m_ended << r; });
    }

    void uplinkFollowsTransmitting_data()
    {
        QTest::addColumn<bool>("cosOpenAtEnd");
        QTest::addColumn<EndReason>("reason");
        QTest::newRow("squelch closed") << false << EndReason::SquelchClosed;
        // Nobody reports a reason here, so it is derived from the squelch when transmitting stops:
        // still open means the user had not finished, and the link is taken as lost.
        QTest::newRow("ended with the squelch open") << true << EndReason::LinkLost;
    }
    void uplinkFollowsTransmitting()
    {
        QFETCH(bool, cosOpenAtEnd);
        QFETCH(EndReason, reason);
        gw.currentRoom = "Lobby";
        gw.cosOpen = true;
        setTransmitting(true);
        setTransmitting(true); // no second over
        m_mono += 2500;
        // Must be set before setTransmitting(false), which is when the reason is settled.
        gw.cosOpen = cosOpenAtEnd;
        setTransmitting(false);
        setTransmitting(false);
        QCOMPARE(m_started.size(), 1);
        QCOMPARE(m_ended.size(), 1);
        QCOMPARE(m_ended[0].direction, OverDirection::RadioToNetwork);
        QCOMPARE(m_ended[0].room, QStringLiteral("Lobby"));
        // Only the monotonic clock was moved, so the start comes from the wall clock and the 2500
        // ms from the other. A change of system time cannot distort a duration.
        QCOMPARE(m_ended[0].startMs, 1750000000000);
        QCOMPARE(m_ended[0].durationMs, 2500);
        QCOMPARE(m_ended[0].endedBy, reason);
    }

    void reasonReportedFirstWins()
    {
        gw.currentRoom = "Lobby";
        gw.cosOpen = true;
        setTransmitting(true);
        // The squelch is still open, so without this report the over would end as LinkLost.
        overTracker().uplinkEnded(EndReason::UplinkTimeout);
        setTransmitting(false);
        QCOMPARE(m_ended.size(), 1);
        QCOMPARE(m_ended[0].endedBy, EndReason::UplinkTimeout);
    }

    void membersOversFromTheLists()
    {
        gw.currentRoom = "Lobby";
        const Talker a{7, "YB0ABC", "Home"};
        const Talker b{8, "YB1DEF", ""};
        pttRoomList("Lobby", {a});
        m_mono += 1000;
        pttRoomList("Lobby", {a, b}); // a goes on; b starts
        m_mono += 3000;
        // Each list is the full set of talkers, so a missing one has stopped. Talker a was there
        // from 0 to 1000 + 3000, which gives 4000 ms, and b keeps going.
        pttRoomList("Lobby", {b});
        QCOMPARE(m_started.size(), 2);
        QCOMPARE(m_ended.size(), 1);
        QCOMPARE(m_ended[0].callsign, QStringLiteral("YB0ABC"));
        QCOMPARE(m_ended[0].name, QStringLiteral("Home"));
        QCOMPARE(m_ended[0].durationMs, 4000);
        QCOMPARE(m_ended[0].endedBy, EndReason::TalkerQuiet);
        QCOMPARE(m_ended[0].direction, OverDirection::NetworkToRadio);
        pttRoomList("Other", {}); // another room's list changes nothing
        QCOMPARE(m_ended.size(), 1);
        // Talker b is the only one left and never vanished from a list, so the lost connection has
        // to end the over.
        pttConnectionLost();
        QCOMPARE(m_ended.size(), 2);
        QCOMPARE(m_ended[1].endedBy, EndReason::LinkLost);
    }

    void endedByTheGatewayUntilTheTalkerStops_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<EndReason>("reason");
        QTest::newRow("time-out") << 0 << EndReason::DownlinkTimeout;
        QTest::newRow("speaker muted") << 1 << EndReason::SpeakerMuted;
        QTest::newRow("emergency stop") << 2 << EndReason::EmergencyStop;
        QTest::newRow("shutdown") << 3 << EndReason::Shutdown;
    }
    void endedByTheGatewayUntilTheTalkerStops()
    {
        QFETCH(int, how);
        QFETCH(EndReason, reason);
        gw.currentRoom = "Lobby";
        const Talker a{7, "YB0ABC", ""};
        pttRoomList("Lobby", {a});
        m_mono += 180000;
        if (how == 0)
            pttDownlinkTimeout(7);
        else if (how == 1)
            pttSpeakerMuted(true);
        else if (how == 2)
            pttEmergencyStop();
        else
            pttStop();
        QCOMPARE(m_ended.size(), 1);
        QCOMPARE(m_ended[0].endedBy, reason);
        QCOMPARE(m_ended[0].durationMs, 180000);
        // The talker is still listed after the gateway ended the over, so he must be remembered as
        // finished; otherwise each further list would start another one.
        pttRoomList("Lobby", {a}); // still talking: no new over
        QCOMPARE(m_started.size(), 1);
        // Only his absence clears that memory. It must not end the over a second time, so m_ended
        // stays at 1.
        pttRoomList("Lobby", {});
        pttRoomList("Lobby", {a}); // his next over
        QCOMPARE(m_started.size(), 2);
        QCOMPARE(m_ended.size(), 1);
    }

    void keyedIsRecorded()
    {
        // A link that is always usable and discards writes, so the transmitter can count as keyed
        // without hardware.
        struct Link : PttLink
        {
            bool usable() const override { return true; }
            void write(bool) override {}
        } link;
        setPttLink(&link);
        gw.currentRoom = "Lobby";
        pttRoomList("Lobby", {Talker{7, "YB0ABC", ""}});
        pttRoomList("Lobby", {});
        pttSpeakerMuted(true);
        pttRoomList("Lobby", {Talker{8, "YB1DEF", ""}});
        pttRoomList("Lobby", {});
        // The link is a local object, so it is detached before the checks, which return early when
        // they fail and would leave the global pointer dangling.
        setPttLink(nullptr);
        QCOMPARE(m_ended.size(), 2);
        QVERIFY(m_ended[0].keyed);
        QVERIFY(!m_ended[1].keyed); // muted: the transmitter stayed released
    }

private:
    qint64 m_wall = 0;
    // Moves only when a test adds to it, which makes the expected durations exact.
    qint64 m_mono = 0;
    QVector<OverRecord> m_started;
    QVector<OverRecord> m_ended;
};

QTEST_GUILESS_MAIN(TestOverTracker)
#include "test_overtracker.moc"
