/*
 * Converts mono 16-bit PCM between rates with an eight-tap Lanczos kernel, in two ways. The block
 * functions derive every position and weight from the output index, while Resampler steps an
 * integer phase and takes its weights from a table where the ratio allows one. process() appends a
 * frame to m_input, works out how many outputs have all their taps, writes those and drops the
 * input behind them. m_base and m_phase carry the next output's place from call to call, so frames
 * must come in stream order.
 */
#include "audio/resampler.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr int kTaps = 8; // k = -3 .. +4
constexpr int kFirstTap = -3;
// Bounds the input and the output of one process() call and the size of the weight table, which at
// eight weights a phase allows 8192 phases.
constexpr qint64 kMaxPlanSamples = 1 << 16;

double sinc(double x)
{
    const double px = M_PI * x;
    return std::sin(px) / px;
}

// Zero is answered first because sinc() would divide 0 by 0 there. The window closes at a distance
// of 4, so taps -3 to +4 around the centre cover every weight that is not zero.
double lanczos(double d)
{
    if (d == 0.0)
        return 1.0;
    if (std::fabs(d) >= 4.0)
        return 0.0;
    return sinc(d) * sinc(d / 4.0);
}

constexpr double kMinWeightSum = 1e-10;

typedef double Double2 __attribute__((vector_size(16)));

// The limits are tested before the cast, which cannot represent values beyond them. The cast drops
// the fraction toward zero: 12.9 gives 12 and -12.9 gives -12.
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
        // Computed afresh from i, so rounding errors do not add up over a long block. From 44100
        // to 48000, output 1 lies at 0.91875, between input samples 0 and 1.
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

void Resampler::reset()
{
    m_input.clear();
    m_inputBase = 0;
    m_base = 0;
    m_phase = 0;
}

// Needs two positive rates, which process() checks first. 44100 to 48000 has the gcd 300, hence a
// step of 147 over 160 phases and a table of 1280 weights.
void Resampler::configure(int from, int to)
{
    reset();
    m_from = from;
    m_to = to;
    const qint64 g = std::gcd(qint64(from), qint64(to));
    m_inStep = from / g;
    m_phases = to / g;
    // Ratios of common rates have few phases; others are rare enough to be
    // computed output by output.
    m_cached = m_phases <= kMaxPlanSamples / kTaps;
    m_weights.clear();
    m_scale.clear();
    if (!m_cached)
        return;
    m_weights.resize(int(m_phases * kTaps));
    m_scale.resize(int(m_phases));
    for (qint64 p = 0; p < m_phases; ++p) {
        double *w = m_weights.data() + p * kTaps;
        weightsAt(p, w);
        double wsum = 0.0;
        for (int k = 0; k < kTaps; ++k)
            wsum += w[k];
        m_scale[int(p)] = wsum > kMinWeightSum ? 1.0 / wsum : 0.0;
    }
}

// w[0] belongs to the tap three samples before the centre and w[7] to the one four after it. At
// phase 1 of 3 their distances are 3.33 and -3.67.
void Resampler::weightsAt(qint64 phase, double *w) const
{
    const double frac = double(phase) / double(m_phases);
    for (int k = kFirstTap; k < kFirstTap + kTaps; ++k)
        w[k - kFirstTap] = lanczos(frac - double(k));
}

