#include "audio/engine.h"

#include "audio/gain.h"

namespace {

// Mono from an interleaved capture block: stereo is averaged, and of a
// device with more channels only the first is kept, since averaging
// unrelated inputs would only mix noise into the radio's audio.
QByteArray toMono(const QByteArray &interleaved, int channels)
{
    if (channels == 2)
        return downmixStereo(interleaved);
    if (channels <= 1)
        return interleaved;
    const int frames = interleaved.size() / (channels * 2);
    QByteArray mono(frames * 2, Qt::Uninitialized);
    const auto *in = reinterpret_cast<const qint16 *>(interleaved.constData());
    auto *out = reinterpret_cast<qint16 *>(mono.data());
    for (int i = 0; i < frames; ++i)
        out[i] = in[i * channels];
    return mono;
}

} // namespace

void AudioEngine::setUplinkWanted(bool wanted)
{
    // The encoder still holds the last over's final milliseconds (its
    // look-ahead): the new over must not begin with them.
    if (wanted && !m_uplinkWanted && m_encoder)
        opus_encoder_ctl(m_encoder.get(), OPUS_RESET_STATE);
    m_uplinkWanted = wanted;
}

void AudioEngine::onInputReadyRead()
{
    // While muted the device is not read at all: it overruns, and the first
    // poll after unmuting recovers it.
    if (!m_captureOpen || !m_captureHandle || micMuted)
        return;
    const long available = m_captureHandle->avail();
    if (available < 0) {
        if (m_captureHandle->recover(int(available)) >= 0)
            m_captureHandle->start();
        return;
    }
    // Only whole frames are read, so the blocking device never blocks.
    if (m_frameSamples < 1 || available < m_frameSamples)
        return;
    QByteArray block(m_frameSamples * m_captureChannels * 2, '\0');
    const long read = m_captureHandle->readFrames(block.data(), unsigned(m_frameSamples));
    if (read < 0) {
        if (m_captureHandle->recover(int(read)) >= 0)
            m_captureHandle->start();
        return;
    }
    if (read != m_frameSamples)
        return;
    m_captureSeen.restart();

    QByteArray frame = toMono(block, m_captureChannels);
    applyMicGain(frame, micGain);
    m_txTone.process(frame);
    inputLevel = measureLevel(frame);
    if (inputLevel > 0)
        updateOutputTick();
    if (!m_uplinkWanted)
        return;

    QByteArray encoded = encodeFrame(m_encoder.get(), frame, m_frameSamples);
    if (encoded.isEmpty())
        return;
    if (m_keyValid || !canSendVoice()) {
        encoded = sealFrame(encoded);
        if (encoded.isEmpty()) {
            emit voiceWithheld();
            return;
        }
    }
    emit audioEncoded(encoded);
}
