// The real daemon as an operator meets it through the web UI: what the status
// file says after a wrong password, a refused device, with the board unplugged
// or answering and with voice not ready; a broken configuration that survives
// the first login; and the priorities of its log lines in the journal.
#include "tests/support/peers/boardpeer.h"
#include "tests/support/peers/daemonprocess.h"
#include "tests/support/peers/serverpeer.h"
#include "tests/support/peers/webuipeer.h"

#include <QtTest>

#include <csignal>
#include <sys/stat.h>

namespace {
const char *kHwid = "0123456789abcdef0123456789abcdef";

QJsonObject baseConfig(const ServerPeer &peer)
{
    return QJsonObject{{"server_address", peer.host().toString()},
                       {"server_port", int(peer.port())},
                       {"callsign", "YB1ABC"},
                       {"hwid", kHwid},
                       {"default_room", "Lobby"},
                       {"audio_input", "vokar_test"}};
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

class TestDaemonStatus : public QObject
{
    Q_OBJECT

    // Waits until the status file shows the value under the key.
    static bool statusShows(const WebUiPeer &webui, const QString &key, const QJsonValue &value,
                            int timeoutMs)
    {
        return WebUiPeer::waitFor([&] { return webui.status().value(key) == value; }, timeoutMs);
    }

private slots:
    // Connected but not logged in, with the reason; no board, no voice. A
    // login trigger with the right password then logs in, and the voice link
    // of a server that never answers on UDP stays "not ready".
    void wrongPasswordUnpluggedBoardNoVoice()
    {
        ServerPeer peer;
        peer.setHost(ServerPeer::uniqueLoopbackAddress());
        QVERIFY(peer.listen());
        peer.addAccount("YB1ABC", "s3cret", kHwid, false, 21);
        peer.setRooms({"Lobby"});
        QJsonObject cfg = baseConfig(peer);
        cfg.insert("password", "wrong");
        cfg.insert("serial_port", DaemonProcess::root() + "/no-board-here");
        QVERIFY(DaemonProcess::prepareRoot(cfg));
        // Left by a crash between create and rename: the old one goes at start.
        const QString staleTemp = DaemonProcess::exchangeDir() + "/.vokar-tmp-Ab12Cd";
        const QString youngTemp = DaemonProcess::exchangeDir() + "/.vokar-tmp-Ef34Gh";
        for (const QString &path : {staleTemp, youngTemp}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (path == staleTemp)
                QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-120),
                                      QFileDevice::FileModificationTime));
        }
        DaemonProcess daemon;
        QVERIFY(daemon.start());
        WebUiPeer webui(DaemonProcess::exchangeDir());

        QVERIFY(daemon.waitForLog("[Appliance] Login failed:", 5000));
        QVERIFY(!QFile::exists(staleTemp));
        QVERIFY(QFile::exists(youngTemp));
        QVERIFY(statusShows(webui, "login_error", "Callsign atau password salah", 3000));
        QJsonObject status = webui.status();
        QCOMPARE(status.value("connected"), QJsonValue(true));
        QCOMPARE(status.value("logged_in"), QJsonValue(false));
        QCOMPARE(status.value("reconnect_blocked"), QJsonValue(false));
        QCOMPARE(status.value("user_id"), QJsonValue(0));
        QCOMPARE(status.value("board_open"), QJsonValue(false));
        QCOMPARE(status.value("board_ready"), QJsonValue(false));
        QCOMPARE(status.value("udp_ready"), QJsonValue(false));
        QCOMPARE(status.value("ptt"), QJsonValue(false));
        QCOMPARE(status.value("cos"), QJsonValue(false));
        QCOMPARE(status.value("version"), QJsonValue("4.1.7"));

        QVERIFY(webui.dropLogin("yb1abc", "s3cret"));
        QVERIFY(statusShows(webui, "logged_in", true, 5000));
        QCOMPARE(webui.status().value("login_error"), QJsonValue(""));
        QVERIFY(statusShows(webui, "room", "Lobby", 5000));
        QVERIFY(daemon.waitForLog("[UDP] UDP handshake failed!", 8000));
        status = webui.status();
        QCOMPARE(status.value("logged_in"), QJsonValue(true));
        QCOMPARE(status.value("udp_ready"), QJsonValue(false));
        QCOMPARE(status.value("user_id"), QJsonValue(21));

