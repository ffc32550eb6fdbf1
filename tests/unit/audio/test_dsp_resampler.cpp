/*
 * Checks 16-bit sample-rate conversion in two forms: resample(), which converts a whole buffer,
 * and Resampler, which takes a stream frame by frame and keeps state between calls. The
 * whole-buffer result is the reference: frames pushed through one Resampler must match it to
 * within one step, apart from a short tail still held back. Other tests measure a tone and a
 * constant directly, and extreme rates must yield an empty result or the input instead of a huge
 * buffer. Slots ending in _data fill a table, and the slot of the same name runs once per row.
 */
#include "audio/resampler.h"
#include "test_dsp_pcm.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>

class TestDspResampler : public QObject
{
    Q_OBJECT

private slots:
    void lengths_data();
    void lengths();
    void streamEqualsWhole_data();
    void streamEqualsWhole();
    void newStreamAfterRateChangeOrReset();
    void toneKeepsItsFrequency();
    void constantStaysConstant();
    void absurdRatesDoNotAllocate();
};

void TestDspResampler::lengths_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("samples"); // -1: input returned unchanged
    // Expected counts are samples * to / from, rounded: 1920 bytes are 960 samples, and 960 *
    // 44100 / 48000 = 882.
    QTest::newRow("48000 to 44100") << 1920 << 48000 << 44100 << 882;
    QTest::newRow("16000 to 48000") << 1920 << 16000 << 48000 << 2880;
    QTest::newRow("8000 to 48000") << 320 << 8000 << 48000 << 960;
    QTest::newRow("48000 to 8000") << 1920 << 48000 << 8000 << 160;
    QTest::newRow("44100 to 48000") << 1764 << 44100 << 48000 << 960;
    QTest::newRow("odd byte count") << 1921 << 48000 << 44100 << 882;
    // 2 * 44100 / 48000 = 1.84 gives 2, so the length is rounded to nearest and not cut off.
    QTest::newRow("two samples") << 4 << 48000 << 44100 << 2;
    QTest::newRow("equal rates") << 1920 << 48000 << 48000 << -1;
    QTest::newRow("source rate 0") << 1920 << 0 << 48000 << -1;
    QTest::newRow("target rate 0") << 1920 << 48000 << 0 << -1;
    QTest::newRow("negative rate") << 1920 << -16000 << 48000 << -1;
    // One whole sample and a spare byte: too little to convert, so the input must come back with
    // its odd byte still attached.
    QTest::newRow("three bytes") << 3 << 16000 << 48000 << -1;
    QTest::newRow("empty") << 0 << 16000 << 48000 << -1;
    // 2 * 8000 / 48000 = 0.33 rounds to 0; the input is then expected back, not an empty array.
    QTest::newRow("rounds to nothing") << 4 << 48000 << 8000 << -1;
}

void TestDspResampler::lengths()
{
    QFETCH(int, bytes);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, samples);
    QByteArray pcm(bytes, Qt::Uninitialized);
    // 37 is odd, so the pattern runs through all 256 byte values before it repeats: varied
    // samples, yet the same on each run.
    for (int i = 0; i < bytes; ++i)
        pcm[i] = char(i * 37);
    const QByteArray direct = resample(pcm, from, to);
    Resampler cached;
    const QByteArray fast = cached.process(pcm, from, to);
    if (samples < 0) {
        QCOMPARE(direct, pcm);
        // A stream passes frames through only when there is nothing to
        // convert; a lone sample waits for its neighbours.
        if (from <= 0 || to <= 0 || from == to)
            QCOMPARE(fast, pcm);
        QCOMPARE(resampledLength(bytes / 2, from, to), qint64(bytes / 2));
    } else {
        QCOMPARE(direct.size(), samples * 2);
        // A stream's first frame comes out as far as its known taps reach.
        QVERIFY(fast.size() <= direct.size());
        // QVERIFY leaves the test when it fails, so from here on each index of b is also valid in
        // a.
        const QVector<qint16> a = samplesOf(direct);
        const QVector<qint16> b = samplesOf(fast);
        for (int i = 0; i < b.size(); ++i)
            QVERIFY2(qAbs(int(a[i]) - int(b[i])) <= 1, qPrintable(QString::number(i)));
        QCOMPARE(resampledLength(bytes / 2, from, to), qint64(samples));
    }
}

void TestDspResampler::streamEqualsWhole_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("48000 to 44100") << 48000 << 44100;
    QTest::newRow("44100 to 48000") << 44100 << 48000;
    QTest::newRow("16000 to 48000") << 16000 << 48000;
    QTest::newRow("48000 to 16000") << 48000 << 16000;
    QTest::newRow("8000 to 48000") << 8000 << 48000;
    QTest::newRow("48000 to 8000") << 48000 << 8000;
    QTest::newRow("48000 to 47999 (uncached)") << 48000 << 47999;
}

