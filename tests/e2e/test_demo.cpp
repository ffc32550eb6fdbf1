// The demo as a newcomer meets it: it brings up the network, shows overs in
// both directions, and ends with a summary and the played audio, whether
// its time is up or it is interrupted.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// In a process group of its own, so that a test can interrupt the demo and
// its daemon together the way Ctrl-C in a terminal does.
class GroupProcess : public QProcess
{
protected:
    // Qt calls this in the forked child before the exec, so the group exists before the demo can
    // start anything itself. The group's id is the demo's pid, and the test process stays outside
    // it.
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// The number after "label:" in the summary, -1 when the line is missing.
double summaryValue(const QString &out, const QString &label)
{
    // The search starts at the heading, so a line with the same label in the output before it
    // cannot match.
    const int at = out.indexOf(QStringLiteral("== summary"));
    if (at < 0)
        return -1;
    // Escaping keeps punctuation in a label literal, and the multiline option lets ^ match at each
    // line start. For "uplink overs: 2" the label "uplink overs" gives 2.0, while "overs" alone
    // finds nothing in that line.
    const QRegularExpression re(QStringLiteral("^") + QRegularExpression::escape(label) +
                                    QStringLiteral(": (-?[0-9.]+)"),
                                QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = re.match(out, at);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

quint32 le32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 le16(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

QString daemonPassword()
{
    QFile file(QStringLiteral(VOKAR_LOCAL_ROOT "/config/config.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // An unreadable file, broken JSON and a missing key all come back as an empty string, which
    // the caller's length check rejects.
    return QJsonDocument::fromJson(file.readAll()).object().value("password").toString();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestDemo : public QObject
{
    Q_OBJECT

    QTemporaryDir m_out;

    QStringList args(const QStringList &extra) const
    {
        return extra + QStringList{QStringLiteral("--out"), m_out.path()};
    }

    // The played audio: a canonical header matching the data, which holds
    // the member's tone.
    void checkPlayedWav()
    {
        const QByteArray wav = readAll(m_out.filePath(QStringLiteral("played.wav")));
        // More than the 44 header bytes must be there, which also makes the fixed offsets below
        // valid.
        QVERIFY2(wav.size() > 44, qPrintable(QString::number(wav.size())));
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        // The RIFF size leaves out the first 8 bytes, the data size the whole header. One second
        // of audio is 96000 data bytes in a 96044-byte file, so the two fields read 96036 and
        // 96000.
        QCOMPARE(le32(wav, 4), quint32(wav.size() - 8));
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        // Format 1 is PCM; one channel of 16 bits at 48000 Hz makes 48000 * 2 = 96000 bytes per
        // second.
        QCOMPARE(le16(wav, 20), quint16(1));
        QCOMPARE(le16(wav, 22), quint16(1));
        QCOMPARE(le32(wav, 24), quint32(48000));
        QCOMPARE(le32(wav, 28), quint32(96000));
        QCOMPARE(le16(wav, 34), quint16(16));
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        QCOMPARE(le32(wav, 40), quint32(wav.size() - 44));
        const auto *samples = reinterpret_cast<const qint16 *>(wav.constData() + 44);
        int peak = 0;
        // Each sample is two bytes, and it is widened to int before qAbs because 32768, the
        // magnitude of -32768, does not fit a qint16.
        for (int i = 0; i < (wav.size() - 44) / 2; ++i)
            peak = qMax(peak, qAbs(int(samples[i])));
        QVERIFY2(peak > 2000, qPrintable(QString::number(peak)));
    }

private slots:
    void initTestCase() { QVERIFY(m_out.isValid()); }
    // QtTest runs this before each test function and each data row. The output directory is
    // shared, so without the removal a run that wrote nothing could pass on the files of the run
    // before.
    void init()
    {
        QFile::remove(m_out.filePath(QStringLiteral("played.wav")));
        QFile::remove(m_out.filePath(QStringLiteral("daemon.log")));
    }

    void timedRunShowsOversBothWaysAndLeavesTheAudio()
    {
        QProcess demo;
        demo.start(QStringLiteral(VOKAR_DEMO), args({"--duration-s", "15", "--talk-period-ms", "6000",
                                                     "--cos-period-ms", "6000", "--tot-s", "2"}));
        QVERIFY(demo.waitForStarted(5000));
        QVERIFY(demo.waitForFinished(60000));
        const QString out = QString::fromUtf8(demo.readAllStandardOutput());
        const QString err = QString::fromUtf8(demo.readAllStandardError());
        QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
        QVERIFY2(demo.exitCode() == 0, qPrintable(err));

        // Not a terminal: plain blocks, no screen clearing.
        QVERIFY(out.count(QStringLiteral("== vokar demo")) >= 10);
        QVERIFY(!out.contains(QLatin1Char('\033')));
        QVERIFY(out.contains(QStringLiteral("room: \"Lobby\"")));

        QVERIFY2(summaryValue(out, "uplink overs") >= 1, qPrintable(out.right(800)));
        const double sent = summaryValue(out, "frames sent by the gateway, received by the peer");
        // Checked before the comparison below: a missing line reads as -1, and two missing lines
        // would otherwise compare equal.
        QVERIFY(sent > 0);
        QCOMPARE(summaryValue(out, "frames opened with the room key and decoded"), sent);
        QVERIFY(summaryValue(out, "frames with sound") > 0);
        QVERIFY(summaryValue(out, "downlink overs") >= 1);
        QVERIFY(summaryValue(out, "PTT keyings") >= 1);
        QVERIFY(summaryValue(out, "frames the gateway received") > 0);
        // Two-second overs against a one-second limit.
        QVERIFY(summaryValue(out, "time-outs") >= 1);
        QCOMPARE(summaryValue(out, "daemon exit code"), 0.0);
        QVERIFY(summaryValue(out, "audible s") > 0.5);
        checkPlayedWav();

        // The web UI's commands went through the exchange directory.
        const QByteArray log = readAll(m_out.filePath(QStringLiteral("daemon.log")));
        QVERIFY(log.contains("[Appliance] Mic gain set to 120"));
        QVERIFY(log.contains("[Room] Bergabung ke room: \"Lobby\""));

        const QString password = daemonPassword();
        // The absence checks below mean something only with a real password, so a missing or short
        // one fails first.
        QVERIFY(password.size() >= 16);
        QVERIFY(!out.contains(password) && !err.contains(password));
        QVERIFY(!log.contains(password.toUtf8()));
    }

    void interruptedRunStopsTheDaemonInOrder_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<bool>("wholeGroup");
        QTest::newRow("Ctrl-C at the terminal") << int(SIGINT) << true;
        // Here the test's signal does not reach the daemon, so the "Signal diterima" line in its
        // log has to come about through the demo.
        QTest::newRow("SIGTERM to the demo") << int(SIGTERM) << false;
    }
    void interruptedRunStopsTheDaemonInOrder()
    {
        QFETCH(int, sig);
        QFETCH(bool, wholeGroup);
        GroupProcess demo;
        QString out;
        // The output is gathered in one string, so the waits below search everything since the
        // start; they run the event loop, which delivers this signal.
        connect(&demo, &QProcess::readyReadStandardOutput, this,
                [&] { out += QString::fromUtf8(demo.readAllStandardOutput()); });
        demo.start(QStringLiteral(VOKAR_DEMO), args({"--talk-period-ms", "2000", "--cos-period-ms", "2000"}));
        QVERIFY(demo.waitForStarted(5000));
        // One whole over of the member, so that its audio has been played.
        QTRY_VERIFY_WITH_TIMEOUT(out.contains(QStringLiteral("PTT: KEYED")), 30000);
        // A "released" shown before the first keying does not count: with released at 100 and
        // keyed at 400, the wait goes on until a release at, say, 900.
        QTRY_VERIFY_WITH_TIMEOUT(out.lastIndexOf(QStringLiteral("PTT: released")) >
                                     out.indexOf(QStringLiteral("PTT: KEYED")),
                                 10000);

        const pid_t pid = pid_t(demo.processId());
        // A negative pid addresses the process group of that id, the one GroupProcess made.
        QCOMPARE(::kill(wholeGroup ? -pid : pid, sig), 0);
        QVERIFY(demo.waitForFinished(20000));
        out += QString::fromUtf8(demo.readAllStandardOutput());
        // A demo killed by the signal would show as CrashExit; it has to catch the signal and
        // return 0.
        QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(demo.exitCode(), 0);
        QVERIFY2(summaryValue(out, "downlink overs") >= 1, qPrintable(out.right(800)));
        QCOMPARE(summaryValue(out, "daemon exit code"), 0.0);
        checkPlayedWav();
        const QByteArray log = readAll(m_out.filePath(QStringLiteral("daemon.log")));
        QVERIFY(log.contains("[Appliance] Signal diterima"));
    }

    void badOptionsAreRefused_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("duration not a number") << QStringList{"--duration-s", "soon"};
        QTest::newRow("negative duration") << QStringList{"--duration-s", "-1"};
        QTest::newRow("talk period too short for an over") << QStringList{"--talk-period-ms", "50"};
        QTest::newRow("negative squelch period") << QStringList{"--cos-period-ms", "-2000"};
        QTest::newRow("fractional time-out") << QStringList{"--tot-s", "2.5"};
    }
    void badOptionsAreRefused()
    {
        QFETCH(QStringList, options);
        QProcess demo;
        demo.start(QStringLiteral(VOKAR_DEMO), args(options));
        QVERIFY(demo.waitForFinished(10000));
        // Exit code 2, a message naming an option and an empty standard output together show that
        // the demo refused the options before printing a single block.
        QCOMPARE(demo.exitCode(), 2);
        QVERIFY(demo.readAllStandardError().contains("vokar-demo: --"));
        QVERIFY(demo.readAllStandardOutput().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDemo)
#include "test_demo.moc"
