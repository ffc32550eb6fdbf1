#pragma once

#include <QString>

// An announced audio quality is used only when the codec supports every
// value: rates 8000, 12000, 16000, 24000 and 48000 Hz; frame durations of
// 5, 10, 20, 40, 60, 80, 100 and 120 ms (the whole-millisecond ones the codec
// has); bit rates 500 to 512000 bit/s; complexity 0 to 10. Returns the key of
// the first value refused ("sample_rate", "frame_duration", "bitrate",
// "complexity"), or an empty text when all can be used.
QString refusedQualityField(int sampleRate, int bitrate, int complexity, int frameDurationMs);

// The card's period, and the periods of the playback queue: enough to ride
// out the loop's longest stalls (a file written with fsync on a busy disk).
constexpr int kCardPeriodMs = 10;
constexpr int kCardPeriods = 6;

// Device buffers for a frame duration: the playback buffer holds the start
// threshold of five frames and one more, and never less than half a second;
// the capture buffer holds two frames, and never less than 200 ms.
unsigned playbackBufferMs(int frameDurationMs);
unsigned captureBufferMs(int frameDurationMs);
