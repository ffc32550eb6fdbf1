// The panel's /metrics answer: turned off, token, missing figures, content.
#include "panel/metricsroute.h"
#include "panel/panelconfig.h"

#include <QtTest>

// Runs metricsReply and parsePanelConfig on tables of rows, with no server and no file on disk. Qt
// Test fills each table from the _data slot, then runs the slot of the same name once per row. The
// replies pair checks which status wins when several conditions hold at once; the configKeys pair
// checks which keys parse, and to what.
class TestPanelMetrics : public QObject
{
    Q_OBJECT

private slots:
    void replies_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<bool>("published");
        QTest::addColumn<int>("status");
        QTest::newRow("open") << true << "" << QByteArray() << true << 200;
        QTest::newRow("open, header ignored") << true << "" << QByteArray("Bearer x") << true << 200;
        QTest::newRow("token given") << true << "t0k" << QByteArray("Bearer t0k") << true << 200;
        QTest::newRow("token missing") << true << "t0k" << QByteArray() << true << 401;
        // Differs from the right token only in the case of its last letter, so the comparison must
        // be case-sensitive.
        QTest::newRow("token wrong") << true << "t0k" << QByteArray("Bearer t0K") << true << 401;
        QTest::newRow("token without scheme") << true << "t0k" << QByteArray("t0k") << true << 401;
        QTest::newRow("turned off") << false << "" << QByteArray() << true << 404;
        // The right token still gets 404: being turned off is decided before the token is looked
        // at.
        QTest::newRow("turned off beats token") << false << "t0k" << QByteArray("Bearer t0k") << true << 404;
        QTest::newRow("nothing published") << true << "" << QByteArray() << false << 503;
        // Both the token and the figures are missing here. 401 rather than 503 means a caller
        // without the token does not learn whether anything is published.
        QTest::newRow("token before file") << true << "t0k" << QByteArray() << false << 401;
    }
    void replies()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, token);
        QFETCH(QByteArray, authorization);
        QFETCH(bool, published);
        QFETCH(int, status);
        PanelConfig config;
        config.metricsEnabled = enabled;
        config.metricsToken = token;
        const std::optional<QByteArray> file =
            published ? std::optional<QByteArray>("# HELP vokar_x a\n# TYPE vokar_x gauge\nvokar_x 1\n")
                      : std::nullopt;
        // The last argument is the age of the figures in milliseconds; 2500 comes back as 2.5
        // seconds in the age line.
        const MetricsReply r = metricsReply(config, authorization.toStdString(), file, 2500);
        QCOMPARE(r.status, status);
        QCOMPARE(r.askForToken, status == 401);
        // No refusal may carry a published figure, whatever its reason; the content checks below
        // hold for a 200 only.
        if (status != 200) {
            QVERIFY(!r.body.contains("vokar_x"));
            return;
        }
        QCOMPARE(r.contentType, std::string("text/plain; version=0.0.4; charset=utf-8"));
        QVERIFY(r.body.startsWith("# HELP vokar_x a\n"));
        // The age line comes after the published text, which itself stays at the front.
        QVERIFY(r.body.endsWith("vokar_metrics_age_seconds 2.5\n"));
    }

    void configKeys_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("token");
        QTest::newRow("defaults") << QByteArray("{}") << true << true << "";
        QTest::newRow("off") << QByteArray("{\"metrics_enabled\":false}") << true << false << "";
        QTest::newRow("token") << QByteArray("{\"metrics_token\":\"abc\"}") << true << true << "abc";
        // The number 1 is not taken as true. In the refused rows the last two columns are
        // placeholders, since configKeys returns before it fetches them.
        QTest::newRow("enabled not a boolean")
            << QByteArray("{\"metrics_enabled\":1}") << false << true << "";
        // An empty token is an error, not a way to say "no token"; for that the key is left out,
        // as in the defaults row.
        QTest::newRow("empty token") << QByteArray("{\"metrics_token\":\"\"}") << false << true << "";
    }
    void configKeys()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QString error;
        const std::optional<PanelConfig> c = parsePanelConfig(json, QString(), &error);
        QCOMPARE(bool(c), valid);
        if (!c)
            return;
        QFETCH(bool, enabled);
        QFETCH(QString, token);
        QCOMPARE(c->metricsEnabled, enabled);
        QCOMPARE(c->metricsToken, token);
    }
};

QTEST_GUILESS_MAIN(TestPanelMetrics)
#include "test_panel_metrics.moc"
