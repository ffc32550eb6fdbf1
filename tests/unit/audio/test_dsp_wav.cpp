/*
 * Tests the warning sound from both its sources, a WAV file and a synthesised series of beeps.
 * WavSpec and makeWav() build files in memory with chosen header fields; parseWav() judges them,
 * and prepareWavTone() turns a parsed file into interleaved PCM for the device's rate and channel
 * count. The load tests write such files to a temporary directory and run loadWarningWav() on
 * them, checking its log lines and its outputs. The synthetic tone is checked for length, matching
 * channels, peak level, fade-in and silent gaps.
 */
#include "audio/synth.h"
#include "audio/wav.h"
#include "test_dsp_pcm.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestDspWav : public QObject
{
    Q_OBJECT

private slots:
    void checks_data();
    void checks();
    void fortyFiveBytesHoldNoFrame();
    void monoEightKilohertzToStereoDevice();
    void stereoFileToMonoDevice();
    void stereoFileResampledPerChannel();
    void loadLogsTheReason_data();
    void loadLogsTheReason();
    void loadReportsTheFile();
    void synthetic_data();
    void synthetic();
    void syntheticEnvelope();
};

namespace {

// The defaults describe a supported header without samples: 16-bit mono at 8000 Hz. A test changes
// just the fields it is about, and makeWav() writes them unchecked, so broken files can be built
// too.
struct WavSpec
{
    QByteArray riff = "RIFF";
    QByteArray wave = "WAVE";
    quint16 format = 1;
    quint16 channels = 1;
    quint32 rate = 8000;
    quint16 bits = 16;
    QByteArray beforeData;      // extra chunks between "fmt " and "data"
    qint64 declaredLength = -1; // -1: the real length
    QByteArray samples;
};

// Overwrites bytes in place, lowest first: 8000 is 0x1f40 and becomes 40 1f 00 00. The array must
// already reach to at + bytes.
void putLe(QByteArray &b, int at, quint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

QByteArray makeWav(const WavSpec &w)
{
    // 12 bytes of RIFF header and 24 of "fmt " chunk; with the 8-byte data header the samples
    // start at 44 if no extra chunk is present.
    QByteArray b(36, '\0');
    b.replace(0, 4, w.riff);
    putLe(b, 4, quint32(28 + w.beforeData.size() + w.samples.size()), 4);
    b.replace(8, 4, w.wave);
    b.replace(12, 4, "fmt ");
    putLe(b, 16, 16, 4);
    putLe(b, 20, w.format, 2);
    putLe(b, 22, w.channels, 2);
    putLe(b, 24, w.rate, 4);
    putLe(b, 28, w.rate * w.channels * 2, 4);
    putLe(b, 32, w.channels * 2u, 2);
    putLe(b, 34, w.bits, 2);
    b += w.beforeData;
    // The explicit size keeps the four zero bytes; without it the array would end after "data".
    QByteArray data("data\0\0\0\0", 8);
    putLe(data, 4, quint32(w.declaredLength < 0 ? w.samples.size() : w.declaredLength), 4);
    return b + data + w.samples;
}

// The default 80 samples make 160 bytes of data, the number the declared lengths in checks_data()
// are built around.
WavSpec tone(int n = 80)
{
    WavSpec w;
    w.samples = sinePcm(n, 440.0, 8000.0, 3000.0);
    return w;
}

WavFile parsed(const QByteArray &file)
{
    WavFile wav;
    // The call stays outside Q_ASSERT, because a build without assertions drops the whole
    // expression and wav would stay empty.
    const WavCheck check = parseWav(file, &wav);
    Q_ASSERT(check == WavCheck::Ok);
    Q_UNUSED(check);
    return wav;
}

} // namespace

// QTest needs the metatype to carry WavCheck through a data table; the macro has to stand outside
// any namespace and before the first use.
Q_DECLARE_METATYPE(WavCheck)

void TestDspWav::checks_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<WavCheck>("check");

