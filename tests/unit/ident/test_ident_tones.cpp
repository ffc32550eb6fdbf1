/*
 * Reads the CW and courtesy tones back from their samples, so that the tests judge what is heard
 * and not how it was made. samplesOf() empties a source into 16-bit values; decodeMorse(),
 * measurePitch() and peakOf() then recover text, speed, pitch and level. Where a test needs the
 * place of a mark, it asks cwMarks() with the same text, speed, pitch and rate as the sound, since
 * its positions index straight into those samples.
 */
#include "ident/courtesy.h"
#include "ident/cw.h"
#include "tests/support/fakes/morsedecoder.h"

#include <QtEndian>
#include <QtTest>

#include <cmath>

// The keyed tones the station sends, read back as a listener would.
class TestIdentTones : public QObject
{
    Q_OBJECT

private slots:
    void decodedBack_data();
    void decodedBack();
    void parisTiming_data();
    void parisTiming();
    void noClicks_data();
    void noClicks();
    void level_data();
    void level();
    void courtesyNotes();
    void pulledInBlocks();
};

namespace {

// Leaves the source used up. The bytes are little-endian pairs, converted one by one so that the
// values are right on a big-endian machine too.
QVector<qint16> samplesOf(SampleSource &source)
{
    const QByteArray pcm = drain(source);
    QVector<qint16> out(pcm.size() / 2);
    for (int i = 0; i < out.size(); ++i)
        out[i] = qFromLittleEndian<qint16>(reinterpret_cast<const uchar *>(pcm.constData()) + 2 * i);
    return out;
}

QVector<qint16> cw(const QString &text, int wpm, int hz, int levelDb, int rate)
{
    return samplesOf(*cwSource(text, wpm, hz, levelDb, rate));
}

// Looks at [from, to) cut to the samples that exist; an empty range gives 0.
int peakOf(const QVector<qint16> &s, qint64 from, qint64 to)
{
    int peak = 0;
    for (qint64 i = qMax<qint64>(0, from); i < qMin<qint64>(s.size(), to); ++i)
        peak = qMax(peak, std::abs(int(s[int(i)])));
    return peak;
}

} // namespace

void TestIdentTones::decodedBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("wpm");
    QTest::addColumn<int>("hz");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("heard");

    QTest::newRow("defaults") << "YB1ABC" << 18 << 800 << 48000 << "YB1ABC";
    QTest::newRow("fastest, highest") << "W1AW/P" << 20 << 1500 << 48000 << "W1AW/P";
    QTest::newRow("slowest, lowest, 8 kHz") << "DL0XYZ" << 5 << 300 << 8000 << "DL0XYZ";
    QTest::newRow("odd speed at 44.1 kHz") << "VK2/G4QRP" << 13 << 650 << 44100 << "VK2/G4QRP";
    // T, M and 0 consist of dashes, so there is no dot to compare with and the speed has to come
    // from dashes and gaps.
    QTest::newRow("only dashes in letters") << "TM0" << 12 << 1000 << 16000 << "TM0";
    QTest::newRow("every figure") << "1234567890" << 20 << 700 << 48000 << "1234567890";
    QTest::newRow("lower case sent as capitals") << "pa3xyz" << 15 << 900 << 48000 << "PA3XYZ";
    QTest::newRow("word gap") << "DE YB1ABC" << 18 << 800 << 48000 << "DE YB1ABC";
    QTest::newRow("signs without a code skipped") << "YB-1#ABC" << 18 << 800 << 48000 << "YB1ABC";
}

void TestIdentTones::decodedBack()
{
    QFETCH(QString, text);
    QFETCH(int, wpm);
    QFETCH(int, hz);
    QFETCH(int, rate);
    QFETCH(QString, heard);

    const MorseReading reading = decodeMorse(cw(text, wpm, hz, -12, rate), rate);
    QCOMPARE(reading.text, heard);
    QVERIFY2(std::abs(reading.wpm - wpm) / wpm < 0.02, qPrintable(QString::number(reading.wpm)));
    QVERIFY2(std::abs(reading.hz - hz) / hz < 0.01, qPrintable(QString::number(reading.hz)));
}

void TestIdentTones::parisTiming_data()
{
    QTest::addColumn<int>("wpm");
    QTest::addColumn<int>("rate");
    for (int wpm : {5, 12, 18, 20})
        for (int rate : {8000, 44100, 48000})
            QTest::addRow("%d wpm at %d Hz", wpm, rate) << wpm << rate;
}

void TestIdentTones::parisTiming()
{
    QFETCH(int, wpm);
    QFETCH(int, rate);
    // The word PARIS with its word gap is 50 dots, sent wpm times a minute;
    // the text ends with its last mark, 7 dots before that.
    const double expected = (60.0 / wpm) * 43.0 / 50.0 * rate;
    const std::unique_ptr<ToneSource> source = cwSource("PARIS", wpm, 800, -12, rate);
    // One sample for the whole word means that rounding must not add up. At 18 wpm and 8000 Hz a
    // dot is 533.33 samples; cut to 533 each, the 43 dots would come out 14 samples short.
    QVERIFY(std::abs(source->length() - expected) <= 1.0);

    // A dot is 1200/wpm ms: the first mark (the dot of P) and the gap after it.
    const std::vector<ToneSegment> marks = cwMarks("PARIS", wpm, 800, rate);
    // P is dot, dash, dash, dot. At 18 wpm and 48 kHz a dot is 3200 samples, so the second mark
    // starts at 6400 and lasts 9600.
    const double dot = 1.2 / wpm * rate;
    QVERIFY(std::abs(marks[0].length - dot) <= 1.0);
    QVERIFY(std::abs(marks[1].start - 2 * dot) <= 1.0);
    QVERIFY(std::abs(marks[1].length - 3 * dot) <= 1.0);
}

