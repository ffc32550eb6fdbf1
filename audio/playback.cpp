#include "audio/engine.h"

#include "audio/agc.h"
#include "audio/buffer.h"
#include "audio/gain.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kMinPayloadBytes = 10;
constexpr int kPrimingFrames = 5;
constexpr int kMaxBufferedFrames = 10;
constexpr int kRePrimeEvery = 200;
constexpr int kGiveUpAfter = 100;
constexpr int kLoggedDecodeErrors = 5;

// Decode errors are counted over the life of the process, up to the last
// one logged: a stream of bad frames would otherwise overflow the count.
int decodeErrorCount = 0;

} // namespace

void AudioEngine::onAudioReceived(QByteArray data)
{
    onAudioReceivedFrom(0, data);
}

void AudioEngine::onAudioReceivedFrom(uint userId, QByteArray data)
{
    if (speakerMuted || !m_playbackOpen || data.size() < kMinPayloadBytes)
        return;
    if (m_keyValid) {
        data = openFrame(data);
        if (data.isEmpty())
            return;
    }
    // Only frames that passed authentication count for the over.
    if (!totPasses(userId, m_clock()))
        return;
    OpusDecoder *decoder = decoderFor(userId);
    if (!decoder)
        return;

    const qint64 product = qint64(m_serverSampleRate) * frameDurationInUseMs();
    const int n =
        product < 1000 ? m_frameSamples : samplesPerFrame(m_serverSampleRate, frameDurationInUseMs());
    QByteArray pcm;
    const int rc = decodeFrame(decoder, data, n, pcm);
    if (rc < 0) {
        if (decodeErrorCount < kLoggedDecodeErrors) {
            ++decodeErrorCount;
            qWarning() << "[Audio] Decode err userId" << userId << ":"
                       << QString::fromUtf8(opus_strerror(rc));
        }
        return;
    }
    pcm = m_resampler.process(pcm, m_serverSampleRate, m_outputRate);
    if (pcm.isEmpty())
        return;
    applySpeakerGain(pcm, speakerGain);
    if (agcEnabled)
        applyAgc(pcm, agcGain);
    m_rxTone.process(pcm);
    outputLevel = measureLevel(pcm);

    m_outputBuffer.append(pcm);
    trimToFrames(m_outputBuffer, frameBytesFor(m_outputRate, frameDurationInUseMs()), kMaxBufferedFrames);
}

OpusDecoder *AudioEngine::decoderFor(uint userId)
{
    if (OpusDecoder *decoder = m_decoders.find(userId))
        return decoder;
    DecoderPtr decoder = createDecoder(m_serverSampleRate, m_channels);
    if (!decoder) {
        // Every frame of the talker tries again; one line says it.
        if (!m_decoderFailures.contains(userId)) {
            m_decoderFailures.insert(userId);
            qWarning() << "[Audio] Decoder create failed userId" << userId << "SR" << m_serverSampleRate;
        }
        return nullptr;
    }
    OpusDecoder *created = m_decoders.insert(userId, std::move(decoder));
    qInfo() << "[Audio] Decoder created userId:" << userId << "SR:" << m_serverSampleRate
            << "| total:" << m_decoders.size();
    return created;
}

void AudioEngine::onOutputBufferTimer()
{
    outputLevel = std::max(outputLevel - 5, 0);
    inputLevel = std::max(inputLevel - 5, 0);
    if (!m_playbackOpen || !m_playbackHandle || speakerMuted)
        return;
    if (m_outputFrameBytes < 1)
        m_outputFrameBytes = frameBytesFor(m_outputRate, frameDurationInUseMs());
    const int frameBytes = m_outputFrameBytes;
    if (frameBytes < 1)
        return;
    if (!m_primed) {
        if (m_outputBuffer.size() < kPrimingFrames * frameBytes)
            return;
        m_primed = true;
        const QString ratio = QString::number(double(m_outputRate) / std::max(m_serverSampleRate, 1), 'f', 2);
        qInfo() << "[Audio] SW buffer primed"
                << "| serverSR:" << m_serverSampleRate << "| outputRate:" << m_outputRate
                << "| ratio:" << ratio << "| bufSize:" << m_outputBuffer.size() << "bytes";
    }
    // An empty buffer plays nothing: no silence is inserted, and the next
    // frame goes out as soon as it arrives.
    if (m_outputBuffer.size() < frameBytes)
        return;
    trimToFrames(m_outputBuffer, frameBytes, kMaxBufferedFrames);
    const QByteArray chunk = takeFront(m_outputBuffer, frameBytes);

    // One frame per mono sample, on every channel the device took: a device
    // with more than two would otherwise read past the end of the chunk.
    QByteArray frames = chunk;
    if (m_outputChannels == 2)
        frames = duplicateToStereo(chunk);
    else if (m_outputChannels > 2)
        frames = widenChannels(chunk, 1, m_outputChannels);
    const long rc = m_playbackHandle->writeFrames(frames.constData(), unsigned(chunk.size() / 2));
    // Failures are counted while they follow one another; a write that
    // succeeds ends the run. (Counting from the last received frame instead
    // would never reach the give-up, since the buffer holds 10 frames.)
    if (rc >= 0) {
        m_underrunCount = 0;
        return;
    }

    const int recovered = m_playbackHandle->recover(int(rc));
    ++m_underrunCount;
    if (m_underrunCount % kRePrimeEvery == 0) {
        m_primed = false;
        qDebug() << "[Audio] Re-priming after" << m_underrunCount << "underruns";
    }
    if (recovered < 0 && m_underrunCount > kGiveUpAfter)
        giveUpPlayback();
}

void AudioEngine::giveUpPlayback()
{
    qWarning() << "[Audio] Persistent write failure — stopping playback, will retry in 3s";
    m_outputTimer->stop();
    m_playbackOpen = false;
    m_playbackHandle.reset();
    m_underrunCount = 0;
    m_primed = false;
    armPlaybackRetry();
}

void AudioEngine::clearBuffers()
{
    m_outputBuffer.clear();
    m_underrunCount = 0;
    m_primed = false;
}

void AudioEngine::resetDecoder()
{
    if (m_defaultDecoder)
        m_defaultDecoder = createDecoder(m_serverSampleRate, m_channels);
    destroyDecoders();
    m_outputBuffer.clear();
    m_primed = false;
}
