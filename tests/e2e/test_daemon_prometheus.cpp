// A real Prometheus server on 127.0.0.1 scrapes the panel's /metrics of a
// gateway run by the real daemon among its peers; the values are read back
// through Prometheus's HTTP API; the node exporter's copy of the figures is
// checked with promtool.
#include "tests/support/peers/gatewayfixture.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Goes into both the panel's configuration and Prometheus's scrape configuration; the two must
// match or each scrape is answered with 401.
const QByteArray kToken = "scrape-t0ken";

// A status of 0 means that no HTTP answer came, for example because the connection was refused.
struct Reply
{
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// Blocking GET for the tests. It gives up after 5 s and returns what has arrived, so callers that
// poll see a status other than 200, or an empty body, and simply ask again.
Reply get(const QUrl &url, const QByteArray &authorization = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    QNetworkReply *reply = manager.get(request);
    QElapsedTimer clock;
    clock.start();
    // The reply makes progress only while the event loop runs; qWait keeps it running, where a
    // plain sleep would stall the request until the limit.
    while (!reply->isFinished() && clock.elapsed() < 5000)
        QTest::qWait(10);
    Reply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    r.body = reply->readAll();
    reply->deleteLater();
    return r;
}

int freePort()
{
    // Port 0 lets the system choose. The socket closes on return, which frees the port for
    // Prometheus to bind.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// The single value of an instant query, or NaN when it has none.
double queryValue(int prometheusPort, const QString &expression)
{
    QUrl url(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(prometheusPort));
    QUrlQuery q;
    q.addQueryItem("query", expression);
    url.setQuery(q);
    // Prometheus gives each sample as a pair of time and text, such as [1700000000, "1"], so the
    // number is element 1 and is converted from a string. A failed request parses to an empty
    // array.
    const QJsonArray result =
        QJsonDocument::fromJson(get(url).body).object().value("data").toObject().value("result").toArray();
    // NaN equals nothing and is not greater than anything, so the polling conditions below stay
    // false until exactly one series exists.
    if (result.size() != 1)
        return std::nan("");
    return result.first().toObject().value("value").toArray().at(1).toString().toDouble();
}

// The local daemon's copy of the node exporter's textfile folder.
QString collectorDir()
{
    return DaemonProcess::root() + QStringLiteral("/var/lib/prometheus/node-exporter");
}

// A file that cannot be opened reads as empty, so a poll on a copy not yet written just goes round
// again.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What happened to each name in a folder, as inotify reported it.
struct FolderEvents
{
    QHash<QString, quint32> byName; // the union of the event masks per name
};

// Empties the queue of an inotify descriptor. It must be non-blocking: the loop ends when read()
// fails on an empty queue, and would hang there otherwise.
FolderEvents drain(int fd)
{
    FolderEvents events;
    // The events are read through a pointer cast into this buffer, so it needs the alignment of
    // the struct.
    alignas(inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
            // An event about the watched folder itself carries no name and is skipped.
            if (e->len > 0)
                events.byName[QString::fromUtf8(e->name)] |= e->mask;
            // Events vary in size: a fixed 16-byte header, then len bytes of name with its
            // padding. For "vokar.prom" len is 16, so the next event starts 32 bytes on.
            at += ssize_t(sizeof(inotify_event)) + e->len;
        }
    }
    return events;
}

} // namespace

