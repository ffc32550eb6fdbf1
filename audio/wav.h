#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The warning-tone file, read at the fixed offsets of the canonical header.
struct WavFile
{
    int audioFormat = 0;
    int channels = 0;
    qint64 sampleRate = 0;
    int bitsPerSample = 0;
    qint32 dataLength = 0;
    QByteArray samples; // the data chunk's bytes
};

enum class WavCheck {
    Ok,
    TooSmall,    // 44 bytes or fewer
    Unsupported, // not RIFF/WAVE PCM 16-bit, or a rate or length outside the bounds below
    BadDataChunk // no "data", a length below 1, or one past the end
};

// A file outside these bounds is refused as unsupported: a rate of 1 Hz or a
// length of hours would make the conversion allocate without limit.
constexpr qint64 kWavMinRate = 8000;
constexpr qint64 kWavMaxRate = 192000;
constexpr qint64 kWavMaxSeconds = 60;

WavCheck parseWav(const QByteArray &file, WavFile *out);

// Converts the samples for a device at outputRate with deviceChannels (1 or 2):
// resampling (each channel of a stereo file on its own) and channel conversion,
// the level left as recorded.
QByteArray convertWav(const WavFile &wav, int outputRate, int deviceChannels);

// convertWav with the fourfold boost of the warning tone.
QByteArray prepareWavTone(const WavFile &wav, int outputRate, int deviceChannels);

// Reads a file of at most 64 MiB and parses it; nothing when it cannot be
// opened (missing, no permission).
std::optional<WavCheck> readWavFile(const QString &path, WavFile *out);

// Reads the file and prepares it, logging the reason when it cannot be used
// (the caller then plays the synthetic tone). On success *info describes the file.
bool loadWarningWav(const QString &path, int outputRate, int deviceChannels, QByteArray *pcm, WavFile *info);
