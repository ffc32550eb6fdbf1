#include "audio/agc.h"

#include "audio/gain.h"

#include <QtEndian>

#include <cmath>

namespace {

typedef int Int4 __attribute__((vector_size(16)));
typedef float Float4 __attribute__((vector_size(16)));

// Written so that NaN lands on the lower limit instead of passing through.
float limitGain(float g)
{
    if (!(g > kAgcMinGain))
        return kAgcMinGain;
    if (g > kAgcMaxGain)
        return kAgcMaxGain;
    return g;
}

} // namespace

void applyAgc(QByteArray &pcm, float &gain)
{
    const int n = pcm.size() / 2;
    if (n < 1)
        return;
    uchar *const begin = reinterpret_cast<uchar *>(pcm.data());

    float sum = 0.0f;
    const uchar *p = begin;
    for (int i = 0; i < n; ++i, p += 2) {
        const float s = qFromLittleEndian<qint16>(p);
        sum += s * s;
    }
    const float rms = std::sqrt(sum / float(n));
    if (rms < kAgcGate)
        return;

    const float target = limitGain(kAgcTarget / rms);
    float g = gain;
    if (target < g)
        g = 0.7f * g + kAgcAttack * target;
    else
        g = 0.98f * g + kAgcRelease * target;
    g = limitGain(g);
    gain = g;

    qint16 *q = reinterpret_cast<qint16 *>(begin);
    int i = 0;
    // Four at a time: |s| * 10 is well inside the int range, so converting
    // before the limits are applied is safe, and the lanes select exactly as
    // saturateFull() does.
    const Float4 gain4 = {g, g, g, g};
    const Int4 top = {32767, 32767, 32767, 32767};
    const Int4 bottom = {-32768, -32768, -32768, -32768};
    for (; i + 4 <= n; i += 4) {
        const Int4 s = {qFromLittleEndian(q[i]), qFromLittleEndian(q[i + 1]), qFromLittleEndian(q[i + 2]),
                        qFromLittleEndian(q[i + 3])};
        const Float4 v = __builtin_convertvector(s, Float4) * gain4;
        Int4 r = __builtin_convertvector(v, Int4);
        r = v > -32768.0f ? r : bottom;
        r = v < 32767.0f ? r : top;
        for (int k = 0; k < 4; ++k)
            q[i + k] = qToLittleEndian(qint16(r[k]));
    }
    for (; i < n; ++i)
        q[i] = qToLittleEndian(saturateFull(qFromLittleEndian(q[i]) * g));
}
