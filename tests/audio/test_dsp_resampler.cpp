/*
 * Checks sample rate conversion through two entry points: the free function resample() and the
 * Resampler class, which keeps its weights between calls. The free function serves as the
 * reference, and the class must return the same bytes for it whatever was converted before.
 * Further tests look at output lengths, at the input that comes back unchanged, at the quality of
 * a tone and a constant, and at rates whose output would be too large.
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
    void cachedEqualsDirect_data();
    void cachedEqualsDirect();
    void cacheFollowsTheShape();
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
    // 1920 bytes are 960 samples, and 960 * 44100 / 48000 = 882.
    QTest::newRow("48000 to 44100") << 1920 << 48000 << 44100 << 882;
    QTest::newRow("16000 to 48000") << 1920 << 16000 << 48000 << 2880;
    QTest::newRow("8000 to 48000") << 320 << 8000 << 48000 << 960;
    QTest::newRow("48000 to 8000") << 1920 << 48000 << 8000 << 160;
    QTest::newRow("44100 to 48000") << 1764 << 44100 << 48000 << 960;
    QTest::newRow("odd byte count") << 1921 << 48000 << 44100 << 882;
    // 2 * 44100 / 48000 = 1.84 rounds up to 2.
    QTest::newRow("two samples") << 4 << 48000 << 44100 << 2;
    QTest::newRow("equal rates") << 1920 << 48000 << 48000 << -1;
    QTest::newRow("source rate 0") << 1920 << 0 << 48000 << -1;
    QTest::newRow("target rate 0") << 1920 << 48000 << 0 << -1;
    QTest::newRow("negative rate") << 1920 << -16000 << 48000 << -1;
    // Three bytes hold one whole sample, too few to convert, so the input comes back with its odd
    // byte.
    QTest::newRow("three bytes") << 3 << 16000 << 48000 << -1;
    QTest::newRow("empty") << 0 << 16000 << 48000 << -1;
    // 2 * 8000 / 48000 = 0.33 rounds to 0 samples. The input is returned instead of an empty
    // buffer.
    QTest::newRow("rounds to nothing") << 4 << 48000 << 8000 << -1;
}

void TestDspResampler::lengths()
{
    QFETCH(int, bytes);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, samples);
    QByteArray pcm(bytes, Qt::Uninitialized);
    // The buffer starts uninitialised, so a fixed pattern makes the run repeatable.
    for (int i = 0; i < bytes; ++i)
        pcm[i] = char(i * 37);
    const QByteArray direct = resample(pcm, from, to);
    Resampler cached;
    const QByteArray fast = cached.process(pcm, from, to);
    if (samples < 0) {
        QCOMPARE(direct, pcm);
        QCOMPARE(fast, pcm);
        // resampledLength() must agree with the conversion: where the input comes back, it reports
        // the input's own sample count.
        QCOMPARE(resampledLength(bytes / 2, from, to), qint64(bytes / 2));
    } else {
        QCOMPARE(direct.size(), samples * 2);
        QCOMPARE(fast, direct);
        QCOMPARE(resampledLength(bytes / 2, from, to), qint64(samples));
    }
}

void TestDspResampler::cachedEqualsDirect_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("48000 to 44100") << 48000 << 44100;
    QTest::newRow("44100 to 48000") << 44100 << 48000;
    QTest::newRow("16000 to 48000") << 16000 << 48000;
    QTest::newRow("48000 to 16000") << 48000 << 16000;
    QTest::newRow("8000 to 48000") << 8000 << 48000;
    QTest::newRow("48000 to 8000") << 48000 << 8000;
}

// Frames of tones (quiet and clipping loud) and of noise, one after the
// other through one converter so the cached weights are reused.
void TestDspResampler::cachedEqualsDirect()
{
    QFETCH(int, from);
    QFETCH(int, to);
    // 20 ms of audio at the source rate, for example 882 samples at 44100.
    const int n = from / 50;
    QVector<QByteArray> frames{sinePcm(n, 1000.0, from, 12000.0), sinePcm(n, 3100.0, from, 32767.0, 0.3),
                               sinePcm(n, 97.0, from, 300.0, 1.1), constantPcm(n, -32768)};
    // A fixed seed gives the same noise on every run, so a mismatch can be repeated.
    QRandomGenerator rng(4711);
    for (int k = 0; k < 3; ++k) {
        QVector<qint16> noise(n);
        for (qint16 &s : noise)
            s = qint16(rng.bounded(-32768, 32768));
        frames << pcmOf(noise);
    }
    Resampler cached;
    for (const QByteArray &frame : frames) {
        const QByteArray direct = resample(frame, from, to);
        // The length is checked on its own, since two equal but wrongly sized results would pass
        // the comparison below.
        QCOMPARE(direct.size(), int(2 * std::lround(n * double(to) / from)));
        QCOMPARE(cached.process(frame, from, to), direct);
    }
}

void TestDspResampler::cacheFollowsTheShape()
{
    // One converter goes through a change of length, a change of target rate and a pass at equal
    // rates, then returns to the first shape. Weights kept from an earlier shape would make one of
    // these comparisons fail.
    Resampler cached;
    const QByteArray a = sinePcm(960, 700.0, 48000.0, 9000.0);
    const QByteArray b = sinePcm(1920, 700.0, 48000.0, 9000.0);
    QCOMPARE(cached.process(a, 48000, 44100), resample(a, 48000, 44100));
    QCOMPARE(cached.process(b, 48000, 44100), resample(b, 48000, 44100));
    QCOMPARE(cached.process(a, 48000, 16000), resample(a, 48000, 16000));
    QCOMPARE(cached.process(a, 48000, 48000), a);
    QCOMPARE(cached.process(a, 48000, 44100), resample(a, 48000, 44100));
}

void TestDspResampler::toneKeepsItsFrequency()
{
    // Away from the frame edges the output is the same tone sampled at the
    // new rate, to within a fraction of a percent of its amplitude.
    const QVector<qint16> out = samplesOf(resample(sinePcm(960, 1000.0, 48000.0, 10000.0), 48000, 44100));
    double worst = 0.0;
    // Twenty samples at either end are skipped, because the filter has no neighbours to work with
    // beyond the frame.
    for (int i = 20; i < out.size() - 20; ++i) {
        // The ideal value uses the output index at the new rate with no offset, so a delay in the
        // converter would show up as an error too.
        const double ideal = 10000.0 * std::sin(2.0 * M_PI * 1000.0 * i / 44100.0);
        worst = qMax(worst, std::fabs(out[i] - ideal));
    }
    QVERIFY2(worst < 50.0, qPrintable(QString::number(worst)));
}

void TestDspResampler::constantStaysConstant()
{
    for (const QVector<qint16> &s : {samplesOf(resample(constantPcm(160, 1000), 8000, 48000)),
                                     samplesOf(resample(constantPcm(960, -32768), 48000, 44100))}) {
        // The spread is measured from the first output sample, with one step allowed for rounding.
        // The sums v - 1 and v + 1 are done in int, so they cannot wrap at -32768.
        const qint16 v = s.first();
        for (qint16 x : s)
            QVERIFY(x == v || x == v - 1 || x == v + 1);
    }
}

void TestDspResampler::absurdRatesDoNotAllocate()
{
    const QByteArray pcm = constantPcm(960, 100);
    const int huge = std::numeric_limits<int>::max();
    // 960 * 2147483647 is about 2 * 10^12 samples. The length is reported as -1 and both
    // converters return an empty buffer, unlike the other unusable cases, which return the input.
    QCOMPARE(resampledLength(960, 1, huge), qint64(-1));
    QVERIFY(resample(pcm, 1, huge).isEmpty());
    Resampler cached;
    QVERIFY(cached.process(pcm, 1, huge).isEmpty());
    QCOMPARE(resample(pcm, huge, 1), pcm); // rounds to nothing
}

QTEST_APPLESS_MAIN(TestDspResampler)
#include "test_dsp_resampler.moc"
