/*
 * Pins down how the identification settings are read and what is then sent. readIdentSettings()
 * takes the old settings along with the JSON and keeps the old value where a new one is refused;
 * the warning quotes the reason. The last two tests pass settings to an IdentAudio, which hands
 * out a sample source or null. Sources are told apart mainly by their length in samples, and a
 * LogCapture, created before the calls under test, shows how often a fallback was reported.
 */
#include "config/keys.h"
#include "ident/audio.h"
#include "ident/callsign.h"
#include "ident/cw.h"
#include "ident/settings.h"
#include "tests/support/fakes/logcapture.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// The identification's settings as read from the configuration, the
// callsign check, and the choice between the voice file and CW.
class TestIdentSettings : public QObject
{
    Q_OBJECT

private slots:
    void callsignCheck_data();
    void callsignCheck();
    void sentCallsign_data();
    void sentCallsign();
    void defaults();
    void refusedKeepOld_data();
    void refusedKeepOld();
    void voiceOrCw();
    void nothingToSend();
};

namespace {

// Text that is not valid JSON gives an empty object, so a typo in a literal would read as nothing
// configured.
QJsonObject parsed(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// A canonical 16-bit PCM file, laid out by hand from the RIFF/WAVE format.
QByteArray wavBytes(int rate, int channels, const QVector<qint16> &samples)
{
    // Samples are interleaved by channel, so one second at 22050 Hz in stereo is 44100 entries and
    // 88200 data bytes.
    QByteArray b;
    auto u32 = [&b](quint32 v) {
        char x[4];
        qToLittleEndian(v, x);
        b.append(x, 4);
    };
    auto u16 = [&b](quint16 v) {
        char x[2];
        qToLittleEndian(v, x);
        b.append(x, 2);
    };
    const quint32 data = quint32(samples.size() * 2);
    b.append("RIFF");
    // The size counts what follows these first eight bytes: 36 bytes of header plus the data,
    // 88236 in that example.
    u32(36 + data);
    b.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(quint16(channels));
    u32(quint32(rate));
    u32(quint32(rate * channels * 2));
    u16(quint16(channels * 2));
    u16(16);
    b.append("data");
    u32(data);
    for (qint16 s : samples)
        u16(quint16(s));
    return b;
}

// A QVERIFY that fails here leaves this helper but not the test that called it. The file is closed
// when f goes out of scope, so the bytes are in place for the next make().
void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

void TestIdentSettings::callsignCheck_data()
{
    QTest::addColumn<QString>("callsign");
    // Empty means accepted; otherwise it is the reason, in the words that the settings warning
    // repeats.
    QTest::addColumn<QString>("problem");

    QTest::newRow("plain") << "YB1ABC"
                           << "";
    QTest::newRow("portable") << "W1AW/P"
                              << "";
    QTest::newRow("prefix and suffix") << "VP2E/YB1ABC/QRP"
                                       << "";
    // Accepted as typed; upper-casing is left to sentCallsign().
    QTest::newRow("lower case") << "yb1abc"
                                << "";
    QTest::newRow("empty: the login callsign") << ""
                                               << "";
    QTest::newRow("space") << "YB1 ABC"
                           << "\" \" is not a letter, a digit or \"/\"";
    QTest::newRow("dash") << "YB1ABC-2"
                          << "\"-\" is not a letter, a digit or \"/\"";
    QTest::newRow("letter outside ASCII") << "ÖE1ABC"
                                          << "\"Ö\" is not a letter, a digit or \"/\"";
    // A control character is named by its code point, which also keeps the message on one line.
    QTest::newRow("line break") << "YB1ABC\nX"
                                << "U+000a is not a letter, a digit or \"/\"";
    // The limit counts the slash too: 10 + 1 + 5 = 16.
    QTest::newRow("16 characters") << "ABCDEFGHIJ/12345"
                                   << "";
    QTest::newRow("17 characters") << "ABCDEFGHIJ/123456"
                                   << "longer than 16 characters";
}

void TestIdentSettings::callsignCheck()
{
    QFETCH(QString, callsign);
    QFETCH(QString, problem);
    QCOMPARE(callsignProblem(callsign), problem);
}

void TestIdentSettings::sentCallsign_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("sent");
    QTest::newRow("configured wins") << "yb1abc/p"
                                     << "YB1ABC"
                                     << "YB1ABC/P";
    QTest::newRow("empty: login, upper-cased") << ""
                                               << "yb1abc"
                                               << "YB1ABC";
    QTest::newRow("neither") << ""
                             << ""
                             << "";
}

void TestIdentSettings::sentCallsign()
{
    QFETCH(QString, configured);
    QFETCH(QString, login);
    QFETCH(QString, sent);
    // The :: picks the free function; the bare name would find this test slot.
    QCOMPARE(::sentCallsign(configured, login), sent);
}

void TestIdentSettings::defaults()
{
    // Nothing configured: off, and what the key table says.
    const IdentSettings s = readIdentSettings(QJsonObject(), IdentSettings());
    // The second argument is the fallback, so an empty object has to return it unchanged. The
    // getters below then show that the built-in defaults agree with the key table.
    QVERIFY(s == IdentSettings());
    QCOMPARE(s.mode, IdentMode::Off);
    QVERIFY(!s.policy().enabled);
    const QJsonObject none;
    QCOMPARE(s.intervalS, getIdentIntervalS(none));
    QCOMPARE(s.cwWpm, getIdentCwWpm(none));
    QCOMPARE(s.cwHz, getIdentCwHz(none));
    QCOMPARE(s.levelDb, getIdentLevelDb(none));
    QCOMPARE(s.afterTxOnly, getIdentAfterTxOnly(none));

    const IdentSettings on = readIdentSettings(
        parsed(R"({"ident_mode": "cw", "ident_interval_s": 900, "ident_after_tx_only": false})"), s);
    QCOMPARE(on.policy().enabled, true);
    QCOMPARE(on.policy().intervalMs, qint64(900000));
    QCOMPARE(on.policy().afterTxOnly, false);
}

void TestIdentSettings::refusedKeepOld_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("courtesy");

