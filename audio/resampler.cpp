#include "audio/resampler.h"

#include <QtEndian>

#include <algorithm>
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

constexpr double kMinWeightSum = 1e-10;

qint16 clampSample(double v)
{
    if (v >= 32767.0)
        return 32767;
    if (v <= -32768.0)
        return -32768;
    return static_cast<qint16>(v);
}

qint16 toSample(double acc, double wsum)
{
    return wsum > kMinWeightSum ? clampSample(acc / wsum) : 0;
}

typedef double Double2 __attribute__((vector_size(16)));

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

    // The input as doubles with kTaps zeros on both sides, so every output
    // runs all eight taps: the taps outside the frame add exact zeros, which
    // leaves the sums as they are.
    m_input.resize(int(n) + 2 * kTaps);
    double *x = m_input.data();
    std::fill(x, x + kTaps, 0.0);
    std::fill(x + kTaps + n, x + 2 * kTaps + n, 0.0);
    const uchar *in = reinterpret_cast<const uchar *>(pcm.constData());
    for (qint64 j = 0; j < n; ++j)
        x[kTaps + j] = sampleAt(in, j);

    // Two outputs at a time, one per lane: each lane runs the same products
    // and sums in the same order as resample(), so the results are equal.
    QByteArray out(int(m * 2), Qt::Uninitialized);
    qint16 *o = reinterpret_cast<qint16 *>(out.data());
    const Tap *tap = m_taps.constData();
    const double *w = m_weights.constData();
    for (int i = 0; i < m; i += 2, w += 2 * kTaps) {
        const Tap &a = tap[i];
        const Tap &b = tap[i + 1];
        const double *sa = x + kTaps + a.first;
        const double *sb = x + kTaps + b.first;
        Double2 acc = {0.0, 0.0};
#pragma GCC unroll 8
        for (int k = 0; k < kTaps; ++k) {
            const Double2 s = {sa[k], sb[k]};
            const Double2 wk = {w[2 * k], w[2 * k + 1]};
            acc += s * wk;
        }
        const Double2 divisor = {a.divisor, b.divisor};
        const Double2 v = acc / divisor;
        o[i] = qToLittleEndian(a.usable ? clampSample(v[0]) : qint16(0));
        if (i + 1 < m)
            o[i + 1] = qToLittleEndian(b.usable ? clampSample(v[1]) : qint16(0));
    }
    return out;
}

// Same weights, same order of summation as resample(), so the results agree
// to the last bit.
void Resampler::build(int n, int from, int to, int m)
{
    const double ratio = double(to) / double(from);
    // An odd count gets one idle lane at the end: zero weights over valid input.
    const int lanes = m + (m % 2);
    m_taps.fill(Tap(), lanes);
    m_weights.fill(0.0, lanes * kTaps);
    for (int i = 0; i < m; ++i) {
        const double t = double(i) / ratio;
        const qint64 b = qint64(std::floor(t));
        Tap &tap = m_taps[i];
        tap.first = int(b + kFirstTap);
        double wsum = 0.0;
        // Weights of output pairs interleave: pair, tap, lane.
        double *w = m_weights.data() + qint64(i / 2) * 2 * kTaps + (i % 2);
        for (int k = kFirstTap; k < kFirstTap + kTaps; ++k) {
            const qint64 j = b + k;
            if (j < 0 || j >= n)
                continue;
            const double wk = lanczos(t - double(b) - double(k));
            w[2 * (k - kFirstTap)] = wk;
            wsum += wk;
        }
        tap.usable = wsum > kMinWeightSum;
        tap.divisor = tap.usable ? wsum : 1.0;
    }
    if (lanes > m)
        m_taps[m].first = m_taps[m - 1].first;
    m_length = n;
    m_from = from;
    m_to = to;
}