        // Out of the room the members' list is empty, not the last room's.
        QVERIFY(WebUiPeer::waitFor([&] { return webui.read("vokar-userlist.json").has_value(); }, 3000));
        QVERIFY(!webui.dropCommand("leave").isEmpty());
        QVERIFY(statusShows(webui, "room", "", 3000));
        QVERIFY(WebUiPeer::waitFor(
            [&] {
                const auto doc = webui.read("vokar-userlist.json");
                return doc && doc->isArray() && doc->array().isEmpty();
            },
            3000));
        QCOMPARE(daemon.terminate(), 0);
    }

    // A device the account is not bound to: the reason, the block and the
    // lost connection; the board opened and announced itself, and its squelch.
    void deviceRefusedWithBoard()
    {
        ServerPeer peer;
        peer.setHost(ServerPeer::uniqueLoopbackAddress());
        QVERIFY(peer.listen());
        peer.addAccount("YB1ABC", "s3cret", "ffffffffffffffffffffffffffffffff", false, 22);
        BoardPeer board;
        QVERIFY(board.open());
        board.setAutoReply(true);
        connect(&board, &BoardPeer::slaveOpened, &board, [&board] { board.sendReady(); });
        QJsonObject cfg = baseConfig(peer);
        cfg.insert("password", "s3cret");
        cfg.insert("serial_port", board.slavePath());
        QVERIFY(DaemonProcess::prepareRoot(cfg));
        DaemonProcess daemon;
        QVERIFY(daemon.start());
        WebUiPeer webui(DaemonProcess::exchangeDir());

        QVERIFY(statusShows(webui, "reconnect_blocked", true, 5000));
        QVERIFY(statusShows(webui, "connected", false, 3000));
        QJsonObject status = webui.status();
        QVERIFY2(status.value("login_error").toString().contains("Perangkat"),
                 qPrintable(status.value("login_error").toString()));
        QCOMPARE(status.value("logged_in"), QJsonValue(false));
        QCOMPARE(status.value("udp_ready"), QJsonValue(false));

        QVERIFY(statusShows(webui, "board_ready", true, 5000));
        QCOMPARE(webui.status().value("board_open"), QJsonValue(true));
        board.sendLine("COS:1");
        QVERIFY(statusShows(webui, "cos", true, 3000));
        board.sendLine("COS:0");
        QVERIFY(statusShows(webui, "cos", false, 3000));
        QCOMPARE(daemon.terminate(), 0);
    }

    // A hand edit with a trailing comma, then a login from the web UI: the
    // edited text is kept in config/, the new file has the credentials.
    void brokenConfigSurvivesFirstLogin()
    {
        ServerPeer peer;
        peer.setHost(ServerPeer::uniqueLoopbackAddress());
        QVERIFY(peer.listen());
        QVERIFY(DaemonProcess::prepareRoot(QJsonObject()));
        const QByteArray edited =
            QStringLiteral("{\n    \"server_address\": \"%1\",\n    \"server_port\": %2,\n"
                           "    \"audio_input\": \"vokar_test\",\n"
                           "    \"serial_port\": \"\",\n    \"mic_gain\": 130,\n}\n")
                .arg(peer.host().toString())
                .arg(peer.port())
                .toUtf8();
        {
            QFile f(DaemonProcess::configPath());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(edited);
        }
        DaemonProcess daemon;
        QVERIFY(daemon.start());
        QVERIFY(daemon.waitForLog("[Config] Config file did not load:", 5000));
        QVERIFY(daemon.waitForLog("[Config] Running on built-in defaults:", 1000));

        WebUiPeer webui(DaemonProcess::exchangeDir());
        QVERIFY(webui.dropLogin("yb1abc", "s3cret"));
        QVERIFY(daemon.waitForLog("[Config] Config file did not load, kept as", 5000));
        const QString configDir = DaemonProcess::root() + "/config";
        const QStringList kept = QDir(configDir).entryList({"config.json.invalid-*"}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(fileBytes(configDir + "/" + kept.at(0)), edited);
        QVERIFY(daemon.log().at(daemon.indexOf("kept as")).contains(configDir + "/" + kept.at(0)));
        const QJsonObject saved = DaemonProcess::readJson(DaemonProcess::configPath());
        QCOMPARE(saved.value("callsign"), QJsonValue("YB1ABC"));
        QCOMPARE(saved.value("password"), QJsonValue("s3cret"));
        QCOMPARE(daemon.terminate(), 0);
    }

    // Under the service manager standard error is the journal: every line
    // begins with its priority. ALSA's own complaints come through the logger.
    void journalPriorities()
    {
        QVERIFY(DaemonProcess::prepareRoot(
            QJsonObject{{"server_address", ""}, {"serial_port", ""}, {"audio_input", "hw:7,0"}}));
        const QString logPath = DaemonProcess::root() + "/stderr.log";
        {
            QFile f(logPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(logPath).constData(), &st), 0);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("JOURNAL_STREAM", QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
        process.setProcessEnvironment(env);
        process.setStandardErrorFile(logPath, QIODevice::Append);
        process.start(QStringLiteral(VOKAR_DAEMON_LOCAL), QStringList());
        QVERIFY(process.waitForStarted(5000));
        QVERIFY(WebUiPeer::waitFor([&] { return fileBytes(logPath).contains("berjalan"); }, 5000));
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(5000));

        const QList<QByteArray> lines = fileBytes(logPath).trimmed().split('\n');
        QVERIFY(lines.size() > 5);
        for (const QByteArray &line : lines)
            QVERIFY2(line.startsWith("<7>") || line.startsWith("<6>") || line.startsWith("<4>"),
                     line.constData());
        QVERIFY(lines.contains("<6>[Appliance] Vokar Dravel Appliance berjalan"));
        QVERIFY(lines.contains("<4>[Appliance] Config device \"hw:7,0\" not available, auto-detecting..."));
        QVERIFY(std::any_of(lines.begin(), lines.end(),
                            [](const QByteArray &l) { return l.startsWith("<7>[Audio] ALSA lib \""); }));

        // On a terminal (or any stream that is not the journal) nothing changes.
        DaemonProcess daemon;
        QVERIFY(daemon.start({QStringLiteral("JOURNAL_STREAM=%1:%2").arg(st.st_dev).arg(st.st_ino)}));
        QVERIFY(daemon.waitForLog("[Appliance] Vokar Dravel Appliance berjalan", 5000));
        QCOMPARE(daemon.terminate(), 0);
        for (const QString &line : daemon.log()) {
            QVERIFY2(!line.startsWith('<'), qPrintable(line));
            QVERIFY2(!line.startsWith("ALSA lib"), qPrintable(line));
        }
        QVERIFY(daemon.indexOf("[Audio] ALSA lib \"") >= 0);
    }
};

QTEST_MAIN(TestDaemonStatus)
#include "test_daemon_status.moc"
