/*
 * Pins down the integer arithmetic on 16-bit PCM: gain in percent for microphone and speaker,
 * stereo to mono and back, and the level and peak meters. Both gains cut toward zero and stop at
 * 32767, but the microphone's floor is -32767 and the speaker's -32768. Tables give the edge
 * cases, and one sweep compares the gains with a plain formula over every sample value. The meters
 * share a scale from 0 to 100, and notePeak() gathers frame results in variables the caller keeps.
 */
#include "audio/gain.h"
#include "test_dsp_pcm.h"

#include <QtTest>

#include <limits>

class TestDspGain : public QObject
{
    Q_OBJECT

private slots:
    void micGain_data();
    void micGain();
    void speakerGain_data();
    void speakerGain();
    void gainLeavesTrailingByte();
    void gainMatchesIntegerFormulaForEverySample();
    void downmix_data();
    void downmix();
    void duplicate();
    void level_data();
    void level();
    void peak_data();
    void peak();
    void peakHoldsAndCountsClips();
};

namespace {

// Shared by the two gain tables, so that micGain() and speakerGain() can fetch the same column
// names.
void gainColumns()
{
    QTest::addColumn<int>("gain");
    QTest::addColumn<int>("in");
    QTest::addColumn<int>("out");
}

} // namespace

void TestDspGain::micGain_data()
{
    gainColumns();
    QTest::newRow("200 clips up") << 200 << 20000 << 32767;
    QTest::newRow("200 floor is -32767") << 200 << -20000 << -32767;
    QTest::newRow("200 of -32768") << 200 << -32768 << -32767;
    // -3 * 50 / 100 is -1.5 and becomes -1; rounding down would give -2.
    QTest::newRow("50 rounds toward zero") << 50 << -3 << -1;
    QTest::newRow("50 positive") << 50 << 3 << 1;
    // At 100 the samples are not touched at all, so -32768 gets past the floor of -32767 that
    // holds at other gains.
    QTest::newRow("100 leaves -32768") << 100 << -32768 << -32768;
    QTest::newRow("101 at the ceiling") << 101 << 32767 << 32767;
    QTest::newRow("0 mutes") << 0 << -12345 << 0;
    // The product with 2 does not fit in 32 bits. It must end at the ceiling and not turn
    // negative.
    QTest::newRow("huge gain does not wrap") << std::numeric_limits<int>::max() << 2 << 32767;
    QTest::newRow("huge gain negative") << std::numeric_limits<int>::max() << -2 << -32767;
}

void TestDspGain::micGain()
{
    QFETCH(int, gain);
    QFETCH(int, in);
    QFETCH(int, out);
    QByteArray pcm = pcmOf({qint16(in), qint16(in)});
    applyMicGain(pcm, gain);
    QCOMPARE(samplesOf(pcm), QVector<qint16>({qint16(out), qint16(out)}));
}

void TestDspGain::speakerGain_data()
{
    gainColumns();
    // The product is -45000. The speaker's floor is one lower than the microphone's, which would
    // give -32767 here.
    QTest::newRow("150 floor is -32768") << 150 << -30000 << -32768;
    QTest::newRow("200 clips up") << 200 << 20000 << 32767;
    QTest::newRow("50 rounds toward zero") << 50 << -3 << -1;
    QTest::newRow("100 leaves -32768") << 100 << -32768 << -32768;
    QTest::newRow("200 of -32768") << 200 << -32768 << -32768;
    QTest::newRow("exact product") << 120 << -1000 << -1200;
    QTest::newRow("huge gain does not wrap") << std::numeric_limits<int>::max() << 2 << 32767;
}

void TestDspGain::speakerGain()
{
    QFETCH(int, gain);
    QFETCH(int, in);
    QFETCH(int, out);
    QByteArray pcm = pcmOf({qint16(in)});
    applySpeakerGain(pcm, gain);
    QCOMPARE(samplesOf(pcm), QVector<qint16>({qint16(out)}));
}

