#include "audio/buffer.h"

#include <algorithm>
#include <climits>

int frameBytesFor(qint64 rate, qint64 ms)
{
    if (rate < 1 || ms < 1)
        return 0;
    constexpr qint64 kMaxFrameBytes = INT_MAX / 16;
    return int(std::min(rate * ms / 1000 * 2, kMaxFrameBytes));
}

void trimToFrames(QByteArray &buffer, int frameBytes, int maxFrames)
{
    if (frameBytes < 1)
        return;
    const qint64 limit = qint64(maxFrames) * frameBytes;
    if (buffer.size() <= limit)
        return;
    const qint64 excessFrames = (buffer.size() - limit + frameBytes - 1) / frameBytes;
    buffer.remove(0, int(excessFrames * frameBytes));
}

QByteArray takeFront(QByteArray &buffer, int frameBytes)
{
    const QByteArray chunk = buffer.left(frameBytes);
    buffer.remove(0, chunk.size());
    return chunk;
}
