#include "audio/engine.h"

#include "audio/gain.h"

#include <algorithm>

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

// Frames an idle, silent uplink gathers in the device per wake-up.
constexpr int kIdleWakeFrames = 5;

} // namespace

void AudioEngine::setUplinkWanted(bool wanted)
{
    if (wanted && !m_uplinkWanted) {
        // The encoder still holds the last over's final milliseconds (its
        // look-ahead): the new over must not begin with them.
        if (m_encoder)
            opus_encoder_ctl(m_encoder.get(), OPUS_RESET_STATE);
        // Whole frames waiting in the device were captured before the over
        // began: they are metered, not sent.
        if (m_captureOpen && m_captureHandle && !micMuted && m_captureHandle->avail() >= m_frameSamples)
            readWaitingFrames();
    }
    m_uplinkWanted = wanted;
    updateCaptureWake();
}

// While nobody takes the uplink and the radio is silent, the device wakes
// the loop once for a few frames instead of once a frame: the meter reads 0
// either way, and the first frame with sound or the start of an over brings
// back the wake-up per frame.
void AudioEngine::updateCaptureWake()
{
    if (!m_captureHandle || m_frameSamples < 1)
        return;
    const long fitting = long(m_captureBufferFrames / (2 * unsigned(m_frameSamples)));
    const int frames =
        !m_uplinkWanted && inputLevel == 0 ? int(std::clamp(fitting, 1L, long(kIdleWakeFrames))) : 1;
    if (frames == m_captureWakeFrames)
        return;
    m_captureWakeFrames = frames;
    m_captureHandle->setSwParams(1, unsigned(frames * m_frameSamples), m_captureBufferFrames);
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
    notePeak(measurePeak(frame), inputPeak, inputClips);
    if (inputLevel > 0)
        updateOutputTick();
    updateCaptureWake();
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