void TestDspGain::gainLeavesTrailingByte()
{
    // An odd byte after the one sample. 1000 is doubled to 2000, short of any limit, and then
    // halved, so both calls together restore the sample.
    QByteArray pcm = pcmOf({1000}) + char(0x7f);
    applySpeakerGain(pcm, 200);
    applyMicGain(pcm, 50);
    QCOMPARE(pcm.size(), 3);
    QCOMPARE(samplesOf(pcm).value(0), qint16(1000));
    QCOMPARE(pcm.at(2), char(0x7f));
}

// Every sample value (and a tail that is not a multiple of four) at every
// gain the writers allow plus a few beyond, against the integer formula.
void TestDspGain::gainMatchesIntegerFormulaForEverySample()
{
    QVector<qint16> all;
    for (int s = -32768; s <= 32767; ++s)
        all << qint16(s);
    // Brings the length to 65539, so three samples remain after the groups of four.
    all << -32768 << 32767 << -1;
    const QByteArray pcm = pcmOf(all);

    QVector<int> gains;
    for (int g = 0; g <= 200; ++g)
        gains << g;
    gains << 333 << 511 << 512 << 513 << 65535 << 65536 << -1 << -512 << -513;
    for (int gain : gains) {
        // The floor also picks the function: -32767 stands for the microphone, -32768 for the
        // speaker.
        for (const int floor : {-32767, -32768}) {
            QByteArray out = pcm;
            if (floor == -32767)
                applyMicGain(out, gain);
            else
                applySpeakerGain(out, gain);
            const QVector<qint16> got = samplesOf(out);
            for (int i = 0; i < all.size(); ++i) {
                const qint64 p = qint64(all[i]) * gain;
                // 3276799 is the largest product whose hundredth, cut toward zero, is still 32767.
                // From 3276800 on the quotient would be 32768 or more.
                qint64 v = p > 3276799 ? 32767 : p / 100;
                // Gain 100 skips the floor, as the tables expect for -32768.
                v = gain == 100 ? all[i] : qMax<qint64>(v, floor);
                if (got[i] != v)
                    QFAIL(qPrintable(QString("gain %1 floor %2 sample %3: %4, expected %5")
                                         .arg(gain)
                                         .arg(floor)
                                         .arg(all[i])
                                         .arg(got[i])
                                         .arg(v)));
            }
        }
    }
}

void TestDspGain::downmix_data()
{
    QTest::addColumn<QVector<qint16>>("stereo");
    QTest::addColumn<QVector<qint16>>("mono");
    // The sum of -1 is halved toward zero. An arithmetic shift would give -1 here and -2 in the
    // next row.
    QTest::newRow("1 and -2 give 0") << QVector<qint16>{1, -2} << QVector<qint16>{0};
    QTest::newRow("-3 and 0 give -1") << QVector<qint16>{-3, 0} << QVector<qint16>{-1};
    // The sums 65534 and -65536 do not fit in 16 bits, so the adding has to be done in a wider
    // type.
    QTest::newRow("full scale both ways")
        << QVector<qint16>{32767, 32767, -32768, -32768} << QVector<qint16>{32767, -32768};
    QTest::newRow("half frame dropped") << QVector<qint16>{10, 20, 30} << QVector<qint16>{15};
    QTest::newRow("empty") << QVector<qint16>{} << QVector<qint16>{};
}

void TestDspGain::downmix()
{
    QFETCH(QVector<qint16>, stereo);
    QFETCH(QVector<qint16>, mono);
    QCOMPARE(samplesOf(downmixStereo(pcmOf(stereo))), mono);
}

void TestDspGain::duplicate()
{
    // The extra byte is no whole sample and must add nothing to the two pairs.
    const QByteArray stereo = duplicateToStereo(pcmOf({5, -32768}) + char(1));
    QCOMPARE(samplesOf(stereo), QVector<qint16>({5, 5, -32768, -32768}));
}