// The tests share one gateway and one panel, started in initTestCase, and run in the order
// declared. The over test expects a PTT counter still at zero, so a test that keys the transmitter
// must not be placed before it.
class TestDaemonPrometheus : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    GatewayFixture m_gw;
    QProcess m_panel;
    QProcess m_prometheus;
    // Stays 0 until startPanel has read the port from the panel's output; startPrometheus writes
    // it into the scrape target and so has to run later.
    int m_panelPort = 0;

    bool startPanel()
    {
        QFile conf(m_dir.filePath("panel.json"));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        // With port 0 the panel picks a free port itself. Its root is the daemon's, so that it
        // serves this gateway's figures.
        conf.write(QJsonDocument(QJsonObject{{"address", "127.0.0.1"},
                                             {"port", 0},
                                             {"root", DaemonProcess::root()},
                                             {"password_file", m_dir.filePath("password")},
                                             {"metrics_token", QString::fromLatin1(kToken)}})
                       .toJson());
        // Closing flushes the file, which must be complete before the panel process reads it.
        conf.close();
        m_panel.start(QStringLiteral(VOKAR_PANEL_LOCAL), {"--config", conf.fileName()});
        if (!m_panel.waitForStarted(5000))
            return false;
        QByteArray first;
        ServerPeer::waitUntil(
            [&] {
                // Output may arrive in pieces, so it is gathered until a whole line is there; a
                // port cut short would otherwise be taken as complete.
                first += m_panel.readAllStandardError();
                return first.contains('\n');
            },
            5000);
        const QRegularExpressionMatch m = QRegularExpression("Listening on https?://127\\.0\\.0\\.1:([0-9]+)")
                                              .match(QString::fromUtf8(first));
        m_panelPort = m.hasMatch() ? m.captured(1).toInt() : 0;
        return m_panelPort > 0;
    }

    bool startPrometheus(int port)
    {
        QFile conf(m_dir.filePath("prometheus.yml"));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        // Scraping every second keeps the waits in the tests short. The credentials are sent as a
        // Bearer token, the default type of the authorization block.
        conf.write(QStringLiteral("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                  "scrape_configs:\n  - job_name: vokar\n    authorization:\n"
                                  "      credentials: %1\n    static_configs:\n"
                                  "      - targets: ['127.0.0.1:%2']\n")
                       .arg(QString::fromLatin1(kToken))
                       .arg(m_panelPort)
                       .toUtf8());
        conf.close();
        m_prometheus.setStandardErrorFile(m_dir.filePath("prometheus.log"));
        m_prometheus.start("prometheus", {"--config.file=" + conf.fileName(),
                                          "--storage.tsdb.path=" + m_dir.filePath("data"),
                                          QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port)});
        // A started process does not answer queries yet, so the ready endpoint is polled until it
        // returns 200.
        return m_prometheus.waitForStarted(5000) &&
               ServerPeer::waitUntil(
                   [&] {
                       return get(QUrl(QStringLiteral("http://127.0.0.1:%1/-/ready").arg(port))).status ==
                              200;
                   },
                   20000);
    }