    // Before each row: cw, "YB1ABC", courtesy "network".
    QTest::newRow("good values taken")
        << QByteArray(R"({"ident_mode": "voice", "ident_callsign": "YB1ABC/P", "courtesy_tone": "both"})")
        << ""
        << "YB1ABC/P"
        << "voice"
        << "both";
    // The refused rows repeat the old values for the other two keys, so the refused key is the one
    // that could change the result.
    QTest::newRow("callsign with a space")
        << QByteArray(R"({"ident_mode": "cw", "ident_callsign": "YB1 XYZ", "courtesy_tone": "network"})")
        << R"([Ident] ident_callsign "YB1 XYZ" refused: " " is not a letter, a digit or "/" — keeping "YB1ABC")"
        << "YB1ABC"
        << "cw"
        << "network";
    QTest::newRow("unknown mode")
        << QByteArray(R"({"ident_mode": "morse", "ident_callsign": "YB1ABC", "courtesy_tone": "network"})")
        << R"([Ident] ident_mode "morse" refused: not "off", "cw" or "voice" — keeping "cw")"
        << "YB1ABC"
        << "cw"
        << "network";
    QTest::newRow("unknown courtesy tone")
        << QByteArray(R"({"ident_mode": "cw", "ident_callsign": "YB1ABC", "courtesy_tone": "always"})")
        << R"([Ident] courtesy_tone "always" refused: not "off", "network" or "both" — keeping "network")"
        << "YB1ABC"
        << "cw"
        << "network";
    // An empty text is a value, not a refusal: it replaces "YB1ABC" and logs nothing.
    QTest::newRow("emptied callsign: the login one")
        << QByteArray(R"({"ident_mode": "cw", "ident_callsign": "", "courtesy_tone": "network"})") << ""
        << ""
        << "cw"
        << "network";
}

void TestIdentSettings::refusedKeepOld()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, warning);
    QFETCH(QString, callsign);
    QFETCH(QString, mode);
    QFETCH(QString, courtesy);

    IdentSettings before;
    before.mode = IdentMode::Cw;
    before.callsign = "YB1ABC";
    before.courtesy = CourtesyTone::Network;

    LogCapture log;
    const IdentSettings after = readIdentSettings(QJsonDocument::fromJson(file).object(), before);
    const QStringList warnings = log.matching("[Ident]");
    // Without an expected warning no [Ident] line may appear; with one, exactly that line, its "W
    // " in front.
    if (warning.isEmpty())
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    else
        QCOMPARE(warnings, QStringList{"W " + warning});
    QCOMPARE(after.callsign, callsign);
    QCOMPARE(identModeName(after.mode), mode);
    QCOMPARE(courtesyToneName(after.courtesy), courtesy);
}