// Frames of tones (quiet and clipping loud) and of noise, one after the
// other through one converter, against the whole stream converted at once:
// no frame edge may show (within one step, -90 dB of full scale).
void TestDspResampler::streamEqualsWhole()
{
    QFETCH(int, from);
    QFETCH(int, to);
    // A frame is 20 ms: 960 samples at 48000, 882 at 44100, 160 at 8000.
    const int n = from / 50;
    QVector<QByteArray> frames{sinePcm(n, 1000.0, from, 12000.0), sinePcm(n, 3100.0, from, 32767.0, 0.3),
                               sinePcm(n, 97.0, from, 300.0, 1.1), constantPcm(n, -32768)};
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    QRandomGenerator rng(4711);
    for (int k = 0; k < 3; ++k) {
        QVector<qint16> noise(n);
        // The upper bound of bounded() is exclusive, so this covers exactly the qint16 range.
        for (qint16 &s : noise)
            s = qint16(rng.bounded(-32768, 32768));
        frames << pcmOf(noise);
    }
    Resampler stream;
    QByteArray whole;
    QByteArray pieces;
    for (const QByteArray &frame : frames) {
        whole += frame;
        pieces += stream.process(frame, from, to);
    }
    const QVector<qint16> a = samplesOf(resample(whole, from, to));
    const QVector<qint16> b = samplesOf(pieces);
    // The stream may lack the end of the output, as its last input still waits for neighbours. The
    // allowance grows with upsampling: 8000 to 48000 permits 5 * 6 = 30 missing samples, while
    // downsampling permits 5.
    QVERIFY2(b.size() <= a.size() && b.size() >= a.size() - 5 * qMax(1, to / from),
             qPrintable(QString::number(a.size() - b.size())));
    int worst = 0;
    for (int i = 0; i < b.size(); ++i)
        worst = qMax(worst, qAbs(int(a[i]) - int(b[i])));
    QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
}

void TestDspResampler::newStreamAfterRateChangeOrReset()
{
    Resampler stream;
    const QByteArray a = sinePcm(960, 700.0, 48000.0, 9000.0);
    const QByteArray first = stream.process(a, 48000, 44100);
    // A whole conversion would give 882 samples, and 320 at 16000 below; the looser limits leave
    // room for the samples a stream holds back.
    QVERIFY(first.size() > 800);
    const QByteArray other = stream.process(a, 48000, 16000);
    QVERIFY(other.size() > 300);
    QCOMPARE(stream.process(a, 48000, 48000), a);
    // Going back to 44100 must repeat the first result exactly, which fails if any history from
    // the earlier rates survives.
    QCOMPARE(stream.process(a, 48000, 44100), first);
    // Without the reset the same rates would continue the stream, and the old tail would shape the
    // start of the next output.
    stream.reset();
    QCOMPARE(stream.process(a, 48000, 44100), first);
}

void TestDspResampler::toneKeepsItsFrequency()
{
    // Away from the frame edges the output is the same tone sampled at the
    // new rate, to within a fraction of a percent of its amplitude.
    const QVector<qint16> out = samplesOf(resample(sinePcm(960, 1000.0, 48000.0, 10000.0), 48000, 44100));
    double worst = 0.0;
    // The 960 input samples become 882; indices 20 to 861 are compared.
    for (int i = 20; i < out.size() - 20; ++i) {
        const double ideal = 10000.0 * std::sin(2.0 * M_PI * 1000.0 * i / 44100.0);
        worst = qMax(worst, std::fabs(out[i] - ideal));
    }
    QVERIFY2(worst < 50.0, qPrintable(QString::number(worst)));
}

void TestDspResampler::constantStaysConstant()
{
    for (const QVector<qint16> &s : {samplesOf(resample(constantPcm(160, 1000), 8000, 48000)),
                                     samplesOf(resample(constantPcm(960, -32768), 48000, 44100))}) {
        // The reference is the first output sample, so this tests flatness and not the level
        // itself. The comparison runs in int, so v - 1 is fine even for -32768.
        const qint16 v = s.first();
        for (qint16 x : s)
            QVERIFY(x == v || x == v - 1 || x == v + 1);
    }
}

void TestDspResampler::absurdRatesDoNotAllocate()
{
    const QByteArray pcm = constantPcm(960, 100);
    const int huge = std::numeric_limits<int>::max();
    // 960 * 2147483647 is about 2 * 10^12 samples; -1 marks a length that is refused, and both
    // converters then return nothing.
    QCOMPARE(resampledLength(960, 1, huge), qint64(-1));
    QVERIFY(resample(pcm, 1, huge).isEmpty());
    Resampler cached;
    QVERIFY(cached.process(pcm, 1, huge).isEmpty());
    QCOMPARE(resample(pcm, huge, 1), pcm); // rounds to nothing
}

QTEST_APPLESS_MAIN(TestDspResampler)
#include "test_dsp_resampler.moc"
