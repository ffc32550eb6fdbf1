/*
 * Builds the whole warning tone in memory as interleaved 16-bit little-endian PCM. The buffer
 * starts as zeros, so the gaps need no writing; the three beeps are then placed at their offsets,
 * with the phase restarting at zero in each.
 */
#include "audio/synth.h"

#include "audio/gain.h"

#include <QtEndian>

#include <cmath>

namespace {

constexpr float kOmega880 = 5529.203125f; // 2 pi 880 in single precision
constexpr qint64 kMaxToneBytes = qint64(1) << 30;

} // namespace

QByteArray synthWarningTone(int rate, int channels)
{
    if (rate < 1 || channels < 1)
        return QByteArray();
    const qint64 r = rate;
    const qint64 beep = r * 150 / 1000;
    const qint64 gap = r / 10;
    const qint64 fade = r / 100;
    // At 48000 Hz a beep is 7200 frames and a gap 4800, so stereo takes (21600 + 9600) * 2 * 2 =
    // 124800 bytes. The sum stays in 64 bits until the cap is checked, because the buffer size
    // below is an int.
    const qint64 bytes = (3 * beep + 2 * gap) * channels * 2;
    if (bytes > kMaxToneBytes)
        return QByteArray();

    QByteArray pcm(int(bytes), '\0');
    uchar *const base = reinterpret_cast<uchar *>(pcm.data());
    for (qint64 b = 0; b < 3; ++b) {
        const qint64 start = b * (beep + gap);
        for (qint64 i = 0; i < beep; ++i) {
            float e = 1.0f;
            if (i < fade)
                e = float(i) / float(fade);
            if (i >= beep - fade && fade > 0)
                e = float(beep - i) / float(fade);
            const float v = e * 0.9f * 32767.0f * std::sin(float(i) * kOmega880 / float(r));
            const qint16 s = saturateSymmetric(v);
            uchar *frame = base + (start + i) * channels * 2;
            qToLittleEndian<qint16>(s, frame);
            if (channels == 2)
                qToLittleEndian<qint16>(s, frame + 2);
        }
    }
    return pcm;
}
