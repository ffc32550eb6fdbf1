#include "audio/gain.h"

#include <QtEndian>

#include <cmath>

namespace {

// p = s * gain in 64 bits, so no gain value can overflow; the ceiling is the
// same in both directions, only the floor differs.
void applyPercentGain(QByteArray &pcm, int gainPercent, qint64 floor)
{
    const int n = pcm.size() / 2;
    uchar *p = reinterpret_cast<uchar *>(pcm.data());
    for (int i = 0; i < n; ++i, p += 2) {
        const qint64 product = qint64(qFromLittleEndian<qint16>(p)) * gainPercent;
        qint64 v = product > 3276799 ? 32767 : product / 100;
        if (v < floor)
            v = floor;
        else if (v > 32767)
            v = 32767;
        qToLittleEndian<qint16>(static_cast<qint16>(v), p);
    }
}

} // namespace

void applyMicGain(QByteArray &pcm, int gainPercent)
{
    if (gainPercent != 100)
        applyPercentGain(pcm, gainPercent, -32767);
}

void applySpeakerGain(QByteArray &pcm, int gainPercent)
{
    if (gainPercent != 100)
        applyPercentGain(pcm, gainPercent, -32768);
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
    const char *in = mono.constData();
    char *out = stereo.data();
    for (int i = 0; i < n; ++i, in += 2, out += 4) {
        out[0] = out[2] = in[0];
        out[1] = out[3] = in[1];
    }
    return stereo;
}

int measureLevel(const QByteArray &pcm)
{
    const int n = pcm.size() / 2;
    if (n < 1)
        return 0;
    const uchar *p = reinterpret_cast<const uchar *>(pcm.constData());
    qint64 sum = 0;
    for (int i = 0; i < n; ++i, p += 2) {
        const qint64 s = qFromLittleEndian<qint16>(p);
        sum += s * s;
    }
    const double rms = std::sqrt(double(sum) / n);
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
