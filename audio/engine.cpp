#include "audio/engine.h"

#include <QDateTime>
#include <QDebug>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kMinPayloadBytes = 10;

} // namespace

AudioEngine::AudioEngine(QObject *parent) : AudioEngine(alsaBackend(), parent) {}

AudioEngine::AudioEngine(PcmBackend &backend, QObject *parent)
    : QObject(parent), m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }),
      m_capture(m_codec, m_timing, {micGain, micMuted, inputLevel, inputPeak, inputClips}),
      m_playout(backend, m_codec, m_timing,
                {speakerGain, agcEnabled, agcGain, speakerMuted, inputLevel, outputLevel, inputPeak,
                 outputPeak, outputClips}),
      m_timeout(totSeconds, {[this] { return m_playout.isAttached() && !speakerMuted; },
                             [this] { return m_playout.outputRate(); },
                             [this](const QByteArray &mono) { m_playout.queueTone(mono, 1); }}),
      m_captureKeeper(backend, PcmStream::Capture, {"Capture", "capture", "stopped delivering audio"},
                      m_capture),
      m_playbackKeeper(backend, PcmStream::Playback, {"Playback", "playback", "stopped taking audio"},
                       m_playout)
{
    m_playout.queue().setClock(m_clock);
    m_captureKeeper.setRetryInterval(m_timing.captureRetryMs);
    m_playbackKeeper.setRetryInterval(m_timing.playbackRetryMs);

    connect(&m_capture, &CapturePath::frameEncoded, this, &AudioEngine::sendFrame);
    connect(&m_capture, &CapturePath::levelRaised, &m_playout, &PlayoutPath::updateOutputTick);
    // The capture device's rate is the codec's now; the talkers' decoders start over.
    connect(&m_capture, &CapturePath::rateChanged, this, [this](int rate) {
        m_defaultDecoder = createDecoder(rate, m_codec.channels);
        m_playout.queue().destroyDecoders();
    });
    connect(&m_playout, &PlayoutPath::gaveUp, &m_playbackKeeper, &DeviceKeeper::reopenLater);
    connect(&m_playout, &PlayoutPath::sourcesDrained, this, &AudioEngine::sourcesDrained);
    connect(&m_timeout, &DownlinkTimeout::totExpired, this, &AudioEngine::totExpired);
    connect(&m_timeout, &DownlinkTimeout::totWarning, this, &AudioEngine::totWarning);
    connect(&m_timeout, &DownlinkTimeout::overEnded, this, &AudioEngine::overEnded);
    connect(&m_captureKeeper, &DeviceKeeper::opened, this, &AudioEngine::startDeviceWatch);
    connect(&m_playbackKeeper, &DeviceKeeper::opened, this, &AudioEngine::startDeviceWatch);
    connect(&m_captureKeeper, &DeviceKeeper::foundOn, this, &AudioEngine::followCaptureOnto);

    m_deviceWatchTimer = new QTimer(this);
    m_deviceWatchTimer->setObjectName(QStringLiteral("deviceWatchTimer"));
    connect(m_deviceWatchTimer, &QTimer::timeout, this, &AudioEngine::watchDevices);
    qDebug() << "[Audio] Engine created (Linux headless)";
}

AudioEngine::~AudioEngine()
{
    shutdown();
}

void AudioEngine::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
    m_playout.queue().setClock(m_clock);
}

void AudioEngine::setTiming(const EngineTiming &timing)
{
    m_timing = timing;
    m_capture.applyTiming();
    m_playout.applyTiming();
    m_playbackKeeper.setRetryInterval(m_timing.playbackRetryMs);
    m_captureKeeper.setRetryInterval(m_timing.captureRetryMs);
}

bool AudioEngine::init(int sampleRate, int channels, int bitrate, int complexity, int frameDurationMs)
{
    m_codec.serverSampleRate = sampleRate;
    m_codec.channels = channels;
    m_codec.bitrate = bitrate;
    m_codec.complexity = complexity;
    m_codec.frameDurationMs = frameDurationMs;
    m_playout.resetOutputRate(sampleRate);
    if (!m_capture.useRate(sampleRate)) {
        qWarning() << "[Audio] Encoder error";
        return false;
    }
    m_defaultDecoder = createDecoder(sampleRate, channels);
    if (!m_defaultDecoder) {
        qWarning() << "[Audio] Decoder error";
        return false;
    }
    qInfo() << "[Audio] Initialized:" << sampleRate << "Hz," << bitrate << "bps fd:" << frameDurationMs
            << "ms";
    return true;
}

void AudioEngine::applyAudioQuality(int sampleRate, int bitrate, int complexity, int frameDurationMs)
{
    qInfo() << "[Audio] Quality change → SR:" << sampleRate << "BR:" << bitrate << "fd:" << frameDurationMs
            << "ms";
    const bool capture = m_captureKeeper.isOpen();
    const bool playback = m_playbackKeeper.isOpen();
    // Playback first, as the stall watch does (JACK's client library).
    if (playback)
        m_playbackKeeper.close();
    if (capture)
        m_captureKeeper.close();

    m_codec.serverSampleRate = sampleRate;
    m_codec.complexity = complexity;
    m_codec.frameDurationMs = frameDurationMs;
    m_codec.bitrate = bitrate;
    // A rate the codec refuses leaves no encoder until a capture open
    // recreates one; nothing is encoded meanwhile.
    m_capture.useRate(sampleRate);
    m_playout.resizeFrames();
    m_defaultDecoder = createDecoder(sampleRate, m_codec.channels);
    m_playout.resetDecoders();

    QTimer::singleShot(m_timing.reopenDelayMs, this,
                       [this, playback, capture] { reopenAfterQualityChange(playback, capture); });
}