QByteArray Resampler::process(const QByteArray &pcm, int from, int to)
{
    const qint64 n = pcm.size() / 2;
    if (from <= 0 || to <= 0 || from == to) {
        // Only the stream position and history go; the rates and the table stay, so a return to
        // the same ratio needs no new configure().
        reset();
        return pcm;
    }
    if (from != m_from || to != m_to)
        configure(from, to);
    if (n > kMaxPlanSamples)
        return QByteArray();

    const int kept = m_input.size();
    m_input.resize(kept + int(n));
    const uchar *in = reinterpret_cast<const uchar *>(pcm.constData());
    double *fill = m_input.data() + kept;
    for (qint64 j = 0; j < n; ++j)
        fill[j] = sampleAt(in, j);
    const qint64 received = m_inputBase + m_input.size();

    // An output is due once its last tap has arrived.
    const qint64 lastTap = kFirstTap + kTaps - 1;
    // Counts the outputs whose centre plus 4 is at most received - 1. For a first frame of 320
    // samples from 16 to 48 kHz that is (315 * 3 + 2) / 1 + 1 = 948; the next 320 samples give
    // 960. The guard keeps the numerator from going negative, where integer division rounds toward
    // zero and could count an output too early.
    const qint64 due =
        m_base + lastTap < received
            ? ((received - 1 - lastTap - m_base) * m_phases + (m_phases - 1 - m_phase)) / m_inStep + 1
            : 0;
    if (due > kMaxPlanSamples) {
        // The frame is already in m_input but its outputs are not written, so the stream cannot go
        // on from here.
        reset();
        return QByteArray();
    }
    QByteArray out(int(due * 2), Qt::Uninitialized);
    qint16 *o = reinterpret_cast<qint16 *>(out.data());
    const double *x = m_input.constData();
    const double *scales = m_scale.constData();
    double scratch[kTaps];
    qint64 i = 0;
    // The step is a few phases at most for the rates in use: no division.
    auto advance = [this] {
        // Restores 0 <= m_phase < m_phases, which the indexing of the weight and scale tables
        // relies on.
        m_phase += m_inStep;
        while (m_phase >= m_phases) {
            m_phase -= m_phases;
            ++m_base;
        }
    };
    // The stream's first samples see no history, and uncached ratios
    // evaluate the kernel here.
    for (; i < due && (m_base + kFirstTap < 0 || !m_cached); ++i, advance()) {
        const qint64 first = m_base + kFirstTap;
        const double *s = x + (first - m_inputBase);
        weightsAt(m_phase, scratch);
        double acc = 0.0;
        double wsum = 0.0;
        for (int k = 0; k < kTaps; ++k) {
            // Leaves the missing taps out of wsum as well, so the level does not sag at the start.
            // With the centre at 0, three taps are skipped and five remain.
            if (first + k < 0)
                continue;
            acc += s[k] * scratch[k];
            wsum += scratch[k];
        }
        o[i] = qToLittleEndian(toSample(acc, wsum));
    }
    // Two outputs at a time, one per lane.
    for (; i + 1 < due; i += 2) {
        const double *sa = x + (m_base + kFirstTap - m_inputBase);
        const double *wa = m_weights.constData() + m_phase * kTaps;
        const double scaleA = scales[m_phase];
        advance();
        const double *sb = x + (m_base + kFirstTap - m_inputBase);
        const double *wb = m_weights.constData() + m_phase * kTaps;
        const double scaleB = scales[m_phase];
        advance();
        Double2 acc = {0.0, 0.0};
#pragma GCC unroll 8
        for (int k = 0; k < kTaps; ++k) {
            const Double2 sk = {sa[k], sb[k]};
            const Double2 wk = {wa[k], wb[k]};
            acc += sk * wk;
        }
        const Double2 scale = {scaleA, scaleB};
        const Double2 v = acc * scale;
        o[i] = qToLittleEndian(scaleA > 0.0 ? clampSample(v[0]) : qint16(0));
        o[i + 1] = qToLittleEndian(scaleB > 0.0 ? clampSample(v[1]) : qint16(0));
    }
    // At most one output is left here, computed with the same table and scale as the pairs.
    for (; i < due; ++i, advance()) {
        const double *sa = x + (m_base + kFirstTap - m_inputBase);
        const double *wa = m_weights.constData() + m_phase * kTaps;
        double acc = 0.0;
        for (int k = 0; k < kTaps; ++k)
            acc += sa[k] * wa[k];
        const double scale = scales[m_phase];
        o[i] = qToLittleEndian(scale > 0.0 ? clampSample(acc * scale) : qint16(0));
    }
    // Keep what the next outputs' taps reach back to.
    const qint64 keepFrom = std::max(m_inputBase, m_base + kFirstTap);
    // In the 320-sample example the next centre is 316, so samples 0 to 312 go and the last 7
    // stay.
    const int drop = int(keepFrom - m_inputBase);
    if (drop > 0) {
        m_input.remove(0, std::min(drop, m_input.size()));
        m_inputBase = keepFrom;
    }
    return out;
}