void TestIdentTones::noClicks_data()
{
    QTest::addColumn<int>("wpm");
    QTest::addColumn<int>("hz");
    QTest::addColumn<int>("rate");
    QTest::newRow("800 Hz at 48 kHz") << 18 << 800 << 48000;
    QTest::newRow("1500 Hz at 8 kHz") << 20 << 1500 << 8000;
    QTest::newRow("300 Hz at 44.1 kHz") << 5 << 300 << 44100;
}

void TestIdentTones::noClicks()
{
    QFETCH(int, wpm);
    QFETCH(int, hz);
    QFETCH(int, rate);
    const double amplitude = dbfsAmplitude(0);
    const QVector<qint16> s = cw("YB1ABC", wpm, hz, 0, rate);

    // A sine shaped by a 5 ms raised cosine moves at most this far between
    // samples; a hard key-up at any other phase than zero jumps much further.
    const double edge = rate * kToneEdgeMs / 1000.0;
    // The steepest step of the sine plus that of the edge, plus 2 for rounding. At 800 Hz, 48 kHz
    // and a 240-sample edge this is 32767 * (0.1047 + 0.0065) + 2, about 3650; a hard cut can jump
    // by up to 32767.
    const double bound = amplitude * (2 * M_PI * hz / rate + M_PI / (2 * edge)) + 2;
    double worst = 0;
    for (int i = 1; i < s.size(); ++i)
        worst = qMax(worst, std::abs(double(s[i]) - double(s[i - 1])));
    QVERIFY2(worst <= bound, qPrintable(QStringLiteral("%1 > %2").arg(worst).arg(bound)));

    // The edges take 5 ms: nearly silent at the first sample, full after 5 ms.
    const std::vector<ToneSegment> marks = cwMarks("YB1ABC", wpm, hz, rate);
    const qint64 ms = rate / 1000;
    for (const ToneSegment &m : marks) {
        QCOMPARE(s[int(m.start)], qint16(0));
        // Half a millisecond is a tenth of the edge, where the raised cosine has reached about 2.4
        // %.
        QVERIFY(peakOf(s, m.start, m.start + ms / 2) < 0.1 * amplitude);
        // The window is one period and a sample, 61 at 800 Hz and 48 kHz, so that it takes in a
        // crest.
        QVERIFY(peakOf(s, m.start + 5 * ms, m.start + 5 * ms + rate / hz + 1) > 0.98 * amplitude);
        QVERIFY(std::abs(s[int(m.start + m.length - 1)]) < 0.02 * amplitude);
    }
}

void TestIdentTones::level_data()
{
    QTest::addColumn<int>("db");
    QTest::addColumn<int>("peak");
    QTest::newRow("full scale") << 0 << 32767;
    // 32767 * 10^(-12/20) is about 8230; at -30 dB the same sum gives 1036.
    QTest::newRow("default -12 dB") << -12 << 8230;
    QTest::newRow("-30 dB") << -30 << 1036;
}

void TestIdentTones::level()
{
    QFETCH(int, db);
    QFETCH(int, peak);
    const QVector<qint16> s = cw("O", 20, 1000, db, 48000);
    QVERIFY(std::abs(peakOf(s, 0, s.size()) - peak) <= peak / 200 + 1);
    const QVector<qint16> beep = samplesOf(*courtesySource(db, 48000));
    QVERIFY(std::abs(peakOf(beep, 0, beep.size()) - peak) <= peak / 200 + 1);
}

void TestIdentTones::courtesyNotes()
{
    const int rate = 48000;
    const QVector<qint16> s = samplesOf(*courtesySource(-12, rate));
    QCOMPARE(s.size(), rate / 5);
    // 100 ms at 1200 Hz, then 100 ms at 800 Hz, each with its own edges.
    const qint64 note = rate / 10;
    // One millisecond more than the 5 ms edge, so the pitch is measured where the level is steady.
    const qint64 edge = rate * 6 / 1000;
    QVERIFY(std::abs(measurePitch(s, edge, note - edge, rate) - 1200) < 6);
    QVERIFY(std::abs(measurePitch(s, note + edge, 2 * note - edge, rate) - 800) < 4);
    QVERIFY(std::abs(s[int(note - 1)]) < 200 && std::abs(s[int(note)]) < 200);
    QCOMPARE(s.last(), qint16(0));
}

void TestIdentTones::pulledInBlocks()
{
    // The playout asks for a period at a time; the blocks join without a seam.
    const int rate = 48000;
    const QVector<qint16> whole = cw("YB1ABC", 18, 800, -12, rate);
    const std::unique_ptr<ToneSource> source = cwSource("YB1ABC", 18, 800, -12, rate);
    QVector<qint16> pulled;
    // 997 does not divide a dot's 3200 samples, so blocks end at varying places within marks and
    // gaps. The text lasts 79 dots, about 252800 samples: 254 reads if each fills its block, the
    // last one short.
    qint16 block[997];
    while (source->remaining() > 0) {
        const int got = source->read(block, 997);
        // Also ends the test if the source stops delivering while samples remain, instead of
        // looping for ever.
        QVERIFY(got > 0);
        for (int i = 0; i < got; ++i)
            pulled.append(block[i]);
    }
    QCOMPARE(source->read(block, 997), 0);
    QCOMPARE(pulled, whole);
}

QTEST_APPLESS_MAIN(TestIdentTones)
#include "test_ident_tones.moc"
