// The room's member list: keying, roster log and the room users file.
#include "app/dispatch.h"
#include "app/ptt.h"
#include "app/roster.h"
#include "audio/engine.h"
#include "config/config.h"
#include "radio/arduinocontroller.h"
#include "state/gateway.h"
#include "state/members.h"
#include "tests/support/fakes/logcapture.h"
#include "tests/support/fakes/testroot.h"
#include "tests/support/peers/boardpeer.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Feeds member lists to onRoomUsers() and checks what comes of them: the PTT lines reaching a
// board on a pseudo-terminal, the log, the status file and the room users file. init() clears
// gateway, PTT and roster and enters kRoom before every test and row. Tests that need a board call
// openBoard(), which sets the global arduino; without it the same lists run through the virtual
// branch. cleanup() removes the board again, so no row inherits one.
const QString kOwn = QStringLiteral("YB1ABC");
const QString kRoom = QStringLiteral("Lobby");

// "A:tx,B" is a list with A talking and B listening; ":tx" a record without callsign.
QList<QVariantMap> parseList(const QString &text)
{
    QList<QVariantMap> out;
    // Ids follow the position in the list, not the callsign, so a member may have another id in
    // the next list.
    int id = 1;
    // Skipping empty parts makes an empty text an empty list; ":tx" is not empty and stays, with
    // an empty callsign.
    for (const QString &item : text.split(',', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(':');
        out.append(QVariantMap{{"user_id", id++},
                               {"callsign", parts.at(0)},
                               {"name", parts.at(0)},
                               {"is_transmitting", parts.value(1) == "tx"},
                               {"approved", true},
                               {"is_muted", false}});
    }
    return out;
}

} // namespace