    // A header without any samples is exactly 44 bytes and counts as too small.
    QTest::newRow("44 bytes") << makeWav(WavSpec()) << WavCheck::TooSmall;
    QTest::newRow("empty") << QByteArray() << WavCheck::TooSmall;
    QTest::newRow("valid") << makeWav(tone()) << WavCheck::Ok;
    // w is set back to a valid file before most changes, so that a rejected row has a single
    // cause.
    WavSpec w = tone();
    w.riff = "RIFX";
    QTest::newRow("not RIFF") << makeWav(w) << WavCheck::Unsupported;
    w = tone();
    w.wave = "AVI ";
    QTest::newRow("not WAVE") << makeWav(w) << WavCheck::Unsupported;
    w = tone();
    w.format = 3;
    QTest::newRow("float samples") << makeWav(w) << WavCheck::Unsupported;
    w = tone();
    w.bits = 8;
    QTest::newRow("8 bits") << makeWav(w) << WavCheck::Unsupported;
    w = tone();
    w.rate = 1;
    QTest::newRow("rate 1 Hz") << makeWav(w) << WavCheck::Unsupported;
    w.rate = 0;
    QTest::newRow("rate 0") << makeWav(w) << WavCheck::Unsupported;
    w.rate = 7999;
    // The rates next to the limits: 7999 and 192001 are refused, while 192000 and the default 8000
    // pass.
    QTest::newRow("rate 7999") << makeWav(w) << WavCheck::Unsupported;
    w.rate = 192001;
    QTest::newRow("rate 192001") << makeWav(w) << WavCheck::Unsupported;
    w.rate = 0xffffffffu;
    QTest::newRow("rate 2^32-1") << makeWav(w) << WavCheck::Unsupported;
    w.rate = 192000;
    QTest::newRow("rate 192000") << makeWav(w) << WavCheck::Ok;
    w = WavSpec();
    w.samples = constantPcm(60 * 8000, 1);
    QTest::newRow("one minute") << makeWav(w) << WavCheck::Ok;
    // One sample more than 60 * 8000 = 480000 exceeds the minute. The same samples read as stereo
    // last half as long and pass, so the limit is on playing time and not on size.
    w.samples = constantPcm(60 * 8000 + 1, 1);
    QTest::newRow("past one minute") << makeWav(w) << WavCheck::Unsupported;
    w.channels = 2;
    QTest::newRow("half a minute of stereo") << makeWav(w) << WavCheck::Ok;
    w = tone();
    w.declaredLength = 0;
    QTest::newRow("data length 0") << makeWav(w) << WavCheck::BadDataChunk;
    // The field is 64 bits wide, so this value is not mistaken for the -1 marker; in the file it
    // becomes ff ff ff ff, which is -1 as a signed 32-bit number.
    w.declaredLength = 0xffffffffu;
    QTest::newRow("negative data length") << makeWav(w) << WavCheck::BadDataChunk;
    w.declaredLength = 161;
    QTest::newRow("one byte past the end") << makeWav(w) << WavCheck::BadDataChunk;
    // A declared length below the real one is accepted, even an odd one; just reading past the end
    // is an error.
    w.declaredLength = 159;
    QTest::newRow("shorter than the file") << makeWav(w) << WavCheck::Ok;
    QByteArray noData = makeWav(tone());
    // With no extra chunk the data chunk's name is at offset 36. Replacing four bytes by four
    // leaves the rest of the layout alone.
    noData.replace(36, 4, "dat_");
    QTest::newRow("no data chunk") << noData << WavCheck::BadDataChunk;
    w = tone();
    // Name, length 4 and four bytes of content: the parser has to step over 12 bytes to find the
    // data chunk.
    w.beforeData = QByteArray("LIST\4\0\0\0abcd", 12);
    QTest::newRow("chunk before data") << makeWav(w) << WavCheck::Ok;
}

void TestDspWav::checks()
{
    QFETCH(QByteArray, file);
    QFETCH(WavCheck, check);
    WavFile wav;
    QCOMPARE(parseWav(file, &wav), check);
}

void TestDspWav::fortyFiveBytesHoldNoFrame()
{
    WavSpec w;
    w.samples = QByteArray(1, char(0x55));
    const QByteArray file = makeWav(w);
    QCOMPARE(file.size(), 45);
    const WavFile wav = parsed(file);
    QCOMPARE(wav.dataLength, 1);
    QCOMPARE(wav.samples, QByteArray(1, char(0x55)));
    // Mono file, mono device, rate unchanged: zero whole frames to play.
    QCOMPARE(prepareWavTone(wav, 8000, 1).size() / 2, 0);
    // A stereo frame takes 4 bytes, hence the division by 4 here and by 2 for mono.
    QCOMPARE(prepareWavTone(wav, 48000, 2).size() / 4, 0);
}