void TestIdentSettings::voiceOrCw()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ident.wav");
    IdentAudio audio(path);
    IdentSettings voice;
    voice.mode = IdentMode::Voice;
    voice.callsign = "YB1ABC";
    // The length serves as the mark of CW. "YB1ABC" takes 79 dot lengths and "IGNORED" 61, so a
    // source built from the login callsign would be noticed below.
    const qint64 cwLength = cwSource("YB1ABC", voice.cwWpm, voice.cwHz, voice.levelDb, 48000)->length();

    LogCapture log;
    // Missing: CW, said once however often it is asked.
    for (int i = 0; i < 3; ++i) {
        const std::unique_ptr<SampleSource> s = audio.make(voice, "IGNORED", 48000);
        QVERIFY(s);
        QCOMPARE(s->remaining(), cwLength);
    }
    QCOMPARE(log.count("[Ident]"), 1);
    QCOMPARE(log.count("cannot be opened — identifying in CW"), 1);

    // A file that reads: a second of 22.05 kHz stereo, played mono at the card's rate.
    QVector<qint16> stereo;
    for (int i = 0; i < 22050; ++i)
        stereo << qint16(8000) << qint16(4000);
    write(path, wavBytes(22050, 2, stereo));
    // Drops the fallback line from above, so that the good file can be shown to log nothing.
    log.clear();
    std::unique_ptr<SampleSource> s = audio.make(voice, "", 48000);
    QVERIFY(s);
    // One second is 48000 samples at the card's rate; two are allowed for rounding in the
    // conversion.
    QVERIFY(std::abs(s->remaining() - 48000) <= 2);
    qint16 middle[100];
    QCOMPARE(s->read(middle, 100), 100);
    // Both channels are averaged: (8000 + 4000) / 2 = 6000. The input is constant, so the change
    // of rate leaves that value as it is.
    QCOMPARE(middle[50], qint16(6000));
    QVERIFY(log.lines().isEmpty());

    // The CW mode never reads it.
    IdentSettings cw = voice;
    cw.mode = IdentMode::Cw;
    QCOMPARE(audio.make(cw, "", 48000)->remaining(), cwLength);

    // Unreadable (8-bit samples, then bytes that are no WAV): CW, said once again.
    QByteArray eightBit = wavBytes(8000, 1, QVector<qint16>(800, 0));
    // Offset 34 is where wavBytes() puts the bits per sample. Rate, channels and length stay
    // acceptable, so the sample size alone is refused.
    eightBit[34] = 8; // bits per sample
    eightBit[35] = 0;
    write(path, eightBit);
    QCOMPARE(audio.make(voice, "", 48000)->remaining(), cwLength);
    write(path, QByteArray(4096, 'x'));
    QCOMPARE(audio.make(voice, "", 48000)->remaining(), cwLength);
    // Two unusable files in a row, one line: the second does not repeat the message.
    QCOMPARE(log.matching("[Ident]"),
             QStringList{"W [Ident] Voice file \"" + path +
                         "\" not 16-bit PCM at 8 to 192 kHz, or longer than a minute — identifying in CW"});

    // Off: nothing at all.
    QVERIFY(!audio.make(IdentSettings(), "YB1ABC", 48000));
}

void TestIdentSettings::nothingToSend()
{
    IdentAudio audio(QStringLiteral("/nonexistent/ident.wav"));
    IdentSettings cw;
    cw.mode = IdentMode::Cw;
    LogCapture log;
    QVERIFY(!audio.make(cw, "", 48000));
    QVERIFY(!audio.make(cw, "", 48000));
    // The login callsign does not pass through readIdentSettings(), so make() has to turn down a
    // bad one itself, with null instead of a source.
    QVERIFY(!audio.make(cw, "YB1ABC-2", 48000));
    // Three refusals share one line although the reasons differ: twice no callsign, once a bad
    // one.
    QCOMPARE(log.count("[Ident] No identification sent"), 1);
    // The login callsign, upper-cased, once there is one.
    const std::unique_ptr<SampleSource> s = audio.make(cw, "yb1abc", 48000);
    QVERIFY(s);
    QCOMPARE(s->remaining(), cwSource("YB1ABC", cw.cwWpm, cw.cwHz, cw.levelDb, 48000)->length());
}

QTEST_APPLESS_MAIN(TestIdentSettings)
#include "test_ident_settings.moc"
