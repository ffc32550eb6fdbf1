// The playout's reader at speeds slightly off 1: what it takes from the
// buffer and what it writes, down to buffers too short to interpolate in.
#include "audio/playout.h"

#include <QtTest>

#include <cmath>
#include <vector>

namespace {

QByteArray sine(int n, double hz, int offset = 0)
{
    QByteArray pcm(n * 2, Qt::Uninitialized);
    auto *s = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < n; ++i)
        s[i] = qint16(std::lround(8000.0 * std::sin(2.0 * M_PI * hz * (i + offset) / 48000.0)));
    return pcm;
}

} // namespace

class TestDspStretch : public QObject
{
    Q_OBJECT

private slots:
    void shortBuffersAtAnySpeed_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<double>("speed");
        for (int n : {0, 1, 2, 3})
            for (double speed : {0.99, 1.0, 1.01})
                QTest::newRow(qPrintable(QStringLiteral("%1 samples at %2").arg(n).arg(speed))) << n << speed;
    }
    void shortBuffersAtAnySpeed()
    {
        QFETCH(int, samples);
        QFETCH(double, speed);
        StretchReader reader;
        QByteArray buffer = sine(samples, 440.0);
        std::vector<qint16> out(64, 0);
        const int written = reader.read(buffer, out.data(), int(out.size()), speed);
        QVERIFY(written >= 0);
        QVERIFY(written <= samples);
        QVERIFY(buffer.size() <= samples * 2);
    }

    void aSlowerOrFasterReadFollowsTheWave_data()
    {
        QTest::addColumn<double>("speed");
        QTest::newRow("1 % slower") << 0.99;
        QTest::newRow("1 % faster") << 1.01;
    }
    void aSlowerOrFasterReadFollowsTheWave()
    {
        QFETCH(double, speed);
        StretchReader reader;
        QByteArray buffer = sine(4800, 440.0);
        std::vector<qint16> out(4000, 0);
        const int written = reader.read(buffer, out.data(), int(out.size()), speed);
        QCOMPARE(written, 4000);
        // What was used is the output's length times the speed.
        const int used = 4800 - buffer.size() / 2;
        QVERIFY2(std::abs(used - 4000 * speed) <= 2.0, qPrintable(QString::number(used)));
        // The output is the same wave, read at the other speed.
        double worst = 0.0;
        for (int k = 1; k < written; ++k) {
            const double expected = 8000.0 * std::sin(2.0 * M_PI * 440.0 * k * speed / 48000.0);
            worst = std::max(worst, std::abs(out[size_t(k)] - expected));
        }
        QVERIFY2(worst < 40.0, qPrintable(QString::number(worst)));
    }
};

QTEST_GUILESS_MAIN(TestDspStretch)
#include "test_dsp_stretch.moc"
