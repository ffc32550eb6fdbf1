// The real daemon among its peers records each over once, in the history
// file and the live last-heard file, and keeps a file that opens through
// restarts, kill -9 and a damaged file at start.
#include "audio/codec.h"
#include "audio/sealing.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/peers/gatewayfixture.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <sodium.h>

namespace {

QString historyPath()
{
    return DaemonProcess::root() + QStringLiteral("/state/history.sqlite");
}

// The file as a plain SQLite client reads it.
QList<QVariantList> query(const QString &sql)
{
    QList<QVariantList> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(historyPath());
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(sql);
            while (q.next()) {
                QVariantList row;
                for (int i = 0; q.value(i).isValid(); ++i)
                    row << q.value(i);
                rows << row;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return rows;
}

const char kRows[] =
    "SELECT direction, room, callsign, name, keyed, ended_by, duration_ms, start_ms FROM overs "
    "ORDER BY start_ms";

int rowCount()
{
    return query("SELECT count(*) FROM overs").value(0).value(0).toInt();
}

} // namespace

class TestDaemonHistory : public QObject
{
    Q_OBJECT

    GatewayFixture f;

private slots:
    void cleanup() { f.stop(); }

    void eachOverOnceWithItsFieldsAndThroughARestart()
    {
        QVERIFY(f.prepare({{"gateway_name", "Gunung <i>Kidul</i>"}}));
        QVERIFY(f.start());
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // A member's over: the transmitter keys for it.
        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
        QTest::qWait(300);
        f.peer->setTalking("YC2XYZ", false);
        QVERIFY(f.board->waitForLine("PTT:0", 3000));
        // The gateway's own transmission.
        f.board->sendLine("COS:1");
        QVERIFY(f.peer->waitForLine("TX_START \"Lobby\"", 3000));
        QTest::qWait(300);
        f.board->sendLine("COS:0");
        QVERIFY(f.peer->waitForLine("TX_STOP \"Lobby\"", 3000));
        QVERIFY(ServerPeer::waitUntil([] { return rowCount() == 2; }, 5000));

        const QList<QVariantList> rows = query(kRows);
        QCOMPARE(rows.size(), 2);
        // The member's name as the roster published it.
        QString memberName;
        const QJsonDocument members = QJsonDocument::fromJson([] {
            QFile file(DaemonProcess::exchangeDir() + "/vokar-userlist.json");
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }());
        for (const QJsonValue &m : members.array())
            if (m.toObject().value("callsign").toString() == QLatin1String("YC2XYZ"))
                memberName = m.toObject().value("name").toString();
        QCOMPARE(rows[0].mid(0, 6),
                 (QVariantList{"network_to_radio", "Lobby", "YC2XYZ", memberName, 1, "talker_quiet"}));
        QCOMPARE(rows[1].mid(0, 6), (QVariantList{"radio_to_network", "Lobby", "YB1ABC",
                                                  "Gunung <i>Kidul</i>", 0, "squelch_closed"}));
        for (const QVariantList &r : rows) {
            QVERIFY2(r[6].toLongLong() >= 250 && r[6].toLongLong() < 5000, qPrintable(r[6].toString()));
            QVERIFY(r[7].toLongLong() >= before - 1000 &&
                    r[7].toLongLong() <= QDateTime::currentMSecsSinceEpoch());
        }
        // The live file shows both, newest first.
        const QJsonObject heard =
            DaemonProcess::readJson(DaemonProcess::exchangeDir() + "/vokar-lastheard.json");
        const QJsonArray recent = heard.value("recent").toArray();
        QCOMPARE(recent.size(), 2);
        QCOMPARE(recent[0].toObject().value("direction").toString(), QStringLiteral("radio_to_network"));
        QCOMPARE(recent[1].toObject().value("callsign").toString(), QStringLiteral("YC2XYZ"));

        // An orderly stop during an over records it as ended by the shutdown.
        f.board->sendLine("COS:1");
        QVERIFY(f.peer->waitForLine("TX_START \"Lobby\"", 3000));
        QCOMPARE(f.daemon->terminate(), 0);
        QCOMPARE(rowCount(), 3);
        QCOMPARE(query(kRows).value(2).value(5).toString(), QStringLiteral("shutdown"));

        // A restart keeps them.
        QVERIFY(f.startDaemon());
        QVERIFY(f.daemon->waitForLog("berjalan", 5000));
        QTest::qWait(300);
        QCOMPARE(rowCount(), 3);
        QCOMPARE(query("PRAGMA integrity_check").value(0).value(0).toString(), QStringLiteral("ok"));
    }