void TestDspGain::level_data()
{
    QTest::addColumn<QByteArray>("pcm");
    QTest::addColumn<int>("level");
    // The scale gives 0 at -50 dBFS and two points for each decibel above it. 3277 is a tenth of
    // full scale, -20 dBFS, hence 2 * 30 = 60; 328 is near -40 dBFS and gives 20.
    QTest::newRow("3277 gives 60") << constantPcm(960, 3277) << 60;
    QTest::newRow("328 gives 20") << constantPcm(960, 328) << 20;
    QTest::newRow("1 gives 0") << constantPcm(960, 1) << 0;
    QTest::newRow("silence") << constantPcm(960, 0) << 0;
    QVector<qint16> square(960);
    // The sign flips every 24 samples, yet the RMS is 32767 throughout, and that is the full scale
    // that reads 100. The value -32768 two rows on lies just above it and needs the clamp.
    for (int i = 0; i < square.size(); ++i)
        square[i] = (i / 24) % 2 ? 32767 : -32767;
    QTest::newRow("full-scale square") << pcmOf(square) << 100;
    QTest::newRow("-32768 clamps to 100") << constantPcm(960, -32768) << 100;
    QTest::newRow("-50 dBFS reads 0") << constantPcm(960, 104) << 0;
    // Half of full scale is -6.02 dBFS, which gives 87.96; the fraction is cut.
    QTest::newRow("-6 dBFS") << constantPcm(960, 16384) << 87;
    QTest::newRow("one sample") << pcmOf({-3277}) << 60;
    QTest::newRow("single byte") << QByteArray(1, char(0x7f)) << 0;
    QTest::newRow("empty") << QByteArray() << 0;
}

void TestDspGain::level()
{
    QFETCH(QByteArray, pcm);
    QFETCH(int, level);
    QCOMPARE(measureLevel(pcm), level);
}

void TestDspGain::peak_data()
{
    QTest::addColumn<QByteArray>("pcm");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("clipped");
    // A quiet frame with one loud sample: the RMS barely moves, the peak does.
    QVector<qint16> spike(960, 33);
    spike[500] = -16384;
    QTest::newRow("one spike at -6 dBFS") << pcmOf(spike) << 87 << false;
    // 100 is kept for frames that reach full scale: 32766 comes out a hair below it, is cut to 99
    // and does not count as clipped.
    QTest::newRow("just below full scale") << constantPcm(960, 32766) << 99 << false;
    // The same frame is reused with another spike. Each row takes its bytes from pcmOf() before
    // the next change.
    spike[500] = 32767;
    QTest::newRow("one sample at +full scale") << pcmOf(spike) << 100 << true;
    spike[500] = -32768;
    QTest::newRow("one sample at -full scale") << pcmOf(spike) << 100 << true;
    QTest::newRow("silence") << constantPcm(960, 0) << 0 << false;
    QTest::newRow("single byte") << QByteArray(1, char(0x7f)) << 0 << false;
}

void TestDspGain::peak()
{
    QFETCH(QByteArray, pcm);
    const FramePeak peak = measurePeak(pcm);
    QTEST(peak.level, "level");
    QTEST(peak.clipped, "clipped");
}

void TestDspGain::peakHoldsAndCountsClips()
{
    int peak = 90;
    quint32 clips = 0;
    // A frame of 40 must not lower the held 90. The two clipped frames then raise it to 100 and
    // count one clip each.
    notePeak({40, false}, peak, clips);
    QCOMPARE(peak, 90);
    notePeak({100, true}, peak, clips);
    notePeak({100, true}, peak, clips);
    QCOMPARE(peak, 100);
    QCOMPARE(clips, 2u);
}

QTEST_APPLESS_MAIN(TestDspGain)
#include "test_dsp_gain.moc"
