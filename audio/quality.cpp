/*
 * Checks codec settings against fixed limits and sizes device buffers from the frame duration,
 * with no state kept between calls.
 */
#include "audio/quality.h"

#include <QtGlobal>

#include <algorithm>
#include <initializer_list>

namespace {
bool oneOf(int value, std::initializer_list<int> allowed)
{
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}
} // namespace

QString refusedQualityField(int sampleRate, int bitrate, int complexity, int frameDurationMs)
{
    // The order of the checks decides the key when several values fail: 44100 Hz with bitrate 100
    // gives "sample_rate".
    if (!oneOf(sampleRate, {8000, 12000, 16000, 24000, 48000}))
        return QStringLiteral("sample_rate");
    if (!oneOf(frameDurationMs, {5, 10, 20, 40, 60, 80, 100, 120}))
        return QStringLiteral("frame_duration");
    if (bitrate < 500 || bitrate > 512000)
        return QStringLiteral("bitrate");
    if (complexity < 0 || complexity > 10)
        return QStringLiteral("complexity");
    return {};
}

// Frames of 80 ms give 480, raised to 500; 100 ms gives 600.
unsigned playbackBufferMs(int frameDurationMs)
{
    // In 64 bits and bounded: the engine may be handed any duration.
    return unsigned(std::clamp<qint64>(6 * qint64(frameDurationMs), 500, 60000));
}

unsigned captureBufferMs(int frameDurationMs)
{
    // The floor also covers zero and negative durations; 120 ms gives 240.
    return unsigned(std::clamp<qint64>(2 * qint64(frameDurationMs), 200, 60000));
}
