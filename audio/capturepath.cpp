#include "audio/capturepath.h"

#include "audio/gain.h"
#include "audio/quality.h"

#include <QTimer>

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

CapturePath::CapturePath(const CodecParams &codec, const EngineTiming &timing, Controls controls)
    : m_codec(codec), m_timing(timing), m_controls(controls)
{
}

CapturePath::~CapturePath() = default;

bool CapturePath::useRate(int rate)
{
    m_sampleRate = rate;
    m_frameSamples = samplesPerFrame(rate, m_codec.frameDurationMs);
    m_encoder = createEncoder(rate, m_codec.channels, m_codec.bitrate, m_codec.complexity);
    return m_encoder != nullptr;
}

void CapturePath::resizeFrames()
{
    m_frameSamples = samplesPerFrame(m_sampleRate, m_codec.frameDurationMs);
}

bool CapturePath::attach(std::unique_ptr<PcmHandle> handle, bool)
{
    const int frameMs = m_codec.frameMsInUse();
    HwRequest request;
    request.channels = 1;
    request.rate = unsigned(codecCaptureRate(m_sampleRate));
    request.bufferMs = captureBufferMs(frameMs);
    request.periodMs = unsigned(kCardPeriodMs);
    HwResult accepted;
    if (handle->setHwParams(request, accepted) < 0)
        return false;
    // Woken when a whole frame is there; the stop threshold is the buffer,
    // so an overrun stops the device until the next read recovers it.
    handle->setSwParams(1, std::max<unsigned long>(1, samplesPerFrame(accepted.rate, frameMs)),
                        accepted.bufferFrames);
    m_bufferFrames = accepted.bufferFrames;
    m_wakeFrames = 1;
    if (handle->prepare() < 0 || handle->start() < 0)
        return false;
    m_channels = int(accepted.channels);
    const int rate = int(accepted.rate);
    if (rate != m_sampleRate) {
        // The encoder follows the device; the room's rate does not change.
        m_sampleRate = rate;
        m_encoder = createEncoder(rate, m_codec.channels, m_codec.bitrate, m_codec.complexity);
        if (!m_encoder)
            return false;
        emit rateChanged(rate);
    }
    m_frameSamples = samplesPerFrame(m_sampleRate, frameMs);

    m_handle = std::move(handle);
    m_open = true;
    // The device wakes the loop when a frame is there; one without poll
    // descriptors is polled by the timer.
    m_wakeups.watch(*m_handle, PcmStream::Capture, !m_controls.micMuted, this,
                    [this] { readWaitingFrames(); });
    m_clock.start();
    m_capturedSamples = 0;
    updateWake();
    if (!m_wakeups.isEmpty())
        return true;
    m_pollTimer = new QTimer(this);
    m_pollTimer->setObjectName(QStringLiteral("captureTimer"));
    m_pollTimer->setInterval(m_timing.capturePollMs);
    connect(m_pollTimer, &QTimer::timeout, this, &CapturePath::onInputReadyRead);
    m_pollTimer->start();
    return true;
}

void CapturePath::detach(bool)
{
    m_open = false;
    if (m_pollTimer) {
        m_pollTimer->stop();
        m_pollTimer->deleteLater();
        m_pollTimer = nullptr;
    }
    m_wakeups.clear();
    m_handle.reset();
    m_wakeFrames = 1;
}

bool CapturePath::expectsLife() const
{
    return m_open && !m_wakeups.isEmpty() && !m_controls.micMuted;
}

bool CapturePath::isPolledByTimer() const
{
    return m_pollTimer && m_pollTimer->isActive();
}

void CapturePath::applyTiming()
{
    if (m_pollTimer)
        m_pollTimer->setInterval(m_timing.capturePollMs);
}

void CapturePath::followMute()
{
    // A muted device is not read: its descriptors would wake the loop for
    // ever. After unmuting, the first wake-up recovers the overrun.
    m_wakeups.setEnabled(!m_controls.micMuted);
    if (!m_controls.micMuted && m_open)
        lifeSeen();
}

