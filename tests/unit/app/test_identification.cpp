// The identification's hold on PTT in the daemon's handlers, on a fake
// card and a recording board link, with the scheduler's clock and timers
// driven by the test: what starts it, what ends it, what cancels it.
#include "app/dispatch.h"
#include "app/identification.h"
#include "app/ptt.h"
#include "audio/engine.h"
#include "config/config.h"
#include "state/gateway.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/fakes/testroot.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

class RecordingLink : public PttLink
{
public:
    bool usable() const override { return true; }
    void write(bool keyed) override
    {
        lines.append(keyed ? QStringLiteral("PTT:1") : QStringLiteral("PTT:0"));
    }
    QStringList lines;
};

const QStringList keyed{QStringLiteral("PTT:1")};
const QStringList keyedThenReleased{QStringLiteral("PTT:1"), QStringLiteral("PTT:0")};

} // namespace

class TestIdentification : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    FakeBackend m_backend;
    std::unique_ptr<AudioEngine> m_engine;
    RecordingLink m_link;
    qint64 m_now = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        setTestRoot(m_root.path());
        QDir().mkpath(m_root.path() + "/tmp");
        QDir().mkpath(m_root.path() + "/config");
        setPttLink(&m_link);
        setIdentClock([this] { return m_now; });
        m_engine = makeDrivenEngine(m_backend, FakeDeviceSpec());
        QVERIFY(m_engine->openPlayback());
        audioEngine = m_engine.get();
    }
    void cleanupTestCase()
    {
        resetIdentification();
        audioEngine = nullptr;
        setPttLink(nullptr);
        setIdentClock(nullptr);
    }

    // An idle channel on the interval: identified at the first tick of the
    // minute before it is due.
    void init()
    {
        resetGatewayState();
        resetPtt();
        m_engine->clearSources();
        m_link.lines.clear();
        m_now = 1000;
        QJsonObject &cfg = config();
        cfg["callsign"] = "YB1ABC";
        cfg["ident_mode"] = "cw";
        cfg["ident_interval_s"] = 600;
        cfg["ident_after_tx_only"] = false;
        cfg["courtesy_tone"] = "off";
        startIdentification();
        QCOMPARE(gw.identDueInS, 600);
        m_now += 539000;
        identTick();
        QVERIFY(m_link.lines.isEmpty());
        m_now += 1000;
        identTick();
        QCOMPARE(m_link.lines, keyed);
        QVERIFY(m_engine->playout().hasSources());
        QVERIFY(!gw.lastIdent.isEmpty());
        QCOMPARE(gw.identDueInS, -1);
    }

    void releasedOnlyAfterItsTail()
    {
        identPlayed();
        QCOMPARE(m_link.lines, keyed);
        identTailEnded();
        QCOMPARE(m_link.lines, keyedThenReleased);
        // The next is due an interval after this one started.
        QCOMPARE(gw.identDueInS, 600);
    }

    void emergencyStopCancelsAPlayingOne()
    {
        handleCommand({{"action", "tx_stop_emergency"}});
        QCOMPARE(m_link.lines, keyedThenReleased);
        QVERIFY(!m_engine->playout().hasSources());
        // Nothing comes back from the stopped one, nor at the next tick:
        // the interval counts from the stop.
        identPlayed();
        identTailEnded();
        m_now += 1000;
        identTick();
        QCOMPARE(m_link.lines, keyedThenReleased);
        QCOMPARE(gw.identDueInS, 599);
    }

    void switchedOffWhilePlaying()
    {
        handleCommand({{"action", "set_ident"}, {"ident_mode", "off"}});
        QCOMPARE(m_link.lines, keyedThenReleased);
        QVERIFY(!m_engine->playout().hasSources());
        QCOMPARE(gw.identMode, QStringLiteral("off"));
        QCOMPARE(gw.identDueInS, -1);
        QCOMPARE(config().value("ident_mode"), QJsonValue("off"));
    }

    // "both": a local over that reached the room is confirmed with the
    // beep alone, keyed for it and its tail; one that did not, is not.
    void courtesyToneAfterALocalOver()
    {
        identPlayed();
        identTailEnded();
        handleCommand({{"action", "set_ident"}, {"courtesy_tone", "both"}});
        identLocalOverEnded(false);
        QCOMPARE(m_link.lines, keyedThenReleased);
        identLocalOverEnded(true);
        QCOMPARE(m_link.lines, keyedThenReleased + keyed);
        QVERIFY(m_engine->playout().hasSources());
        identPlayed();
        identTailEnded();
        QCOMPARE(m_link.lines, keyedThenReleased + keyedThenReleased);
        // Its keying is owed an identification, like a talker's.
        QVERIFY(gw.identDueInS > 0);
    }

    // A talker who starts during the identification keeps PTT after it.
    void aTalkerKeepsPttAfterIt()
    {
        gw.currentRoom = QStringLiteral("Lobby");
        pttRoomList(QStringLiteral("Lobby"), {Talker{101, QStringLiteral("YC2XYZ")}});
        identPlayed();
        identTailEnded();
        QCOMPARE(m_link.lines, keyed);
        pttRoomList(QStringLiteral("Lobby"), {});
        QCOMPARE(m_link.lines, keyedThenReleased);
    }
};

QTEST_GUILESS_MAIN(TestIdentification)
#include "test_identification.moc"
