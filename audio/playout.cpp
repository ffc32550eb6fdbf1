#include "audio/playout.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

qint16 clampSample(float v)
{
    return qint16(std::clamp(v, -32768.0f, 32767.0f));
}

// Catmull-Rom between x0 and x1 at t in [0, 1).
inline float cubic(float xm, float x0, float x1, float x2, float t)
{
    return x0 +
           0.5f * t *
               (x1 - xm + t * (2.0f * xm - 5.0f * x0 + 4.0f * x1 - x2 + t * (3.0f * (x0 - x1) + x2 - xm)));
}

} // namespace

void StretchReader::reset()
{
    m_frac = 0.0;
    m_prev = 0.0;
}

int StretchReader::read(QByteArray &buffer, qint16 *out, int n, double speed)
{
    const int available = buffer.size() / 2;
    const qint16 *s = reinterpret_cast<const qint16 *>(buffer.constData());
    if (speed == 1.0 && m_frac == 0.0) {
        const int count = std::min(n, available);
        std::memcpy(out, s, size_t(count) * 2);
        if (count > 0)
            m_prev = s[count - 1];
        buffer.remove(0, count * 2);
        return count;
    }
    // Back at speed 1 after a correction, the reader finishes the sample it
    // is between within this read, so that it copies again from the next.
    bool finishing = false;
    if (speed == 1.0 && n > 0) {
        speed = m_frac < 0.5 ? 1.0 - m_frac / n : 1.0 + (1.0 - m_frac) / n;
        finishing = true;
    }
    // Position p = i + frac lies between s[i] and s[i + 1]; the cubic needs
    // s[i - 1] (the remembered sample before the buffer when i is 0) and
    // s[i + 2]. Positions are fixed point (32 fraction bits), the cubic is
    // single precision, and the value is truncated toward zero as elsewhere
    // in the downlink.
    constexpr double kOne = 4294967296.0;
    const qint64 step = qint64(speed * kOne);
    qint64 pos = qint64(m_frac * kOne);
    int written = 0;
    if (n > 0 && 2 < available) {
        out[written++] = clampSample(cubic(float(m_prev), s[0], s[1], s[2], float(m_frac)));
        pos += step;
    }
    // The last position whose s[i + 2] exists (negative with fewer than
    // three samples: multiplied, since shifting a negative value is undefined).
    const qint64 last = qint64(available - 3) * (qint64(1) << 32);
    const int count = pos > last ? written : std::min(n, written + int((last - pos) / step) + 1);
    for (; written < count; ++written, pos += step) {
        const int i = int(pos >> 32);
        const float t = float(pos & 0xffffffff) * (1.0f / 4294967296.0f);
        out[written] = clampSample(cubic(s[i - 1], s[i], s[i + 1], s[i + 2], t));
    }
    const int used = std::min(int(pos >> 32), available);
    if (used > 0)
        m_prev = s[used - 1];
    m_frac = double(pos - (qint64(used) << 32)) / kOne;
    buffer.remove(0, used * 2);
    if (finishing && written == n && (m_frac < 1e-6 || m_frac > 1.0 - 1e-6)) {
        if (m_frac > 0.5 && buffer.size() >= 2) {
            m_prev = qFromLittleEndian<qint16>(buffer.constData());
            buffer.remove(0, 2);
        }
        m_frac = 0.0;
    }
    return written;
}

int mixTone(qint16 *pcm, int n, QByteArray &tone)
{
    const int count = std::min(n, int(tone.size() / 2));
    const qint16 *t = reinterpret_cast<const qint16 *>(tone.constData());
    for (int i = 0; i < count; ++i)
        pcm[i] = qint16(std::clamp(int(pcm[i]) + int(t[i]), -32768, 32767));
    tone.remove(0, count * 2);
    return count;
}
