#include "audio/agc.h"

#include "audio/gain.h"

#include <QtEndian>

#include <cmath>

namespace {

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

    uchar *q = begin;
    for (int i = 0; i < n; ++i, q += 2)
        qToLittleEndian<qint16>(saturateFull(qFromLittleEndian<qint16>(q) * g), q);
}
