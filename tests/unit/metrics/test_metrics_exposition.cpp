// The exposition against Prometheus's own checker, the values and escapes
// by table, and the dashboard and alert rules against what is exposed.
#include "metrics/exposition.h"
#include "metrics/families.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Renders sample figures to exposition text and compares it with fixed strings, with promtool's
// verdict and with the metric names used by the monitoring files. Two sources feed the tests:
// fullExposition() fills in a few figures so that known values can be searched for, while
// exposedNames() and conventions() use default figures and look at names and labels. The file
// tests go through sourceFile() and namesIn(); the dashboard's JSON first passes through
// collectExpressions() so that its queries alone are scanned. The tests share no state and can run
// in any order.
QByteArray fullExposition()
{
    // The PTT stopwatch starts at 1000 ms and is never stopped, so the 3500 passed below as the
    // present time makes it read (3500 - 1000) / 1000 = 2.5 s.
    Figures f;
    f.ptt.set(true, 1000);
    f.overs[0] = 3;
    f.reconnects[2] = 1;
    GaugeValues g;
    g.serverConnected = true;
    g.rttSeconds = 0.0379;
    ProcessFigures p;
    p.cpuSeconds = 1.25;
    p.startTimeSeconds = 1700000000.5;
    return exposition(gatewayFamilies(QStringLiteral("4.1.7"), g, f, 3500, p));
}

QSet<QString> exposedNames()
{
    // Default figures are enough because the names are wanted, not the values. This relies on a
    // family being listed even when nothing has been counted yet, which conventions() backs by
    // asking for at least one sample in each.
    QSet<QString> names;
    for (const MetricFamily &family : gatewayFamilies(QStringLiteral("4.1.7"), {}, {}, 0, {}))
        names.insert(family.name);
    names.insert(QStringLiteral("vokar_metrics_age_seconds")); // added by the panel
    return names;
}

// Every vokar_ or process_ name that an expression uses.
QSet<QString> namesIn(const QString &text)
{
    // The underscore counts as a word character, so \b keeps a longer name such as my_vokar_x from
    // matching in its middle. From rate(vokar_overs_total[5m]) the capture is vokar_overs_total:
    // the bracket ends it.
    static const QRegularExpression re(QStringLiteral("\\b((?:vokar|process)_[a-z0-9_]+)"));
    QSet<QString> names;
    auto it = re.globalMatch(text);
    while (it.hasNext())
        names.insert(it.next().captured(1));
    return names;
}

// Rooted at a directory fixed at compile time, so the tests find the files whatever the working
// directory is. The macro must be a string literal, since it is joined to "/" by the
// preprocessor's neighbour rule for literals.
QString sourceFile(const char *relative)
{
    return QStringLiteral(VOKAR_TEST_SOURCE_DIR "/") + QLatin1String(relative);
}

// Walks the JSON depth first and appends to out without clearing it, so panels nested in rows are
// reached at any depth. Strings, numbers and nulls match neither branch and end the recursion.
void collectExpressions(const QJsonValue &value, QStringList *out)
{
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key() == QLatin1String("expr"))
                out->append(it.value().toString());
            // Descends into the value of "expr" as well; for a string that call returns at once.
            collectExpressions(it.value(), out);
        }
    } else if (value.isArray()) {
        for (const QJsonValue &v : value.toArray())
            collectExpressions(v, out);
    }
}

} // namespace