private slots:
    void initTestCase()
    {
        // Checked before anything is started: a skip here skips every test of the class.
        if (QStandardPaths::findExecutable("prometheus").isEmpty())
            QSKIP("prometheus is not installed (Debian package prometheus)");
        QVERIFY(m_gw.prepare());
        QVERIFY(m_gw.start());
        QVERIFY(startPanel());
    }

    void cleanupTestCase()
    {
        for (QProcess *p : {&m_prometheus, &m_panel}) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
        }
        // Qt runs this cleanup even when initTestCase failed or skipped, and then there may be no
        // daemon.
        if (m_gw.daemon)
            m_gw.daemon->terminate();
    }

    void panelGuardsTheRoute()
    {
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/metrics").arg(m_panelPort));
        QCOMPARE(get(url).status, 401);
        QCOMPARE(get(url, "Bearer wrong").status, 401);
        const Reply r = get(url, "Bearer " + kToken);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.contentType, QByteArray("text/plain; version=0.0.4; charset=utf-8"));
        // The newline belongs to the check: without it a value such as 10 would match too. The age
        // below changes with time, so only its name is looked for.
        QVERIFY(r.body.contains("vokar_logged_in 1\n"));
        QVERIFY(r.body.contains("vokar_metrics_age_seconds "));
    }

    void prometheusReadsAnOver()
    {
        const int port = freePort();
        QVERIFY(startPrometheus(port));
        // True only after a first successful scrape, so the baseline below is a real sample and
        // not NaN.
        QVERIFY(ServerPeer::waitUntil([&] { return queryValue(port, "vokar_logged_in") == 1; }, 15000));
        const double pttBefore = queryValue(port, "vokar_ptt_seconds_total");
        QCOMPARE(pttBefore, 0.0);

        QVERIFY(m_gw.keyAndTransmit());
        // Keeps the PTT down for about 2.5 s, which leaves half a second of margin over the 2.0 s
        // the counter must reach.
        QTest::qWait(2500);
        m_gw.board->sendLine("COS:0");
        m_gw.peer->setTalking("YC2XYZ", false);
        QVERIFY(m_gw.board->waitForLine("PTT:0", 3000));

        // Scraped after the over: PTT seconds grew, the overs counted.
        QVERIFY(ServerPeer::waitUntil(
            [&] { return queryValue(port, "vokar_overs_total{direction=\"uplink\"}") == 1; }, 15000));
        QVERIFY(ServerPeer::waitUntil(
            [&] { return queryValue(port, "vokar_overs_total{direction=\"downlink\"}") == 1; }, 15000));
        QVERIFY(
            ServerPeer::waitUntil([&] { return queryValue(port, "vokar_ptt_seconds_total") >= 2.0; }, 15000));
        QVERIFY(queryValue(port, "vokar_uplink_seconds_total") > 0);
        QCOMPARE(queryValue(port, "vokar_ptt_keyed"), 0.0);
        // Prometheus sets "up" itself: 1 means that its latest scrape of the panel succeeded.
        QCOMPARE(queryValue(port, "up{job=\"vokar\"}"), 1.0);
    }

    // The node exporter reads vokar.prom whenever it likes: the daemon writes
    // it only into a folder that exists, never in place, and in a form
    // Prometheus's own checker takes.
    void textfileCollectorCopyIsWholeAndValid()
    {
        const QString exported = DaemonProcess::exchangeDir() + "/vokar-metrics.prom";
        // The daemon's own export has to exist first; only then does the missing collector folder
        // show that the daemon did not create it.
        QVERIFY(ServerPeer::waitUntil([&] { return QFileInfo::exists(exported); }, 6000));
        QVERIFY(!QFileInfo::exists(collectorDir()));

        QVERIFY(QDir().mkpath(collectorDir()));
        // The watch is in place before the squelch changes below, so the writes they cause are
        // recorded.
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(fd >= 0);
        QVERIFY(inotify_add_watch(fd, QFile::encodeName(collectorDir()).constData(),
                                  IN_CREATE | IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                      IN_DELETE) >= 0);
        const QString copy = collectorDir() + "/vokar.prom";
        // Each squelch change is a state change the figures are written for.
        for (int i = 0; i < 4; ++i) {
            // Even steps open the squelch and odd ones close it, so the four steps end closed, as
            // the wait for "vokar_squelch_open 0" expects. Waiting for the server line each time
            // ensures that the daemon has acted on one change before the next.
            m_gw.board->sendLine(i % 2 ? "COS:0" : "COS:1");
            QVERIFY(m_gw.peer->waitForLine(i % 2 ? "TX_STOP \"Lobby\"" : "TX_START \"Lobby\"", 3000));
        }
        QVERIFY(
            ServerPeer::waitUntil([&] { return readAll(copy).contains("vokar_squelch_open 0\n"); }, 6000));
        // Leaves time for a write still under way to finish, so that its events are in the queue
        // before it is drained.
        QTest::qWait(300);
        const FolderEvents events = drain(fd);
        ::close(fd);

        // Renamed into place, never created or written under its name.
        QVERIFY2(events.byName.value("vokar.prom") & IN_MOVED_TO, qPrintable(events.byName.keys().join(',')));
        // IN_OPEN is watched but not forbidden here, since the test's own reads open the copy as
        // well.
        QCOMPARE(events.byName.value("vokar.prom") & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE), 0u);
        for (auto it = events.byName.begin(); it != events.byName.end(); ++it)
            if (it.key() != QLatin1String("vokar.prom"))
                QVERIFY2(it.key().startsWith(".vokar-tmp-"), qPrintable(it.key()));
        // Nothing else stays behind, and the copy is what the panel serves.
        QCOMPARE(QDir(collectorDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"vokar.prom"});
        // The two files are written separately and may differ for a moment, so equality is polled.
        QVERIFY(ServerPeer::waitUntil([&] { return readAll(copy) == readAll(exported); }, 6000));

        // Comes last, so that without promtool everything above has still been checked.
        if (QStandardPaths::findExecutable("promtool").isEmpty())
            QSKIP("promtool is not installed (Debian package prometheus)");
        QProcess promtool;
        // "promtool check metrics" reads the figures from standard input.
        promtool.setStandardInputFile(copy);
        promtool.start("promtool", {"check", "metrics"});
        QVERIFY(promtool.waitForFinished(10000));
        const QByteArray said = promtool.readAllStandardOutput() + promtool.readAllStandardError();
        // The exit code means something only after a normal exit, so a crash is ruled out first;
        // promtool's own words become the failure message.
        QVERIFY2(promtool.exitStatus() == QProcess::NormalExit && promtool.exitCode() == 0, said.constData());
    }
};

QTEST_GUILESS_MAIN(TestDaemonPrometheus)
#include "test_daemon_prometheus.moc"
