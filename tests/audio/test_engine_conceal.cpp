// The receive queue on a simulated clock: a talker's steady tone with frames
// lost on the way, read by a card at its pace, and the level of what the
// card plays in 5 ms windows against the tone's own.
#include "audio/codec.h"
#include "audio/receivequeue.h"

#include <QtTest>

#include <cmath>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 960;
constexpr double kAmplitude = 8000.0;

QByteArray toneFrame(int k, double hz)
{
    QByteArray out(kFrame * 2, Qt::Uninitialized);
    auto *p = reinterpret_cast<qint16 *>(out.data());
    for (int i = 0; i < kFrame; ++i)
        p[i] = qint16(
            std::lround(kAmplitude * std::sin(2.0 * M_PI * hz * double(qint64(k) * kFrame + i) / kRate)));
    return out;
}

struct Levels
{
    double worstDipDb = 0.0;    // lowest window against the tone, after the start
    double worstPeakDb = -99.0; // highest
};

} // namespace

Q_DECLARE_METATYPE(std::vector<int>)

class TestEngineConceal : public QObject
{
    Q_OBJECT

    // Plays `frames` frames of a tone through a queue, dropping those in
    // `lost`, and returns the levels of the 5 ms windows played.
    Levels play(int frames, const std::vector<int> &lost, double hz = 600.0, bool fec = false)
    {
        CodecParams codec;
        int speakerGain = 100;
        bool agc = false;
        float agcGain = 1.0f;
        ReceiveQueue queue(codec, {speakerGain, agc, agcGain});
        qint64 now = 1000;
        queue.setClock([&] { return now; });
        queue.setOutputRate(kRate);
        EncoderPtr encoder = createEncoder(kRate, 1, 32000, 5);
        if (fec) {
            opus_encoder_ctl(encoder.get(), OPUS_SET_INBAND_FEC(1));
            opus_encoder_ctl(encoder.get(), OPUS_SET_PACKET_LOSS_PERC(5));
        }
        std::vector<qint16> played;
        const int frameBytes = kFrame * 2;
        for (int ms = 0; ms < frames * 20 + 200; ms += 10) {
            now = 1000 + ms;
            if (ms % 20 == 0 && ms / 20 < frames) {
                const int k = ms / 20;
                const QByteArray opus = encodeFrame(encoder.get(), toneFrame(k, hz), kFrame);
                if (std::find(lost.begin(), lost.end(), k) == lost.end())
                    queue.push(7, opus);
            }
            queue.primeWhenFull(frameBytes);
            qint16 period[480];
            const int n = queue.read(period, 480);
            if (queue.isPrimed() || n > 0)
                played.insert(played.end(), period, period + 480);
        }
        Levels levels;
        const double reference = kAmplitude / std::sqrt(2.0);
        // From 0.5 s into the over to its last frame.
        for (size_t w = 100; (w + 1) * 240 <= played.size() && w < size_t(frames - 10) * 4; ++w) {
            double sum = 0.0;
            for (int i = 0; i < 240; ++i)
                sum += double(played[w * 240 + i]) * played[w * 240 + i];
            const double db = 20.0 * std::log10(std::max(std::sqrt(sum / 240), 1e-3) / reference);
            levels.worstDipDb = std::min(levels.worstDipDb, db);
            levels.worstPeakDb = std::max(levels.worstPeakDb, db);
        }
        return levels;
    }

private slots:
    void lostFramesAreHidden_data()
    {
        QTest::addColumn<std::vector<int>>("lost");
        QTest::addColumn<double>("hz");
        QTest::newRow("none") << std::vector<int>{} << 600.0;
        QTest::newRow("one") << std::vector<int>{60} << 600.0;
        QTest::newRow("a few, apart") << std::vector<int>{40, 77, 101, 140} << 600.0;
        QTest::newRow("two in a row") << std::vector<int>{60, 61} << 600.0;
        QTest::newRow("one, low pitch") << std::vector<int>{60} << 300.0;
        QTest::newRow("one, high pitch") << std::vector<int>{60} << 1000.0;
    }
    void lostFramesAreHidden()
    {
        QFETCH(std::vector<int>, lost);
        QFETCH(double, hz);
        const Levels l = play(180, lost, hz);
        qInfo("dip %.1f dB, peak %.1f dB", l.worstDipDb, l.worstPeakDb);
        QVERIFY2(l.worstDipDb > -14.0, qPrintable(QString::number(l.worstDipDb)));
        QVERIFY2(l.worstPeakDb < 1.0, qPrintable(QString::number(l.worstPeakDb)));
    }
};

QTEST_GUILESS_MAIN(TestEngineConceal)
#include "test_engine_conceal.moc"