class TestRoster : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    std::unique_ptr<BoardPeer> m_board;

    // The board on a pseudo-terminal, with nothing but PTT lines on it.
    bool openBoard()
    {
        // The peer has to be open first, since its slavePath() is what the controller opens.
        m_board = std::make_unique<BoardPeer>();
        if (!m_board->open())
            return false;
        // Owned by the global pointer until cleanup() deletes it, also when open() fails below.
        arduino = new ArduinoController;
        BoardIntervals quiet;
        // Ten minutes, longer than any test here runs: configuration or health lines would break
        // the exact comparisons of what the board received.
        quiet.resetPreventionMs = quiet.configDelayMs = quiet.healthIntervalMs = 600000;
        arduino->setIntervals(quiet);
        return arduino->open(m_board->slavePath(), 9600, true, false);
    }

    QString statusPath() const { return m_root.path() + "/tmp/vokar-status.json"; }
    // "ptt" of the status file; false while there is none.
    bool statusPtt() const
    {
        QFile f(statusPath());
        if (!f.open(QIODevice::ReadOnly))
            return false;
        // A file without "ptt", or one that is not valid JSON, reads as false too.
        return QJsonDocument::fromJson(f.readAll()).object().value("ptt").toBool();
    }

    // Plays the steps in order; "-" stands for a list with nobody in it.
    void runSteps(const QStringList &steps)
    {
        for (const QString &step : steps) {
            if (step == "!mute" || step == "!unmute") { // what the operator's mute_spk does
                pttSpeakerMuted(step == "!mute");
            } else {
                onRoomUsers(kRoom, parseList(step == "-" ? QString() : step));
            }
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        setTestRoot(m_root.path());
        QDir().mkpath(m_root.path() + "/tmp");
        QDir().mkpath(m_root.path() + "/config");
        QFile f(m_root.path() + "/config/config.json");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"callsign", kOwn}}).toJson());
        // Closed before reloadConfig(), so that the whole text is on disk when it is read.
        f.close();
        reloadConfig();
    }

    void init()
    {
        resetGatewayState();
        resetPtt();
        resetRoster();
        // Set after the reset, so that the lists for kRoom are lists of the current room.
        gw.currentRoom = kRoom;
        // Otherwise statusPtt() could read what the row before left behind.
        QFile::remove(statusPath());
    }

    // Runs after a failed check as well, which returns early from the test and would leave the
    // controller in place.
    void cleanup()
    {
        if (arduino) {
            // The controller goes before the peer, whose pseudo-terminal it holds open.
            delete arduino;
            arduino = nullptr;
        }
        m_board.reset();
    }

    void keying_data()
    {
        QTest::addColumn<bool>("board");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("txLog");
        QTest::addColumn<QStringList>("pttLines");
        QTest::addColumn<bool>("keyedAfter");

        // Every row in this loop runs with and without a board. Without one no PTT line is
        // expected and PTT never counts as keyed, though the talkers are still logged.
        for (bool board : {true, false}) {
            const char *b = board ? "board: " : "virtual: ";
            auto ptt = [board](const QStringList &l) { return board ? l : QStringList(); };
            QTest::newRow(QByteArray(b).append("own callsign talking").constData())
                << board << QStringList{"YB1ABC:tx,YC2XYZ"} << QStringList() << QStringList() << false;
            QTest::newRow(QByteArray(b).append("two talkers, later one logged").constData())
                << board << QStringList{"YC2XYZ:tx,YD3QQQ:tx"} << QStringList{"[TX] \"YD3QQQ\" TX"}
                << ptt({"PTT:1"}) << board;
            // The second list changes the talker but somebody still talks, so nothing is written;
            // only the third, with nobody talking, gives PTT:0.
            QTest::newRow(QByteArray(b).append("talker changes while keyed").constData())
                << board
                << QStringList{"YC2XYZ:tx,YD3QQQ", "YC2XYZ,YD3QQQ:tx", "YC2XYZ,YD3QQQ"}
                // Keyed, the first talker stays; the virtual branch follows the latest one.
                << QStringList{"[TX] \"YC2XYZ\" TX", board ? "[TX] \"YC2XYZ\" RX" : "[TX] \"YD3QQQ\" RX"}
                << ptt({"PTT:1", "PTT:0"}) << false;
            QTest::newRow(QByteArray(b).append("record without callsign talks").constData())
                << board << QStringList{":tx"} << QStringList{"[TX] \"\" TX"} << ptt({"PTT:1"}) << board;
            QTest::newRow(QByteArray(b).append("empty list releases").constData())
                << board << QStringList{"YC2XYZ:tx", "-"}
                << QStringList{"[TX] \"YC2XYZ\" TX", "[TX] \"YC2XYZ\" RX"} << ptt({"PTT:1", "PTT:0"})
                << false;
        }
        // Five steps give three lines: the list during the mute writes nothing, the unmute itself
        // keys again, and the last list finds PTT already keyed.
        QTest::newRow("board: operator mute releases, no re-key until unmute")
            << true << QStringList{"YC2XYZ:tx", "!mute", "YC2XYZ:tx", "!unmute", "YC2XYZ:tx"}
            << QStringList{"[TX] \"YC2XYZ\" TX", "[TX] PTT dimatikan — speaker muted",
                           "[TX] PTT diaktifkan kembali — speaker unmuted"}
            << QStringList{"PTT:1", "PTT:0", "PTT:1"} << true;
    }
    void keying()
    {
        QFETCH(bool, board);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, txLog);
        QFETCH(QStringList, pttLines);
        QFETCH(bool, keyedAfter);

        if (board) {
            QVERIFY(openBoard());
        }
        LogCapture log;
        runSteps(steps);
        QStringList tx;
        // Cuts the level letter and the space, so "I [TX] ..." compares as "[TX] ...".
        for (const QString &l : log.matching("[TX]"))
            tx.append(l.mid(2));
        QCOMPARE(tx, txLog);
        if (board) {
            QVERIFY(arduino->flush(1000));
            // Waiting for the last expected line makes sure all have arrived; the short wait after
            // it lets a surplus line arrive and fail the exact comparison.
            if (!pttLines.isEmpty())
                QVERIFY(m_board->waitForLine(pttLines.last(), 2000));
            QTest::qWait(20);
            m_board->readNow();
            QCOMPARE(m_board->lines(), pttLines);
            QCOMPARE(gw.pttKeyed, keyedAfter);
        } else {
            QVERIFY(!gw.pttKeyed);
        }
        // Each change of PTT rewrites the status file at once.
        QCOMPARE(statusPtt(), gw.pttKeyed);
    }

    void joinLeaveLogAndCounts()
    {
        LogCapture log;
        onRoomUsers(kRoom, parseList("YB1ABC,YC2XYZ,YD3QQQ"));
        QCOMPARE(gw.roomUserCount, 3);
        // Three members but two joins, as the own callsign is counted and not logged.
        QCOMPARE(log.matching("join").size(), 2);
        QVERIFY(log.lines().contains("I [Room] \"YC2XYZ\" join"));
        QVERIFY(log.matching("YB1ABC").isEmpty());
        log.clear();
        // YD3QQQ moves from id 3 to id 2 here and must not be logged: who joined or left is
        // decided by callsign.
        onRoomUsers(kRoom, parseList("YB1ABC,YD3QQQ,YE4NEW"));
        QCOMPARE(log.matching("[Room]"),
                 (QStringList{"I [Room] \"YE4NEW\" join", "I [Room] \"YC2XYZ\" left"}));
        log.clear();
        // YD3QQQ and YE4NEW leave; the own callsign goes unlogged here too.
        onRoomUsers(kRoom, {});
        QCOMPARE(gw.roomUserCount, 0);
        QCOMPARE(log.matching("left").size(), 2);
    }

    void displayNames()
    {
        onRoomUsers(kRoom,
                    {QVariantMap{{"id", 12}, {"callsign", "YC2XYZ"}, {"gateway_name", "Repeater Bandung"}},
                     QVariantMap{{"user_id", 0}, {"id", 13}, {"callsign", "YD3QQQ"}},
                     QVariantMap{{"user_id", 14}, {"callsign", "YE4NEW"}, {"name", ""}},
                     QVariantMap{{"user_id", 15}, {"callsign", ""}, {"name", "ghost"}}});
        // "id" serves where "user_id" is absent. An empty name leaves the callsign alone, and
        // without a callsign the name "ghost" is not used either.
        QCOMPARE(displayNameFor(12), QString("YC2XYZ - Repeater Bandung"));
        QCOMPARE(displayNameFor(13), QString("user 13")); // user_id 0 wins and is not stored
        QCOMPARE(displayNameFor(14), QString("YE4NEW"));
        QCOMPARE(displayNameFor(15), QString("user 15"));
    }

    // The texts "1" and "FALSE" must come out as real booleans, and a record with only a callsign
    // must still be written with every key, filled with 0, false or an empty name.
    void roomUsersFile()
    {
        onRoomUsers(kRoom, {QVariantMap{{"user_id", 5},
                                        {"callsign", "YC2XYZ"},
                                        {"name", "Budi"},
                                        {"is_transmitting", true},
                                        {"approved", "1"},
                                        {"is_muted", "FALSE"}},
                            QVariantMap{{"callsign", "YD3QQQ"}}});
        QFile f(m_root.path() + "/tmp/vokar-userlist.json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonArray a = QJsonDocument::fromJson(f.readAll()).array();
        QCOMPARE(a.size(), 2);
        QCOMPARE(a.at(0).toObject(), (QJsonObject{{"user_id", 5},
                                                  {"callsign", "YC2XYZ"},
                                                  {"name", "Budi"},
                                                  {"is_transmitting", true},
                                                  {"approved", true},
                                                  {"is_muted", false}}));
        QCOMPARE(a.at(1).toObject(), (QJsonObject{{"user_id", 0},
                                                  {"callsign", "YD3QQQ"},
                                                  {"name", ""},
                                                  {"is_transmitting", false},
                                                  {"approved", false},
                                                  {"is_muted", false}}));
    }

    void timeOutOfOneOfTwoTalkers()
    {
        QVERIFY(openBoard());
        onRoomUsers(kRoom, parseList("YC2XYZ:tx,YD3QQQ:tx")); // ids 1 and 2
        LogCapture log;
        // The other talker still holds the transmitter: nothing is switched off.
        pttDownlinkTimeout(1);
        QVERIFY(gw.pttKeyed);
        QCOMPARE(log.count("[TOT] PTT dimatikan — downlink di-mute oleh TOT"), 0);
        // Now both talkers have timed out, which is what releases PTT and logs it, once.
        pttDownlinkTimeout(2);
        QVERIFY(!gw.pttKeyed);
        QCOMPARE(log.count("[TOT] PTT dimatikan — downlink di-mute oleh TOT"), 1);
        // The next list, both still talking, keys nothing.
        onRoomUsers(kRoom, parseList("YC2XYZ:tx,YD3QQQ:tx,YE4NEW"));
        QVERIFY(arduino->flush(1000));
        QVERIFY(m_board->waitForLine("PTT:0", 2000));
        // Gives a wrong second PTT:1 time to arrive before the lines are compared.
        QTest::qWait(50);
        m_board->readNow();
        QCOMPARE(m_board->lines(), (QStringList{"PTT:1", "PTT:0"}));
    }

    void connectionLossReleasesKeyedPtt()
    {
        QVERIFY(openBoard());
        onRoomUsers(kRoom, parseList("YC2XYZ:tx"));
        QVERIFY(gw.pttKeyed);
        LogCapture log;
        pttConnectionLost();
        QVERIFY(!gw.pttKeyed);
        QVERIFY(m_board->waitForLine("PTT:0", 2000));
        QCOMPARE(log.matching("[TX]").size(), 1);
        // Not keyed: nothing to release, nothing written.
        m_board->clearLines();
        pttConnectionLost();
        QTest::qWait(50);
        m_board->readNow();
        QVERIFY(m_board->lines().isEmpty());

        // The speaker muted while a member talks, then the connection goes:
        // no list will ever release PTT, so unmuting must not key it.
        AudioEngine engine;
        audioEngine = &engine;
        // Keys PTT, and the mute after it releases: these are the two lines expected at the end.
        // The lost connection forgets the talker, so the unmute adds none.
        onRoomUsers(kRoom, parseList("YC2XYZ:tx"));
        handleCommand({{"action", "mute_spk"}});
        pttConnectionLost();
        handleCommand({{"action", "unmute_spk"}});
        // The engine lives on the stack, so the pointer is cleared before it goes. No check stands
        // between setting and clearing it, since a failing one would return with the pointer still
        // set.
        audioEngine = nullptr;
        QVERIFY(!gw.pttKeyed);
        QVERIFY(arduino->flush(1000));
        QTest::qWait(50);
        m_board->readNow();
        QCOMPARE(m_board->lines(), (QStringList{"PTT:1", "PTT:0"}));
    }
};

QTEST_GUILESS_MAIN(TestRoster)
#include "test_roster.moc"
