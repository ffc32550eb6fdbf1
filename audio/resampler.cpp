#include "audio/resampler.h"

#include <QtEndian>

#include <cmath>

namespace {

constexpr int kTaps = 8; // k = -3 .. +4
constexpr int kFirstTap = -3;
constexpr qint64 kMaxPlanSamples = 1 << 16;

double sinc(double x)
{
    const double px = M_PI * x;
    return std::sin(px) / px;
}

double lanczos(double d)
{
    if (d == 0.0)
        return 1.0;
    if (std::fabs(d) >= 4.0)
        return 0.0;
    return sinc(d) * sinc(d / 4.0);
}

qint16 toSample(double acc, double wsum)
{
    if (!(wsum > 1e-10))
        return 0;
    const double v = acc / wsum;
    if (v >= 32767.0)
        return 32767;
    if (v <= -32768.0)
        return -32768;
    return static_cast<qint16>(v);
}

bool converts(qint64 n, int from, int to)
{
    return from > 0 && to > 0 && from != to && n >= 2;
}

qint16 sampleAt(const uchar *in, qint64 j)
{
    return qFromLittleEndian<qint16>(in + 2 * j);
}

// Output samples of a conversion; 0 when the input comes back unchanged,
// -1 when the output would be too large.
qint64 outputSamples(qint64 n, int from, int to)
{
    if (!converts(n, from, to))
        return 0;
    const double exact = double(n) * (double(to) / double(from));
    if (exact >= double(kMaxResampleSamples))
        return -1;
    return std::llround(exact);
}

} // namespace

qint64 resampledLength(qint64 n, int from, int to)
{
    const qint64 m = outputSamples(n, from, to);
    return m == 0 ? n : m;
}

QByteArray resample(const QByteArray &pcm, int from, int to)
{
    const qint64 n = pcm.size() / 2;
    const qint64 m = outputSamples(n, from, to);
    if (m == 0)
        return pcm;
    if (m < 0)
        return QByteArray();

    const double ratio = double(to) / double(from);
    const uchar *in = reinterpret_cast<const uchar *>(pcm.constData());
    QByteArray out(int(m * 2), Qt::Uninitialized);
    uchar *o = reinterpret_cast<uchar *>(out.data());
    for (qint64 i = 0; i < m; ++i, o += 2) {
        const double t = double(i) / ratio;
        const qint64 b = qint64(std::floor(t));
        double acc = 0.0;
        double wsum = 0.0;
        for (int k = kFirstTap; k < kFirstTap + kTaps; ++k) {
            const qint64 j = b + k;
            if (j < 0 || j >= n)
                continue;
            const double w = lanczos(t - double(b) - double(k));
            acc += sampleAt(in, j) * w;
            wsum += w;
        }
        qToLittleEndian<qint16>(toSample(acc, wsum), o);
    }
    return out;
}

QByteArray Resampler::process(const QByteArray &pcm, int from, int to)
{
    const qint64 n = pcm.size() / 2;
    const qint64 m = outputSamples(n, from, to);
    if (m == 0)
        return pcm;
    if (m < 0 || m > kMaxPlanSamples || n > kMaxPlanSamples)
        return resample(pcm, from, to);

    if (m_length != n || m_from != from || m_to != to)
        build(int(n), from, to, int(m));

    const uchar *in = reinterpret_cast<const uchar *>(pcm.constData());
    QByteArray out(int(m * 2), Qt::Uninitialized);
    uchar *o = reinterpret_cast<uchar *>(out.data());
    const Tap *tap = m_taps.constData();
    const double *w = m_weights.constData();
    for (int i = 0; i < m; ++i, ++tap, w += kTaps, o += 2) {
        double acc = 0.0;
        for (int k = 0; k < tap->count; ++k)
            acc += sampleAt(in, tap->first + k) * w[k];
        qToLittleEndian<qint16>(toSample(acc, tap->wsum), o);
    }
    return out;
}

// Same weights, same order of summation as resample(), so the results agree
// to the last bit.
void Resampler::build(int n, int from, int to, int m)
{
    const double ratio = double(to) / double(from);
    m_taps.resize(m);
    m_weights.fill(0.0, m * kTaps);
    for (int i = 0; i < m; ++i) {
        const double t = double(i) / ratio;
        const qint64 b = qint64(std::floor(t));
        Tap &tap = m_taps[i];
        tap = Tap();
        double *w = m_weights.data() + qint64(i) * kTaps;
        for (int k = kFirstTap; k < kFirstTap + kTaps; ++k) {
            const qint64 j = b + k;
            if (j < 0 || j >= n)
                continue;
            if (tap.count == 0)
                tap.first = int(j);
            const double wk = lanczos(t - double(b) - double(k));
            w[tap.count++] = wk;
            tap.wsum += wk;
        }
    }
    m_length = n;
    m_from = from;
    m_to = to;
}
