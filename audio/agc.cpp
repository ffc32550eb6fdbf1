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
    qint16 *p = reinterpret_cast<qint16 *>(pcm.data());

    // Four single-precision partial sums: shorter dependency chains than one
    // running sum, and no less accurate.
    Float4 lanes = {0.0f, 0.0f, 0.0f, 0.0f};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const Int4 s = {qFromLittleEndian(p[i]), qFromLittleEndian(p[i + 1]), qFromLittleEndian(p[i + 2]),
                        qFromLittleEndian(p[i + 3])};
        const Float4 f = __builtin_convertvector(s, Float4);
        lanes += f * f;
    }
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < n; ++i) {
        const float s = qFromLittleEndian(p[i]);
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

    i = 0;
    // Four at a time: |s| * 10 is well inside the int range, so converting
    // before the limits are applied is safe, and the lanes select exactly as
    // saturateFull() does.
    const Float4 gain4 = {g, g, g, g};
    const Int4 top = {32767, 32767, 32767, 32767};
    const Int4 bottom = {-32768, -32768, -32768, -32768};
    for (; i + 4 <= n; i += 4) {
        const Int4 s = {qFromLittleEndian(p[i]), qFromLittleEndian(p[i + 1]), qFromLittleEndian(p[i + 2]),
                        qFromLittleEndian(p[i + 3])};
        const Float4 v = __builtin_convertvector(s, Float4) * gain4;
        Int4 r = __builtin_convertvector(v, Int4);
        r = v > -32768.0f ? r : bottom;
        r = v < 32767.0f ? r : top;
        for (int k = 0; k < 4; ++k)
            p[i + k] = qToLittleEndian(qint16(r[k]));
    }
    for (; i < n; ++i)
        p[i] = qToLittleEndian(saturateFull(qFromLittleEndian(p[i]) * g));
}
