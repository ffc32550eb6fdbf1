#pragma once

#include <QByteArray>

// The software output buffer: mono PCM at the playback rate, measured in
// frame durations of F bytes.

// F for a frame duration at a rate: (ms x rate / 1000) x 2 bytes, computed
// without overflow and capped so that a multiple of ten frames still fits
// an int. 0 for a rate or duration below 1.
int frameBytesFor(qint64 rate, qint64 ms);

// Drops whole frames from the front while the buffer is longer than
// maxFrames frames of frameBytes.
void trimToFrames(QByteArray &buffer, int frameBytes, int maxFrames);

// Takes the first frameBytes bytes off the front.
QByteArray takeFront(QByteArray &buffer, int frameBytes);

// Frames of `channels` interleaved samples laid out for a device that takes
// `deviceChannels` per frame: the frame's samples repeat across the extra
// channels (mono goes to every channel). Unchanged when the device takes no
// more channels than the frames have.
QByteArray widenChannels(const QByteArray &interleaved, int channels, int deviceChannels);