class TestMetricsExposition : public QObject
{
    Q_OBJECT

private slots:
    void values_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("whole") << 42.0 << "42";
        QTest::newRow("negative whole") << -50.0 << "-50";
        QTest::newRow("fraction") << 1.5 << "1.5";
        QTest::newRow("tenth reads back") << 0.1 << "0.1";
        QTest::newRow("rtt") << 0.0379 << "0.0379";
        QTest::newRow("large") << 1e20 << "1e+20";
        // A double may need up to 17 significant digits to read back as the same number. One third
        // needs 16 and 0.1 + 0.2 needs 17, while 0.1 must stay "0.1": the text is the shortest
        // that survives the round trip, not a fixed precision.
        QTest::newRow("third, 16 digits") << 1.0 / 3 << "0.3333333333333333";
        QTest::newRow("sum, 17 digits") << 0.1 + 0.2 << "0.30000000000000004";
        // Prometheus's text format spells these three as NaN, +Inf and -Inf, unlike the lower-case
        // forms that C and C++ formatting commonly gives.
        QTest::newRow("nan") << std::nan("") << "NaN";
        QTest::newRow("+inf") << std::numeric_limits<double>::infinity() << "+Inf";
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << "-Inf";
    }
    void values()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(formatMetricValue(value), text);
    }

    void labelEscapes_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "4.1.7"
                               << "4.1.7";
        QTest::newRow("quote") << "a\"b"
                               << "a\\\"b";
        // In characters, not source text: the value is a, one backslash, b, and the result has two
        // backslashes. An unescaped one would be read as the start of an escape.
        QTest::newRow("backslash") << "a\\b"
                                   << "a\\\\b";
        QTest::newRow("newline") << "a\nb"
                                 << "a\\nb";
    }
    void labelEscapes()
    {
        QFETCH(QString, value);
        QFETCH(QString, escaped);
        QCOMPARE(escapeLabelValue(value), escaped);
    }

    void layout()
    {
        // The help text holds a backslash and a line feed, the two characters that would break a
        // HELP line. Uplink is listed before downlink so that sorting the samples by label would
        // show as a failure.
        const MetricFamily f{QStringLiteral("vokar_x_total"),
                             QStringLiteral("Help \\ with\nbreak."),
                             MetricType::Counter,
                             {{{{QStringLiteral("direction"), QStringLiteral("uplink")}}, 2},
                              {{{QStringLiteral("direction"), QStringLiteral("downlink")}}, 0.5}}};
        QCOMPARE(exposition({f}), QByteArray("# HELP vokar_x_total Help \\\\ with\\nbreak.\n"
                                             "# TYPE vokar_x_total counter\n"
                                             "vokar_x_total{direction=\"uplink\"} 2\n"
                                             "vokar_x_total{direction=\"downlink\"} 0.5\n"));
    }

    // The conventions a fleet's database relies on: names, counters, and
    // no label whose values are unbounded.
    void conventions()
    {
        // Each distinct label value makes a new time series in the database, so a label such as a
        // callsign would grow without limit. A new label has to be added here on purpose.
        const QSet<QString> allowedLabels{"version", "direction", "link", "reason"};
        for (const MetricFamily &family : gatewayFamilies(QStringLiteral("4.1.7"), {}, {}, 0, {})) {
            QVERIFY2(isValidMetricName(family.name), qPrintable(family.name));
            QVERIFY2(family.name.startsWith("vokar_") || family.name.startsWith("process_"),
                     qPrintable(family.name));
            // Compares two booleans, so it fails both for a counter without _total and for another
            // type that carries it.
            QCOMPARE(family.type == MetricType::Counter, family.name.endsWith("_total"));
            QVERIFY(!family.samples.empty());
            for (const MetricSample &s : family.samples)
                for (const auto &label : s.labels) {
                    QVERIFY2(isValidLabelName(label.first), qPrintable(label.first));
                    QVERIFY2(allowedLabels.contains(label.first),
                             qPrintable(family.name + " " + label.first));
                }
        }
    }

    void figuresAppear()
    {
        // The searches below end in a line feed so that the whole value is compared: "} 3\n" does
        // not match a count of 30.
        const QByteArray text = fullExposition();
        QVERIFY(text.contains("vokar_build_info{version=\"4.1.7\"} 1\n"));
        QVERIFY(text.contains("vokar_ptt_seconds_total 2.5\n"));
        QVERIFY(text.contains("vokar_overs_total{direction=\"uplink\"} 3\n"));
        // Ties index 2 of the reconnects array to the label "board"; reordering the links without
        // their labels fails here.
        QVERIFY(text.contains("vokar_reconnects_total{link=\"board\"} 1\n"));
        QVERIFY(text.contains("vokar_rtt_seconds 0.0379\n"));
        QVERIFY(text.contains("vokar_server_connected 1\n"));
        // fullExposition() sets no audio level, so -50 is what an untouched GaugeValues leads to.
        QVERIFY(text.contains("vokar_audio_level_dbfs{direction=\"downlink\"} -50\n"));
        QVERIFY(text.contains("process_start_time_seconds 1700000000.5\n"));
    }

    // Prometheus's own checker (Debian's prometheus package) is the reference.
    void promtoolAcceptsExposition()
    {
        const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
        if (promtool.isEmpty())
            QSKIP("promtool is not installed (Debian package prometheus)");
        QProcess p;
        p.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
        QVERIFY(p.waitForStarted(5000));
        p.write(fullExposition());
        // promtool reads standard input to its end. Without this it would keep waiting for more,
        // and waitForFinished() would run into its 20 s limit.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(20000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardOutput() + p.readAllStandardError());
    }

    void promtoolAcceptsRules()
    {
        const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
        if (promtool.isEmpty())
            QSKIP("promtool is not installed (Debian package prometheus)");
        QProcess p;
        p.start(promtool, {QStringLiteral("check"), QStringLiteral("rules"),
                           sourceFile("packaging/monitoring/vokar-alerts.yml")});
        QVERIFY(p.waitForFinished(20000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardOutput() + p.readAllStandardError());
    }

    void rulesNameOnlyExposedMetrics()
    {
        QFile file(sourceFile("packaging/monitoring/vokar-alerts.yml"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Scans the YAML as plain text, so a name in an annotation or a comment has to be exposed
        // too.
        const QSet<QString> used = namesIn(QString::fromUtf8(file.readAll()));
        // Guards the loop below, which would pass without checking anything if the file were empty
        // or the pattern stopped matching.
        QVERIFY(used.size() >= 5);
        for (const QString &name : used)
            QVERIFY2(exposedNames().contains(name), qPrintable(name));
    }

    void dashboardNamesOnlyExposedMetrics()
    {
        QFile file(sourceFile("packaging/monitoring/vokar-fleet-dashboard.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        // Checked before the document is used: a failed parse gives a null document, whose object
        // is simply empty.
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QStringList expressions;
        collectExpressions(doc.object(), &expressions);
        QVERIFY(expressions.size() >= 5);
        QSet<QString> used;
        for (const QString &e : expressions)
            used += namesIn(e);
        for (const QString &name : used)
            QVERIFY2(exposedNames().contains(name), qPrintable(name));
    }
};

// Uses QCoreApplication, so the test needs no display. The .moc include follows because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMetricsExposition)
#include "test_metrics_exposition.moc"