// Sizes follow the latest change: when a second change comes before the
// first one's reopen, that reopen must not bring back the older duration.
void AudioEngine::reopenAfterQualityChange(bool playback, bool capture)
{
    if (playback)
        openPlayback();
    if (capture)
        openCapture();
    m_capture.resizeFrames();
    m_playout.resizeFrames();
}

void AudioEngine::shutdown()
{
    closePlayback();
    closeCapture();
    m_capture.dropEncoder();
    m_defaultDecoder.reset();
    m_playout.queue().destroyDecoders();
}

void AudioEngine::setMicMuted(bool muted)
{
    micMuted = muted;
    m_capture.followMute();
}

void AudioEngine::setTxTone(float bass, float mid, float treble)
{
    ToneEq &tone = m_capture.tone();
    tone = designTone(float(m_capture.sampleRate()), bass, mid, treble);
    qInfo() << "[Audio] TX Tone Bass:" << tone.bassDb << "Mid:" << tone.midDb << "Treble:" << tone.trebleDb;
}

void AudioEngine::setRxTone(float bass, float mid, float treble)
{
    ToneEq &tone = m_playout.queue().tone();
    tone = designTone(float(m_playout.outputRate()), bass, mid, treble);
    qInfo() << "[Audio] RX Tone Bass:" << tone.bassDb << "Mid:" << tone.midDb << "Treble:" << tone.trebleDb;
}

void AudioEngine::resetDecoder()
{
    if (m_defaultDecoder)
        m_defaultDecoder = createDecoder(m_codec.serverSampleRate, m_codec.channels);
    m_playout.resetDecoders();
}

// An encoded frame leaves sealed under the room's key; while the room has a
// key that cannot be used, it does not leave at all.
void AudioEngine::sendFrame(QByteArray frame)
{
    if (m_seal.isKeyValid() || !m_seal.canSendVoice()) {
        frame = m_seal.seal(frame);
        if (frame.isEmpty()) {
            emit voiceWithheld();
            return;
        }
    }
    emit audioEncoded(frame);
}

void AudioEngine::onAudioReceived(QByteArray data)
{
    onAudioReceivedFrom(0, data);
}

void AudioEngine::onAudioReceivedFrom(uint userId, QByteArray data)
{
    if (speakerMuted || !m_playout.isAttached() || data.size() < kMinPayloadBytes)
        return;
    if (m_seal.isKeyValid()) {
        data = m_seal.open(data);
        if (data.isEmpty())
            return;
    }
    // Only frames that passed authentication count for the over.
    if (!m_timeout.passes(userId, m_clock()))
        return;
    m_playout.receive(userId, data);
}

// The card is found by capture, as start-up's probe does: playback tries
// its own name, and follows capture onto a card that appeared.
void AudioEngine::followCaptureOnto(const QString &name)
{
    if (m_playbackKeeper.isOpen() || !m_playbackKeeper.isWanted() || m_playbackKeeper.device() == name)
        return;
    m_playbackKeeper.setDevice(name);
    m_playbackKeeper.retry();
}

// The stall watch. A card with a clock wakes the loop whenever it has a
// frame for capture or room for a period of playback; when it goes away
// under an open stream (a USB card unplugged, a sound server that ended) it
// may never wake the loop again, or wake it only with errors that no
// recovery mends. Without this watch the gateway would stay deaf and mute
// until restarted. Devices without poll descriptors are read by a timer
// and report their own errors; they are not watched.
void AudioEngine::startDeviceWatch()
{
    if (m_timing.deviceStallMs <= 0)
        return;
    m_deviceWatchTimer->setInterval(std::max(m_timing.deviceStallMs / 2, 1));
    if (!m_deviceWatchTimer->isActive())
        m_deviceWatchTimer->start();
}

void AudioEngine::watchDevices()
{
    const qint64 stall = m_timing.deviceStallMs;
    const bool captureQuiet = m_captureKeeper.quiet(stall);
    const bool playbackQuiet = m_playbackKeeper.quiet(stall);
    if (stall <= 0 || (!m_captureKeeper.isOpen() && !m_playbackKeeper.isOpen())) {
        m_deviceWatchTimer->stop();
        return;
    }
    // A loop that was held up finds the card with work waiting: served
    // first, only a card that still has nothing is taken for gone.
    if (captureQuiet)
        m_captureKeeper.serve();
    if (playbackQuiet)
        m_playbackKeeper.serve();
    if (captureQuiet && m_captureKeeper.quiet(stall)) {
        m_captureKeeper.reportStall();
        // The same card plays too: it went with the capture side. Playback
        // is closed first: JACK's client library was seen to crash closing
        // the playback of an ended server after its capture.
        if (m_playbackKeeper.isOpen() && m_playbackKeeper.device() == m_captureKeeper.device())
            m_playbackKeeper.reopenStalled();
        m_captureKeeper.reopenStalled();
        return;
    }
    if (playbackQuiet && m_playbackKeeper.quiet(stall)) {
        m_playbackKeeper.reportStall();
        m_playbackKeeper.reopenStalled();
    }
}

bool canOpenCapture(PcmBackend &backend, const QString &name)
{
    // The handle is local, so the probe closes the device again on return. It tests the name and
    // the open, not whether a usable format can be negotiated.
    std::unique_ptr<PcmHandle> handle;
    return openDevice(backend, name, PcmStream::Capture, handle) >= 0;
}

bool canOpenCapture(const QString &name)
{
    return canOpenCapture(alsaBackend(), name);
}
