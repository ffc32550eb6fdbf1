#include "audio/gain.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

typedef int Int4 __attribute__((vector_size(16)));
typedef float Float4 __attribute__((vector_size(16)));
typedef double Double2 __attribute__((vector_size(16)));

// The ceiling is the same in both directions, only the floor differs.
// p / 100 truncates toward zero; anything above 3276799 is the ceiling.
template <typename Product> qint16 percentOf(qint16 s, int gainPercent, int floor)
{
    const Product product = Product(s) * gainPercent;
    const Product v = product > 3276799 ? 32767 : product / 100;
    return qint16(v < floor ? floor : v);
}

// Four samples at a time in single precision. Exact for gains up to 512:
// the product stays below 2^24, and below the ceiling p * 0.01f lands within
// 0.003 of p / 100 and on it when the quotient is whole, while any other
// quotient lies at least 0.01 from an integer, so truncation gives the
// integer quotient. Below the floor the error does not matter.
constexpr int kMaxFloatGain = 512;

int gainFourAtATime(qint16 *p, int n, int gainPercent, int floor)
{
    const Float4 gain = {float(gainPercent), float(gainPercent), float(gainPercent), float(gainPercent)};
    const Int4 ceiling = {32767, 32767, 32767, 32767};
    const Int4 bottom = {floor, floor, floor, floor};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const Int4 s = {qFromLittleEndian(p[i]), qFromLittleEndian(p[i + 1]), qFromLittleEndian(p[i + 2]),
                        qFromLittleEndian(p[i + 3])};
        const Float4 product = __builtin_convertvector(s, Float4) * gain;
        Int4 v = __builtin_convertvector(product * 0.01f, Int4);
        v = product > 3276799.0f ? ceiling : v;
        v = v < bottom ? bottom : v;
        for (int k = 0; k < 4; ++k)
            p[i + k] = qToLittleEndian(qint16(v[k]));
    }
    return i;
}

void applyGain(QByteArray &pcm, int gainPercent, int floor)
{
    const int n = pcm.size() / 2;
    qint16 *p = reinterpret_cast<qint16 *>(pcm.data());
    if (gainPercent >= -kMaxFloatGain && gainPercent <= kMaxFloatGain) {
        for (int i = gainFourAtATime(p, n, gainPercent, floor); i < n; ++i)
            p[i] = qToLittleEndian(percentOf<qint32>(qFromLittleEndian(p[i]), gainPercent, floor));
    } else {
        // 64 bits: no gain value can overflow the product.
        for (int i = 0; i < n; ++i)
            p[i] = qToLittleEndian(percentOf<qint64>(qFromLittleEndian(p[i]), gainPercent, floor));
    }
}

} // namespace

void applyMicGain(QByteArray &pcm, int gainPercent)
{
    if (gainPercent != 100)
        applyGain(pcm, gainPercent, -32767);
}

void applySpeakerGain(QByteArray &pcm, int gainPercent)
{
    if (gainPercent != 100)
        applyGain(pcm, gainPercent, -32768);
}

QByteArray downmixStereo(const QByteArray &interleaved)
{
    const int frames = interleaved.size() / 4;
    QByteArray mono(frames * 2, Qt::Uninitialized);
    const uchar *in = reinterpret_cast<const uchar *>(interleaved.constData());
    uchar *out = reinterpret_cast<uchar *>(mono.data());
    for (int i = 0; i < frames; ++i, in += 4, out += 2) {
        const int sum = qFromLittleEndian<qint16>(in) + qFromLittleEndian<qint16>(in + 2);
        qToLittleEndian<qint16>(static_cast<qint16>(sum / 2), out);
    }
    return mono;
}

QByteArray duplicateToStereo(const QByteArray &mono)
{
    const int n = mono.size() / 2;
    QByteArray stereo(n * 4, Qt::Uninitialized);
    const qint16 *in = reinterpret_cast<const qint16 *>(mono.constData());
    qint16 *out = reinterpret_cast<qint16 *>(stereo.data());
    for (int i = 0; i < n; ++i)
        out[2 * i] = out[2 * i + 1] = in[i];
    return stereo;
}

int measureLevel(const QByteArray &pcm)
{
    const int n = pcm.size() / 2;
    if (n < 1)
        return 0;
    const qint16 *p = reinterpret_cast<const qint16 *>(pcm.constData());
    // Squares are below 2^31, so for up to 2^22 samples every partial sum is
    // an integer below 2^53: two double lanes add them exactly, in any order.
    double sum = 0.0;
    int i = 0;
    if (n <= (1 << 22)) {
        Double2 lanes = {0.0, 0.0};
        for (; i + 2 <= n; i += 2) {
            const Double2 s = {double(qFromLittleEndian(p[i])), double(qFromLittleEndian(p[i + 1]))};
            lanes += s * s;
        }
        sum = lanes[0] + lanes[1];
    }
    qint64 rest = 0;
    for (; i < n; ++i) {
        const qint64 s = qFromLittleEndian(p[i]);
        rest += s * s;
    }
    const double rms = std::sqrt((sum + double(rest)) / n);
    if (rms < 1.0)
        return 0;
    const double db = 20.0 * std::log10(rms / 32767.0);
    const double level = (db + 50.0) / 50.0 * 100.0;
    if (level <= 0.0)
        return 0;
    if (level >= 100.0)
        return 100;
    return static_cast<int>(level);
}

FramePeak measurePeak(const QByteArray &pcm)
{
    const int n = pcm.size() / 2;
    const qint16 *p = reinterpret_cast<const qint16 *>(pcm.constData());
    int largest = 0;
    for (int i = 0; i < n; ++i)
        largest = std::max(largest, std::abs(int(qFromLittleEndian(p[i]))));
    FramePeak peak;
    peak.clipped = largest >= 32767;
    if (largest < 1)
        return peak;
    const double level = (20.0 * std::log10(largest / 32767.0) + 50.0) / 50.0 * 100.0;
    peak.level = level <= 0.0 ? 0 : level >= 100.0 ? 100 : int(level);
    return peak;
}

void notePeak(const FramePeak &frame, int &peak, quint32 &clips)
{
    peak = std::max(peak, frame.level);
    if (frame.clipped)
        ++clips;
}