    void killedInALoopWhileOversEnd()
    {
        QVERIFY(f.prepare());
        int ended = 0;
        for (int round = 0; round < 6; ++round) {
            QVERIFY(f.startDaemon());
            QVERIFY(f.waitForGateway());
            for (int over = 0; over < 3; ++over) {
                f.board->sendLine("COS:1");
                QVERIFY(f.peer->waitForLine("TX_START \"Lobby\"", 3000));
                f.board->sendLine("COS:0");
                QVERIFY(f.peer->waitForLine("TX_STOP \"Lobby\"", 3000));
                ++ended;
            }
            // The kill lands while the last over's transaction may be under way.
            QTest::qWait(round * 3);
            f.daemon->kill();
            f.daemon.reset();
            QCOMPARE(query("PRAGMA integrity_check").value(0).value(0).toString(), QStringLiteral("ok"));
        }
        const int rows = rowCount();
        // Lost at most the overs in flight at each kill: the last one of each round.
        QVERIFY2(rows <= ended && rows >= ended - 6, qPrintable(QString::number(rows)));
        QCOMPARE(query("SELECT count(*) FROM (SELECT 1 FROM overs GROUP BY start_ms, direction, callsign "
                       "HAVING count(*) > 1)")
                     .value(0)
                     .value(0)
                     .toInt(),
                 0);
    }

    void aDownlinkTimeOutEndsTheMembersOverOnce()
    {
        QVERIFY(f.prepare({{"tot_duration", 2}}));
        QVERIFY(f.start());
        QVERIFY(sodium_init() >= 0);
        // The member talks on past his time with voice frames at the codec's pace.
        EncoderPtr encoder = createEncoder(48000, 1, 32000, 5);
        QVERIFY(encoder);
        int sent = 0;
        QTimer voice;
        voice.setTimerType(Qt::PreciseTimer);
        QObject::connect(&voice, &QTimer::timeout, [&] {
            const QByteArray opus =
                encodeFrame(encoder.get(), sineFrame(960, 600.0, 48000, 8000.0, sent * 960), 960);
            ++sent;
            f.peer->sendVoice(kMemberId, sealFrame(f.peer->roomKey("Lobby"), opus));
        });
        f.peer->setTalking("YC2XYZ", true);
        voice.start(20);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
        QVERIFY(f.daemon->waitForLog("[TOT]", 6000));
        QVERIFY(f.board->waitForLine("PTT:0", 2000));
        QVERIFY(ServerPeer::waitUntil([] { return rowCount() == 1; }, 3000));
        // A list that still shows him talking (someone joins), then quiet: the
        // over the time-out ended stays the one row.
        f.peer->addVirtualMember("Lobby", "YD3QQQ", kMemberId + 1);
        QVERIFY(f.daemon->waitForLog("[Room] \"YD3QQQ\" join", 3000));
        QTest::qWait(300);
        voice.stop();
        f.peer->setTalking("YC2XYZ", false);
        QTest::qWait(700);
        QCOMPARE(f.daemon->terminate(), 0);

        const QList<QVariantList> rows = query(kRows);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].mid(0, 6),
                 (QVariantList{"network_to_radio", "Lobby", "YC2XYZ", "YC2XYZ", 1, "downlink_timeout"}));
        // Ended at the time-out, not when the member stopped.
        QVERIFY2(rows[0][6].toLongLong() >= 1500 && rows[0][6].toLongLong() < 3500,
                 qPrintable(rows[0][6].toString()));
    }

    void aDamagedFileAtStartIsKeptAside()
    {
        QVERIFY(f.prepare());
        QVERIFY(QDir().mkpath(DaemonProcess::root() + "/state"));
        QFile bad(historyPath());
        QVERIFY(bad.open(QIODevice::WriteOnly));
        const QByteArray garbage = QByteArray("not a database at all\n").repeated(100);
        bad.write(garbage);
        bad.close();
        QVERIFY(f.start());
        QVERIFY(f.daemon->waitForLog("kept aside", 3000));
        const QStringList aside =
            QDir(DaemonProcess::root() + "/state").entryList({"history.sqlite.invalid-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(DaemonProcess::root() + "/state/" + aside[0]);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), garbage);
        QCOMPARE(f.daemon->log().filter("[History]").size(), 1);
        // The new file takes the next over.
        f.board->sendLine("COS:1");
        QVERIFY(f.peer->waitForLine("TX_START \"Lobby\"", 3000));
        f.board->sendLine("COS:0");
        QVERIFY(ServerPeer::waitUntil([] { return rowCount() == 1; }, 5000));
    }
};

QTEST_GUILESS_MAIN(TestDaemonHistory)
#include "test_daemon_history.moc"