void CapturePath::setUplinkWanted(bool wanted)
{
    if (wanted && !m_uplinkWanted) {
        // The encoder still holds the last over's final milliseconds (its
        // look-ahead): the new over must not begin with them.
        if (m_encoder)
            opus_encoder_ctl(m_encoder.get(), OPUS_RESET_STATE);
        // Whole frames waiting in the device were captured before the over
        // began: they are metered, not sent.
        if (m_open && m_handle && !m_controls.micMuted && m_handle->avail() >= m_frameSamples)
            readWaitingFrames();
    }
    m_uplinkWanted = wanted;
    updateWake();
}

// While nobody takes the uplink and the radio is silent, the device wakes
// the loop once for a few frames instead of once a frame: the meter reads 0
// either way, and the first frame with sound or the start of an over brings
// back the wake-up per frame.
void CapturePath::updateWake()
{
    if (!m_handle || m_frameSamples < 1)
        return;
    const long fitting = long(m_bufferFrames / (2 * unsigned(m_frameSamples)));
    const int frames = !m_uplinkWanted && m_controls.inputLevel == 0
                           ? int(std::clamp(fitting, 1L, long(kIdleWakeFrames)))
                           : 1;
    if (frames == m_wakeFrames)
        return;
    m_wakeFrames = frames;
    m_handle->setSwParams(1, unsigned(frames * m_frameSamples), m_bufferFrames);
}

// What a wake-up found, and a few frames more at most after a stall.
void CapturePath::readWaitingFrames()
{
    const int most = m_wakeFrames + 3;
    for (int i = 0; i < most && m_handle; ++i) {
        if (aheadOfClock())
            return;
        const long available = m_handle->avail();
        onInputReadyRead();
        m_capturedSamples += m_frameSamples;
        if (available >= 0 && available < 2 * long(m_frameSamples))
            break;
    }
}

// A device without a clock (ALSA's null and file plugins) always has a
// frame: it is read no faster than the system clock allows, and waits a
// frame duration when it would run ahead.
bool CapturePath::aheadOfClock()
{
    if (!m_timing.throttleToClock)
        return false;
    const double allowed = 2.0 * m_frameSamples + 1.05 * m_clock.elapsed() * m_sampleRate / 1000.0;
    if (double(m_capturedSamples + m_frameSamples) <= allowed)
        return false;
    m_wakeups.setEnabled(false);
    QTimer::singleShot(m_codec.frameMsInUse(), this, [this] { m_wakeups.setEnabled(!m_controls.micMuted); });
    return true;
}

void CapturePath::onInputReadyRead()
{
    // While muted the device is not read at all: it overruns, and the first
    // poll after unmuting recovers it.
    if (!m_open || !m_handle || m_controls.micMuted)
        return;
    const long available = m_handle->avail();
    if (available < 0) {
        if (m_handle->recover(int(available)) >= 0)
            m_handle->start();
        return;
    }
    // Only whole frames are read, so the blocking device never blocks.
    if (m_frameSamples < 1 || available < m_frameSamples)
        return;
    QByteArray block(m_frameSamples * m_channels * 2, '\0');
    const long read = m_handle->readFrames(block.data(), unsigned(m_frameSamples));
    if (read < 0) {
        if (m_handle->recover(int(read)) >= 0)
            m_handle->start();
        return;
    }
    if (read != m_frameSamples)
        return;
    lifeSeen();

    QByteArray frame = toMono(block, m_channels);
    applyMicGain(frame, m_controls.micGain);
    m_tone.process(frame);
    m_controls.inputLevel = measureLevel(frame);
    notePeak(measurePeak(frame), m_controls.inputPeak, m_controls.inputClips);
    if (m_controls.inputLevel > 0)
        emit levelRaised();
    updateWake();
    if (!m_uplinkWanted)
        return;

    const QByteArray encoded = encodeFrame(m_encoder.get(), frame, m_frameSamples);
    if (!encoded.isEmpty())
        emit frameEncoded(encoded);
}
