/*
 * Sizes, trims and slices 16-bit PCM byte buffers, and spreads frames over devices with more
 * channels.
 */
#include "audio/buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

int frameBytesFor(qint64 rate, qint64 ms)
{
    if (rate < 1 || ms < 1)
        return 0;
    constexpr qint64 kMaxFrameBytes = INT_MAX / 16;
    // Dividing before doubling keeps whole samples: 11025 Hz for 20 ms gives 220 samples, 440
    // bytes.
    return int(std::min(rate * ms / 1000 * 2, kMaxFrameBytes));
}

void trimToFrames(QByteArray &buffer, int frameBytes, int maxFrames)
{
    if (frameBytes < 1)
        return;
    const qint64 limit = qint64(maxFrames) * frameBytes;
    if (buffer.size() <= limit)
        return;
    // Rounds up so the result never exceeds the limit: with 1920-byte frames and a limit of 19200,
    // a 20000-byte buffer loses one whole frame and keeps 18080.
    const qint64 excessFrames = (buffer.size() - limit + frameBytes - 1) / frameBytes;
    buffer.remove(0, int(excessFrames * frameBytes));
}

QByteArray takeFront(QByteArray &buffer, int frameBytes)
{
    const QByteArray chunk = buffer.left(frameBytes);
    buffer.remove(0, chunk.size());
    return chunk;
}

QByteArray widenChannels(const QByteArray &interleaved, int channels, int deviceChannels)
{
    if (channels < 1 || deviceChannels <= channels)
        return interleaved;
    const int frames = interleaved.size() / (channels * 2);
    QByteArray wide(frames * deviceChannels * 2, Qt::Uninitialized);
    const char *in = interleaved.constData();
    char *out = wide.data();
    for (int i = 0; i < frames; ++i, in += channels * 2) {
        // The modulo repeats the source samples in order: stereo on six channels becomes L R L R L
        // R.
        for (int c = 0; c < deviceChannels; ++c, out += 2)
            std::memcpy(out, in + (c % channels) * 2, 2);
    }
    return wide;
}