void TestDspWav::monoEightKilohertzToStereoDevice()
{
    WavSpec w;
    // Three levels of 800 samples each; at six times the rate each fills 4800 output frames.
    w.samples = constantPcm(800, 9000) + constantPcm(800, -9000) + constantPcm(800, 1000);
    const QVector<qint16> out = samplesOf(prepareWavTone(parsed(makeWav(w)), 48000, 2));
    QCOMPARE(out.size(), 2400 * 6 * 2);
    for (int i = 0; i < out.size(); i += 2)
        QCOMPARE(out[i], out[i + 1]);
    // Frames 1000, 6000 and 12000 lie well inside the three levels, and the factor 2 skips the
    // second channel. The expected gain is 4: 9000 becomes 36000 and clips, -9000 clips at -32767,
    // and 1000 becomes 4000.
    QCOMPARE(out[2 * 1000], qint16(32767));
    QCOMPARE(out[2 * 6000], qint16(-32767));
    QVERIFY(qAbs(out[2 * 12000] - 4000) <= 4);
}

void TestDspWav::stereoFileToMonoDevice()
{
    WavSpec w;
    w.channels = 2;
    w.rate = 48000;
    // Each pair is averaged toward zero and then multiplied by 4: (1, -2) gives 0, (-3, 0) gives
    // -1 and so -4, (1000, 2001) gives 1500 and so 6000, and 20000 clips.
    w.samples = pcmOf({1, -2, -3, 0, 1000, 2001, 20000, 20000});
    QCOMPARE(samplesOf(prepareWavTone(parsed(makeWav(w)), 48000, 1)), QVector<qint16>({0, -4, 6000, 32767}));
}

void TestDspWav::stereoFileResampledPerChannel()
{
    WavSpec w;
    w.channels = 2;
    w.rate = 24000;
    QVector<qint16> s;
    // Different levels left and right reveal any mixing of channels: after the gain of 4 they must
    // be 4000 and -8000 throughout.
    for (int i = 0; i < 480; ++i)
        s << 1000 << -2000;
    w.samples = pcmOf(s);
    const QVector<qint16> out = samplesOf(prepareWavTone(parsed(makeWav(w)), 48000, 2));
    QCOMPARE(out.size(), 960 * 2);
    for (int i = 0; i < out.size(); i += 2) {
        QVERIFY(qAbs(out[i] - 4000) <= 4);
        QVERIFY(qAbs(out[i + 1] + 8000) <= 4);
    }
}

void TestDspWav::loadLogsTheReason_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file at all
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    // The Indonesian texts are matched literally. They say that the file was not found and a
    // synthetic tone is used, that it is too small, that the format is unsupported, or that the
    // data chunk is invalid. A missing file is logged as information, the others as warnings.
    QTest::newRow("missing") << QByteArray() << int(QtInfoMsg)
                             << "[TOT] File WAV tidak ditemukan, pakai tone sintetis:";
    QTest::newRow("too small") << makeWav(WavSpec()) << int(QtWarningMsg) << "[TOT] File WAV terlalu kecil:";
    WavSpec w = tone();
    w.bits = 24;
    QTest::newRow("24 bits") << makeWav(w) << int(QtWarningMsg)
                             << "[TOT] Format WAV tidak didukung (harus PCM 16-bit):";
    w = tone();
    w.rate = 1;
    QTest::newRow("rate 1 Hz") << makeWav(w) << int(QtWarningMsg)
                               << "[TOT] Format WAV tidak didukung (harus PCM 16-bit):";
    w = tone();
    w.declaredLength = 1000;
    QTest::newRow("bad data chunk") << makeWav(w) << int(QtWarningMsg)
                                    << "[TOT] WAV data chunk tidak valid di";
}

