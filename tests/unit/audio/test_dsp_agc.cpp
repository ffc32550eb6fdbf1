/*
 * Exercises applyAgc, which changes 16-bit PCM in place and moves the caller's gain. The gain goes
 * part of the way to a target on each call: quickly down for a loud frame, slowly up to a limit of
 * 10 for a quiet one. Since the gain lives with the caller, a run of frames must pass the same
 * variable. The rows check single steps, the others the long release, saturation, and input too
 * short to hold a sample.
 */
#include "audio/agc.h"
#include "test_dsp_pcm.h"

#include <QtTest>

class TestDspAgc : public QObject
{
    Q_OBJECT

private slots:
    void step_data();
    void step();
    void releaseCreepsToTheLimit();
    void gainSaturatesBothWays();
    void everySampleSaturatesAsOne_data();
    void everySampleSaturatesAsOne();
    void noWholeSample_data();
    void noWholeSample();
};

void TestDspAgc::step_data()
{
    QTest::addColumn<float>("gainIn");
    QTest::addColumn<qint16>("sample");
    QTest::addColumn<float>("gainOut");
    QTest::addColumn<qint16>("sampleOut");
    // RMS 800: target 10.24 limited to 10, release 0.98 + 0.2.
    QTest::newRow("release from 1.0") << 1.0f << qint16(800) << 1.18f << qint16(944);
    // The target is 8192 / 16384 = 0.5, and one step covers 0.15 of the way down from 1.0. 16384 *
    // 0.85 = 13926.4 loses its fraction.
    QTest::newRow("attack from 1.0") << 1.0f << qint16(16384) << 0.85f << qint16(13926);
    QTest::newRow("attack negative") << 1.0f << qint16(-16384) << 0.85f << qint16(-13926);
    // Below the gate the frame is left alone altogether: the gain stays at 4.0, and the sample
    // remains 20 instead of becoming 80.
    QTest::newRow("below the gate") << 4.0f << qint16(20) << 4.0f << qint16(20);
    // 33 * 1.18 = 38.94 gives 38, as the product is cut and not rounded.
    QTest::newRow("just above the gate") << 1.0f << qint16(33) << 1.18f << qint16(38);
    QTest::newRow("silence") << 4.0f << qint16(0) << 4.0f << qint16(0);
}

void TestDspAgc::step()
{
    QFETCH(float, gainIn);
    QFETCH(qint16, sample);
    QFETCH(float, gainOut);
    QFETCH(qint16, sampleOut);
    QByteArray pcm = constantPcm(960, sample);
    float gain = gainIn;
    applyAgc(pcm, gain);
    QVERIFY2(qFuzzyCompare(gain, gainOut), qPrintable(QString::number(gain, 'g', 9)));
    QCOMPARE(samplesOf(pcm), QVector<qint16>(960, sampleOut));
}

void TestDspAgc::releaseCreepsToTheLimit()
{
    float gain = 1.0f;
    float previous = gain;
    // Each frame shrinks the distance to 10 by a factor of 0.98. From 9 it falls below 0.01 after
    // about 337 frames, so 600 leave room.
    for (int frame = 0; frame < 600; ++frame) {
        QByteArray pcm = constantPcm(960, 800);
        applyAgc(pcm, gain);
        QVERIFY(gain >= previous);
        QVERIFY(gain <= 10.0f);
        previous = gain;
    }
    QVERIFY(gain > 9.99f);
}

void TestDspAgc::gainSaturatesBothWays()
{
    // RMS about 180: the target is above the limit, so the gain stays at 10.
    QVector<qint16> s(960, 0);
    s[0] = 4000;
    s[1] = -4000;
    // 3276 * 10 = 32760 still fits, while -3277 * 10 = -32770 is just past the lower end: the pair
    // brackets the limit.
    s[2] = 3276;
    s[3] = -3277;
    QByteArray pcm = pcmOf(s);
    float gain = 10.0f;
    applyAgc(pcm, gain);
    QCOMPARE(gain, 10.0f);
    const QVector<qint16> out = samplesOf(pcm);
    QCOMPARE(out[0], qint16(32767));
    QCOMPARE(out[1], qint16(-32768));
    QCOMPARE(out[2], qint16(32760));
    QCOMPARE(out[3], qint16(-32768));
}

void TestDspAgc::everySampleSaturatesAsOne_data()
{
    QTest::addColumn<float>("gainIn");
    QTest::newRow("attack from 10") << 10.0f;
    QTest::newRow("attack from 1") << 1.0f;
    QTest::newRow("release from 0.1") << 0.1f;
}

// Every sample value, and a tail that is not a multiple of four: each one is
// multiplied by the new gain and limited like a single sample would be.
void TestDspAgc::everySampleSaturatesAsOne()
{
    QFETCH(float, gainIn);
    QVector<qint16> all;
    for (int s = -32768; s <= 32767; ++s)
        all << qint16(s);
    // Three more samples make 65539, which leaves a tail of three after the groups of four.
    all << -32768 << 32767 << 5;
    QByteArray pcm = pcmOf(all);
    float gain = gainIn;
    applyAgc(pcm, gain);
    // Makes sure the call really took a step; an unchanged gain would mean the frame had been
    // passed over.
    QVERIFY(gain != gainIn);
    const QVector<qint16> got = samplesOf(pcm);
    for (int i = 0; i < all.size(); ++i) {
        const float v = all[i] * gain;
        // The limits are tested before the cast, because converting a float outside the range of
        // qint16 is undefined. Inside it the cast cuts toward zero.
        const qint16 expected = !(v < 32767.0f) ? 32767 : v > -32768.0f ? qint16(v) : -32768;
        if (got[i] != expected)
            QFAIL(qPrintable(QString("sample %1: %2, expected %3").arg(all[i]).arg(got[i]).arg(expected)));
    }
}

void TestDspAgc::noWholeSample_data()
{
    QTest::addColumn<QByteArray>("pcm");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray(1, char(0x40));
}

void TestDspAgc::noWholeSample()
{
    // Half a sample or none gives no level to measure, so both the gain and the stray byte must
    // come back untouched.
    QFETCH(QByteArray, pcm);
    const QByteArray in = pcm;
    float gain = 3.0f;
    applyAgc(pcm, gain);
    QCOMPARE(gain, 3.0f);
    QCOMPARE(pcm, in);
}

QTEST_APPLESS_MAIN(TestDspAgc)
#include "test_dsp_agc.moc"
