// The receive queue on a simulated clock: a talker's steady tone with frames
// lost on the way, read by a card at its pace, and the level of what the
// card plays in 5 ms windows against the tone's own.
#include "audio/codec.h"
#include "audio/conceal.h"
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

// A voiced, moving signal: the codec carries redundancy for voice only.
QByteArray voiced(int k)
{
    QByteArray pcm(kFrame * 2, Qt::Uninitialized);
    auto *p = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < kFrame; ++i) {
        const double t = double(k * kFrame + i) / kRate;
        const double f0 = 120.0 + 40.0 * std::sin(2.0 * M_PI * 3.0 * t);
        double v = 0.0;
        for (int h = 1; h < 20; ++h)
            v += std::sin(2.0 * M_PI * f0 * h * t) / h;
        p[i] = qint16(3000.0 * v * (0.6 + 0.4 * std::sin(2.0 * M_PI * 4.0 * t)));
    }
    return pcm;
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
    // Arrivals on a schedule (ms since the over began, one per frame sent,
    // -1 for a lost one): the losses found and the jitter estimated.
    void pacingFindsLosses_data()
    {
        QTest::addColumn<QVector<int>>("delays"); // per frame: path delay in ms, -1 lost
        QTest::addColumn<int>("lost");
        QTest::addColumn<int>("slack"); // frames taken for lost that were only late
        QTest::addColumn<double>("minJitter");
        QTest::addColumn<double>("maxJitter");
        QVector<int> steady(200, 0);
        QTest::newRow("steady") << steady << 0 << 0 << 0.0 << 0.5;
        QVector<int> losses = steady;
        for (int k : {30, 50, 51, 120})
            losses[k] = -1;
        QTest::newRow("losses, one and two") << losses << 4 << 0 << 0.0 << 0.5;
        QVector<int> jitter(200);
        quint32 x = 7;
        for (int &d : jitter) {
            x = x * 1103515245u + 12345u;
            d = int((x >> 16) % 81); // 0..80 ms
        }
        QTest::newRow("jitter 80 ms, no loss") << jitter << 0 << 2 << 60.0 << 80.5;
        QVector<int> late = steady;
        for (int k = 30; k < 200; k += 10)
            late[k] = 8; // late but not lost
        QTest::newRow("some late by 8 ms") << late << 0 << 0 << 0.0 << 8.5;
    }
    void pacingFindsLosses()
    {
        QFETCH(QVector<int>, delays);
        ArrivalPacing pacing(20.0);
        int found = 0;
        double last = 0.0;
        for (int k = 0; k < delays.size(); ++k) {
            if (delays[k] < 0)
                continue;
            // The path keeps the order of the frames.
            last = std::max(last, 1000.0 + 20.0 * k + delays[k]);
            found += pacing.arrive(last);
        }
        QFETCH(int, lost);
        QFETCH(int, slack);
        QVERIFY2(found >= lost && found <= lost + slack, qPrintable(QString::number(found)));
        QFETCH(double, minJitter);
        QFETCH(double, maxJitter);
        QVERIFY2(pacing.jitterMs() >= minJitter && pacing.jitterMs() <= maxJitter,
                 qPrintable(QString::number(pacing.jitterMs())));
    }

    void targetWithinLimits_data()
    {
        QTest::addColumn<double>("jitter");
        QTest::addColumn<double>("expected");
        QTest::newRow("clean") << 0.0 << 20.0;
        QTest::newRow("some") << 30.0 << 40.0;
        QTest::newRow("beyond the card") << 400.0 << 160.0;
    }
    void targetWithinLimits()
    {
        QFETCH(double, jitter);
        QTEST(playoutTargetMs(jitter, 20.0, 20.0, 160.0), "expected");
    }

    // The uplink with redundancy stays a plain Opus stream at its bit rate:
    // a decoder made straight from the library decodes every frame, and a
    // frame dropped is rebuilt from the next one's redundancy.
    void redundantUplinkDecodes()
    {
        int err = 0;
        OpusEncoder *plain = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
        QCOMPARE(err, OPUS_OK);
        opus_encoder_ctl(plain, OPUS_SET_BITRATE(32000));
        EncoderPtr encoder = createEncoder(kRate, 1, 32000, 5);
        setEncoderLoss(encoder.get(), kDefaultUplinkLossPercent);
        opus_int32 fec = 0, loss = 0, bitrate = 0;
        opus_encoder_ctl(encoder.get(), OPUS_GET_INBAND_FEC(&fec));
        opus_encoder_ctl(encoder.get(), OPUS_GET_PACKET_LOSS_PERC(&loss));
        opus_encoder_ctl(encoder.get(), OPUS_GET_BITRATE(&bitrate));
        QCOMPARE(fec, 1);
        QCOMPARE(loss, 5);
        QCOMPARE(bitrate, 32000);
        OpusDecoder *decoder = opus_decoder_create(kRate, 1, &err);
        QCOMPARE(err, OPUS_OK);
        QVector<QByteArray> packets;
        for (int k = 0; k < 50; ++k)
            packets.append(encodeFrame(encoder.get(), voiced(k), kFrame));
        opus_int16 out[kFrame];
        int total = 0;
        for (const QByteArray &packet : packets) {
            total += packet.size();
            QCOMPARE(opus_decode(decoder, reinterpret_cast<const unsigned char *>(packet.constData()),
                                 packet.size(), out, kFrame, 0),
                     kFrame);
        }
        // About the bit rate (±25 %: variable rate over one second).
        QVERIFY2(total * 8 > 32000 * 0.75 && total * 8 < 32000 * 1.25,
                 qPrintable(QString::number(total * 8)));
        // Our rebuild: frame 30 lost, 31 carries it. At 5 % the library
        // spends the preset's bit rate on the frame itself; at 20 % it codes
        // redundancy within the same rate.
        setEncoderLoss(encoder.get(), 20);
        for (int k = 0; k < 50; ++k)
            packets[k] = encodeFrame(encoder.get(), voiced(k + 50), kFrame);
        CodecParams codec;
        DecoderPtr ours = createDecoder(kRate, 1);
        QByteArray pcm;
        for (int k = 0; k < 30; ++k)
            decodeFrame(ours.get(), packets[k], kFrame, pcm);
        DecoderCopy a, b;
        a.copyFrom(ours.get(), 1);
        b.copyFrom(ours.get(), 1);
        QByteArray rebuilt, concealed;
        QCOMPARE(decodeRedundancy(a.get(), packets[31], kFrame, rebuilt), kFrame);
        QCOMPARE(decodeLoss(b.get(), kFrame, concealed), kFrame);
        QVERIFY2(rebuilt != concealed, "no redundancy in the packet");
        opus_decoder_destroy(decoder);
        opus_encoder_destroy(plain);
    }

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
