/*
 * Turns a 16-bit PCM WAV file into the warning tone for the output device. loadWarningWav() drives
 * the whole path: readWavFile() limits the size and reads the file, parseWav() checks the header
 * and cuts out the samples, and prepareWavTone() converts the rate, then the channels, and boosts
 * the result. A failure at any check is logged and ends the path before the caller's outputs are
 * written.
 */
#include "audio/wav.h"

#include "audio/gain.h"
#include "audio/resampler.h"

#include <QDebug>
#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {

// Largest file worth reading: a minute of 192 kHz stereo plus room for
// metadata chunks.
constexpr qint64 kWavMaxFileBytes = 64 * 1024 * 1024;
constexpr float kWavBoost = 4.0f;

// Does not check bounds. parseWav() reads the fixed fields only from files of more than 44 bytes,
// and its search leaves room for the length after the tag.
quint16 le16(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(b.constData()) + at);
}

quint32 le32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(b.constData()) + at);
}

// Audio seconds as the conversion sees them: a stereo file per channel, any
// other layout as one channel.
bool tooLong(const WavFile &wav)
{
    // Counts 16-bit samples over both channels, so 48 kHz stereo is measured against 96000 samples
    // a second.
    const qint64 samples = wav.dataLength / 2;
    const qint64 perSecond = wav.sampleRate * (wav.channels == 2 ? 2 : 1);
    return samples > kWavMaxSeconds * perSecond;
}

// resample() takes one channel, and interleaved samples would blend left into right, so each side
// is converted alone and woven back together. If the output would be too large, both sides come
// back empty and so does the result.
QByteArray resampleStereo(const QByteArray &pcm, int from, int to)
{
    const int frames = pcm.size() / 4;
    QByteArray left(frames * 2, Qt::Uninitialized);
    QByteArray right(frames * 2, Qt::Uninitialized);
    for (int i = 0; i < frames; ++i) {
        std::memcpy(left.data() + 2 * i, pcm.constData() + 4 * i, 2);
        std::memcpy(right.data() + 2 * i, pcm.constData() + 4 * i + 2, 2);
    }
    left = resample(left, from, to);
    right = resample(right, from, to);
    const int outFrames = qMin(left.size(), right.size()) / 2;
    QByteArray out(outFrames * 4, Qt::Uninitialized);
    for (int i = 0; i < outFrames; ++i) {
        std::memcpy(out.data() + 4 * i, left.constData() + 2 * i, 2);
        std::memcpy(out.data() + 4 * i + 2, right.constData() + 2 * i, 2);
    }
    return out;
}

} // namespace

WavCheck parseWav(const QByteArray &file, WavFile *out)
{
    const int size = file.size();
    if (size <= 44)
        return WavCheck::TooSmall;

    WavFile wav;
    // These offsets fit a header whose fmt chunk directly follows the WAVE id at byte 12.
    wav.audioFormat = le16(file, 20);
    wav.channels = le16(file, 22);
    wav.sampleRate = le32(file, 24);
    wav.bitsPerSample = le16(file, 34);
    if (std::memcmp(file.constData(), "RIFF", 4) != 0 || std::memcmp(file.constData() + 8, "WAVE", 4) != 0 ||
        wav.audioFormat != 1 || wav.bitsPerSample != 16)
        return WavCheck::Unsupported;
    if (wav.sampleRate < kWavMinRate || wav.sampleRate > kWavMaxRate)
        return WavCheck::Unsupported;

    int pos = 12;
    // Searches byte by byte rather than from chunk to chunk, so the first "data" after the WAVE id
    // counts, at odd offsets too.
    while (pos < size - 8 && std::memcmp(file.constData() + pos, "data", 4) != 0)
        ++pos;
    if (pos >= size - 8)
        return WavCheck::BadDataChunk;
    // A length of 2^31 or more turns negative here and fails the check for less than 1. The end is
    // summed in 64 bits, so a huge length cannot wrap past the size test.
    wav.dataLength = static_cast<qint32>(le32(file, pos + 4));
    if (wav.dataLength < 1 || qint64(pos) + 8 + wav.dataLength > size)
        return WavCheck::BadDataChunk;
    if (tooLong(wav))
        return WavCheck::Unsupported;

    wav.samples = file.mid(pos + 8, wav.dataLength);
    if (out)
        *out = wav;
    return WavCheck::Ok;
}

QByteArray convertWav(const WavFile &wav, int outputRate, int deviceChannels)
{
    QByteArray pcm = wav.samples;
    if (wav.sampleRate != outputRate) {
        const int rate = int(wav.sampleRate);
        pcm = wav.channels == 2 ? resampleStereo(pcm, rate, outputRate) : resample(pcm, rate, outputRate);
    }

    // The rate comes first because it needs the file's own layout. Only mono to stereo and stereo
    // to mono are converted; other combinations keep their channels.
    if (wav.channels == 1 && deviceChannels == 2)
        pcm = duplicateToStereo(pcm);
    else if (wav.channels == 2 && deviceChannels == 1)
        pcm = downmixStereo(pcm);
    return pcm;
}

QByteArray prepareWavTone(const WavFile &wav, int outputRate, int deviceChannels)
{
    QByteArray pcm = convertWav(wav, outputRate, deviceChannels);
    const int n = pcm.size() / 2;
    uchar *p = reinterpret_cast<uchar *>(pcm.data());
    // Four times the level, clipped at full scale: 5000 becomes 20000, while 9000 would be 36000
    // and stops at 32767.
    for (int i = 0; i < n; ++i, p += 2)
        qToLittleEndian<qint16>(saturateSymmetric(qFromLittleEndian<qint16>(p) * kWavBoost), p);
    return pcm;
}

// No value means the file could not be opened; a WavCheck is a verdict on a file that was. The
// size is tested before readAll(), so an oversized file is never loaded.
std::optional<WavCheck> readWavFile(const QString &path, WavFile *out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() > kWavMaxFileBytes)
        return WavCheck::Unsupported;
    return parseWav(file.readAll(), out);
}

bool loadWarningWav(const QString &path, int outputRate, int deviceChannels, QByteArray *pcm, WavFile *info)
{
    WavFile wav;
    const std::optional<WavCheck> check = readWavFile(path, &wav);
    if (!check) {
        qInfo() << "[TOT] File WAV tidak ditemukan, pakai tone sintetis:" << path;
        return false;
    }

    switch (*check) {
    case WavCheck::TooSmall:
        qWarning() << "[TOT] File WAV terlalu kecil:" << path;
        return false;
    case WavCheck::Unsupported:
        qWarning() << "[TOT] Format WAV tidak didukung (harus PCM 16-bit):" << path;
        return false;
    case WavCheck::BadDataChunk:
        qWarning() << "[TOT] WAV data chunk tidak valid di" << path;
        return false;
    case WavCheck::Ok:
        break;
    }

    // Either output may be null. `info` receives the file's own rate and samples, not the
    // converted tone.
    if (pcm)
        *pcm = prepareWavTone(wav, outputRate, deviceChannels);
    if (wav.sampleRate != outputRate)
        qInfo() << "[TOT] WAV resampled" << wav.sampleRate << "->" << outputRate;
    if (info)
        *info = wav;
    return true;
}