void TestDspWav::loadLogsTheReason()
{
    QFETCH(QByteArray, file);
    QFETCH(int, type);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath("tot_warning.wav");
    if (!file.isEmpty()) {
        // f is closed at the end of this block, which writes out its buffer before the file is
        // loaded.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    // Must be registered before the call, and the test fails if the message does not come. The
    // quotes are the ones Qt's debug stream puts around a QString.
    QTest::ignoreMessage(QtMsgType(type), qPrintable(message + " \"" + path + "\""));
    // The marker text shows that a failed load leaves the caller's buffer alone.
    QByteArray pcm("untouched");
    QVERIFY(!loadWarningWav(path, 48000, 2, &pcm, nullptr));
    QCOMPARE(pcm, QByteArray("untouched"));
}

void TestDspWav::loadReportsTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tot_warning.wav");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(makeWav(tone(160)));
    // Closing writes out the buffered bytes; otherwise the loader could find a short file.
    f.close();
    QTest::ignoreMessage(QtInfoMsg, "[TOT] WAV resampled 8000 -> 48000");
    QByteArray pcm;
    WavFile info;
    QVERIFY(loadWarningWav(path, 48000, 2, &pcm, &info));
    QCOMPARE(info.sampleRate, qint64(8000));
    QCOMPARE(info.channels, 1);
    QCOMPARE(info.dataLength, 320);
    // 160 samples at six times the rate are 960 frames of two channels with 2 bytes each.
    QCOMPARE(pcm.size(), 960 * 2 * 2);

    // Same rate as the device: no conversion, no log line.
    QVERIFY(loadWarningWav(path, 8000, 1, &pcm, &info));
    QCOMPARE(pcm.size(), 320);
}

void TestDspWav::synthetic_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("frames");
    // Three beeps of 150 ms and two gaps of 100 ms: 3 * 7200 + 2 * 4800 = 31200.
    QTest::newRow("48000 stereo") << 48000 << 2 << 31200;
    QTest::newRow("48000 mono") << 48000 << 1 << 31200;
    QTest::newRow("44100 stereo") << 44100 << 2 << 3 * 6615 + 2 * 4410;
    // 150 ms at rate 50 is 7.5 frames, cut to 7. The fade of 10 ms would be half a frame, so its
    // length of zero must not cause a division by zero.
    QTest::newRow("rate 50, no fade") << 50 << 1 << 3 * 7 + 2 * 5;
    QTest::newRow("rate 0") << 0 << 2 << 0;
    QTest::newRow("rate negative") << -48000 << 2 << 0;
    QTest::newRow("no channels") << 48000 << 0 << 0;
}

void TestDspWav::synthetic()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, frames);
    const QVector<qint16> s = samplesOf(synthWarningTone(rate, channels));
    QCOMPARE(s.size(), frames * qMax(channels, 0));
    // The pair check runs for stereo rows; for mono the condition ends the loop at once.
    for (int i = 0; i + 1 < s.size() && channels == 2; i += 2)
        QCOMPARE(s[i], s[i + 1]);
    for (qint16 v : s)
        QVERIFY(v <= 29490 && v >= -29490);
}

void TestDspWav::syntheticEnvelope()
{
    const QVector<qint16> s = samplesOf(synthWarningTone(48000, 1));
    const int beep = 7200;
    const int gap = 4800;
    for (int b = 0; b < 3; ++b) {
        // The beeps start at 0, 12000 and 24000.
        const int start = b * (beep + gap);
        QCOMPARE(s[start], qint16(0));
        // From sample 480 on the envelope is full: the peaks reach 90 % of full scale.
        qint16 peak = 0;
        // 60 samples hold half a period of any tone from 400 Hz up, and so one of its peaks.
        for (int i = 480; i < 480 + 60; ++i)
            peak = qMax(peak, qint16(qAbs(s[start + i])));
        QVERIFY2(peak >= 29400, qPrintable(QString::number(peak)));
        // During the fade-in the level is bounded by the ramp.
        for (int i = 0; i < 480; ++i)
            QVERIFY(qAbs(s[start + i]) <= 29491.0 * i / 480.0 + 1.0);
        // No gap follows the third beep; the tone ends there, and looking further would read past
        // the vector.
        if (b < 2) {
            for (int i = start + beep; i < start + beep + gap; ++i)
                QCOMPARE(s[i], qint16(0));
        }
    }
}

QTEST_APPLESS_MAIN(TestDspWav)
#include "test_dsp_wav.moc"
