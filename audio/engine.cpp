#include "audio/engine.h"

#include "audio/buffer.h"
#include "audio/quality.h"
#include "audio/sealing.h"
#include "transport/sodium.h"

#include <QDateTime>
#include <QDebug>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <poll.h>

AudioEngine::AudioEngine(QObject *parent) : AudioEngine(alsaBackend(), parent) {}

AudioEngine::AudioEngine(PcmBackend &backend, QObject *parent)
    : QObject(parent), m_backend(backend), m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    m_outputTimer = new QTimer(this);
    m_outputTimer->setObjectName(QStringLiteral("outputTimer"));
    m_outputTimer->setInterval(20);
    connect(m_outputTimer, &QTimer::timeout, this, &AudioEngine::onOutputBufferTimer);
    m_playbackRetryTimer = new QTimer(this);
    connect(m_playbackRetryTimer, &QTimer::timeout, this, [this] { retryDevice(PcmStream::Playback); });
    m_captureRetryTimer = new QTimer(this);
    connect(m_captureRetryTimer, &QTimer::timeout, this, [this] { retryDevice(PcmStream::Capture); });
    qDebug() << "[Audio] Engine created (Linux headless)";
}

AudioEngine::~AudioEngine()
{
    shutdown();
}

void AudioEngine::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

void AudioEngine::setTiming(const EngineTiming &timing)
{
    m_timing = timing;
    if (m_captureTimer)
        m_captureTimer->setInterval(m_timing.capturePollMs);
    if (m_playbackOpen)
        m_outputTimer->setInterval(outputTickInterval());
    m_playbackRetryTimer->setInterval(m_timing.playbackRetryMs);
    m_captureRetryTimer->setInterval(m_timing.captureRetryMs);
}

int AudioEngine::frameDurationInUseMs() const
{
    return m_frameDurationMs > 0 ? m_frameDurationMs : 20;
}

int AudioEngine::outputTickInterval() const
{
    return m_timing.outputTickMs >= 0 ? m_timing.outputTickMs : frameDurationInUseMs();
}

bool AudioEngine::init(int sampleRate, int channels, int bitrate, int complexity, int frameDurationMs)
{
    m_sampleRate = m_serverSampleRate = m_outputRate = sampleRate;
    m_channels = channels;
    m_bitrate = bitrate;
    m_complexity = complexity;
    m_frameDurationMs = frameDurationMs;
    m_frameSamples = samplesPerFrame(sampleRate, frameDurationMs);

    m_encoder = createEncoder(sampleRate, channels, bitrate, complexity);
    if (!m_encoder) {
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

void AudioEngine::setInputDevice(const QString &name)
{
    m_inputDevice = name;
}

void AudioEngine::setOutputDevice(const QString &name)
{
    m_outputDevice = name;
}

void AudioEngine::setFallbackDevices(const QStringList &names)
{
    m_fallbackDevices = names;
}

bool AudioEngine::playbackRetryPending() const
{
    return m_playbackRetryTimer->isActive();
}

bool AudioEngine::captureRetryPending() const
{
    return m_captureRetryTimer->isActive();
}

bool AudioEngine::openPlayback()
{
    if (m_playbackOpen)
        return true;
    m_playbackWanted = true;
    const bool opened = openPlaybackOn(m_outputDevice, !m_playbackFailing);
    settleAttempt(PcmStream::Playback, opened);
    return opened;
}

bool AudioEngine::openCapture()
{
    if (m_captureOpen)
        return true;
    m_captureWanted = true;
    const bool opened = openCaptureOn(m_inputDevice, !m_captureFailing);
    settleAttempt(PcmStream::Capture, opened);
    return opened;
}

void AudioEngine::settleAttempt(PcmStream stream, bool opened)
{
    const bool playback = stream == PcmStream::Playback;
    bool &failing = playback ? m_playbackFailing : m_captureFailing;
    QTimer *const timer = playback ? m_playbackRetryTimer : m_captureRetryTimer;
    if (opened) {
        timer->stop();
        if (failing)
            qInfo() << "[Audio]" << (playback ? "Playback" : "Capture")
                    << "device open:" << effectiveDeviceName(playback ? m_outputDevice : m_inputDevice);
        failing = false;
        return;
    }
    failing = true;
    if ((playback ? m_playbackWanted : m_captureWanted) && !timer->isActive())
        timer->start(playback ? m_timing.playbackRetryMs : m_timing.captureRetryMs);
}

QStringList AudioEngine::retryNames(const QString &current) const
{
    QStringList names{current};
    for (const QString &name : m_fallbackDevices) {
        if (!names.contains(name))
            names << name;
    }
    return names;
}

// The card is found by capture, as start-up's probe does: playback tries
// its own name, and follows capture onto a card that appeared.
void AudioEngine::retryDevice(PcmStream stream)
{
    if (stream == PcmStream::Playback) {
        if (m_playbackOpen || !m_playbackWanted) {
            m_playbackRetryTimer->stop();
            return;
        }
        settleAttempt(stream, openPlaybackOn(m_outputDevice, false));
        return;
    }
    if (m_captureOpen || !m_captureWanted) {
        m_captureRetryTimer->stop();
        return;
    }
    bool opened = false;
    for (const QString &name : retryNames(m_inputDevice)) {
        if (openCaptureOn(name, false)) {
            m_inputDevice = name;
            opened = true;
            break;
        }
    }
    settleAttempt(stream, opened);
    if (opened && !m_playbackOpen && m_playbackWanted && m_outputDevice != m_inputDevice) {
        m_outputDevice = m_inputDevice;
        retryDevice(PcmStream::Playback);
    }
}

bool AudioEngine::openPlaybackOn(const QString &name, bool report)
{
    std::unique_ptr<PcmHandle> handle;
    int rc = openDevice(m_backend, name, PcmStream::Playback, handle, report);
    if (rc < 0) {
        if (report)
            qWarning() << "[Audio] Playback open:" << m_backend.errorText(rc);
        return false;
    }
    // The device runs at 48000 Hz whatever the codec rate; the downlink is
    // converted to what it accepts. The card holds only a few short periods:
    // the software buffer in front of it absorbs the network's jitter, and
    // the card takes a period whenever it has room for one.
    HwRequest request;
    request.channels = 1;
    request.rate = 48000;
    request.bufferMs = unsigned(kCardPeriods * kCardPeriodMs);
    request.periodMs = unsigned(kCardPeriodMs);
    HwResult accepted;
    rc = handle->setHwParams(request, accepted);
    if (rc < 0) {
        if (report)
            qWarning() << "[Audio] Playback hw_params:" << m_backend.errorText(rc);
        return false;
    }
    m_outputChannels = int(accepted.channels);
    m_outputRate = int(accepted.rate);
    m_periodFrames = std::max<unsigned long>(accepted.periodFrames, 1);
    m_playbackBufferFrames = long(std::max<unsigned long>(accepted.bufferFrames, m_periodFrames));
    // The card starts once its buffer is full, at the start of an over.
    rc = handle->setSwParams(accepted.bufferFrames, m_periodFrames, accepted.bufferFrames);
    if (rc < 0)
        qWarning() << "[Audio] Playback sw_params:" << m_backend.errorText(rc);
    handle->setNonBlocking(true);
    handle->prepare();

    m_playbackHandle = std::move(handle);
    m_playbackFds = m_playbackHandle->pollDescriptors();
    for (const PcmPollFd &fd : m_playbackFds) {
        auto notifier = std::make_unique<QSocketNotifier>(qintptr(fd.fd), fd.write ? QSocketNotifier::Write
                                                                                   : QSocketNotifier::Read);
        notifier->setEnabled(false);
        const size_t index = size_t(&fd - m_playbackFds.data());
        connect(notifier.get(), &QSocketNotifier::activated, this, [this, index] {
            if (index >= m_playbackFds.size() || !m_playbackHandle)
                return;
            for (PcmPollFd &f : m_playbackFds)
                f.revents = 0;
            PcmPollFd &f = m_playbackFds[index];
            f.revents = f.write ? POLLOUT : POLLIN;
            if (m_playbackHandle->pollReady(m_playbackFds))
                servePlayback();
        });
        m_playbackNotifiers.push_back(std::move(notifier));
    }
    m_outputFrameBytes = frameBytesFor(m_outputRate, frameDurationInUseMs());
    m_outputTimer->setInterval(outputTickInterval());
    m_playbackOpen = true;
    m_primed = false;
    m_playoutRunning = false;
    m_playbackSeen.start();
    startDeviceWatch();
    m_outputTimer->start();
    updateOutputTick();
    return true;
}

void AudioEngine::closePlayback()
{
    m_playbackWanted = false;
    m_playbackFailing = false;
    m_playbackRetryTimer->stop();
    if (!m_playbackOpen)
        return;
    m_playbackOpen = false;
    m_outputTimer->stop();
    m_primed = false;
    m_playbackNotifiers.clear();
    m_playbackFds.clear();
    if (m_playbackHandle) {
        // A running card holds a few periods at most, played out before the
        // close, but never waited for beyond a short bound: a card that
        // stopped taking audio (a sound server that hangs, a card going
        // away) would hold the event loop, and the transmitter keyed, for
        // good. A stopped card holds nothing.
        if (m_playoutRunning) {
            // No drain: a card's drain waits for as long as the card takes.
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < kCloseDrainLimitMs) {
                const long room = m_playbackHandle->avail();
                if (room < 0 || room >= m_playbackBufferFrames)
                    break;
                QThread::msleep(5);
            }
        }
        m_playbackHandle->drop();
        m_playbackHandle.reset();
    }
    m_playoutRunning = false;
    m_outputBuffer.clear();
    m_toneQueue.clear();
    m_reader.reset();
    m_resampler.reset();
}

void AudioEngine::armPlaybackRetry()
{
    QTimer::singleShot(m_timing.playbackRetryMs, this, [this] {
        if (m_playbackOpen)
            return;
        qInfo() << "[Audio] Retrying playback open...";
        openPlayback();
    });
}

bool AudioEngine::recreateCodec(int rate)
{
    m_encoder = createEncoder(rate, m_channels, m_bitrate, m_complexity);
    m_defaultDecoder = createDecoder(rate, m_channels);
    destroyDecoders();
    return m_encoder != nullptr;
}

void AudioEngine::destroyDecoders()
{
    m_decoders.clear();
    m_decoderFailures.clear();
}

bool AudioEngine::openCaptureOn(const QString &name, bool report)
{
    std::unique_ptr<PcmHandle> handle;
    int rc = openDevice(m_backend, name, PcmStream::Capture, handle, report);
    if (rc < 0) {
        if (report)
            qWarning() << "[Audio] Capture open:" << m_backend.errorText(rc);
        return false;
    }
    HwRequest request;
    request.channels = 1;
    request.rate = unsigned(codecCaptureRate(m_sampleRate));
    request.bufferMs = captureBufferMs(frameDurationInUseMs());
    request.periodMs = unsigned(kCardPeriodMs);
    HwResult accepted;
    if (handle->setHwParams(request, accepted) < 0)
        return false;
    // Woken when a whole frame is there; the stop threshold is the buffer,
    // so an overrun stops the device until the next read recovers it.
    handle->setSwParams(1, std::max<unsigned long>(1, samplesPerFrame(accepted.rate, frameDurationInUseMs())),
                        accepted.bufferFrames);
    m_captureBufferFrames = accepted.bufferFrames;
    m_captureWakeFrames = 1;
    if (handle->prepare() < 0 || handle->start() < 0)
        return false;
    m_captureChannels = int(accepted.channels);
    const int rate = int(accepted.rate);
    if (rate != m_sampleRate) {
        // The encoder follows the device; the room's rate does not change.
        m_sampleRate = rate;
        m_encoder = createEncoder(rate, m_channels, m_bitrate, m_complexity);
        if (!m_encoder)
            return false;
        m_defaultDecoder = createDecoder(rate, m_channels);
        destroyDecoders();
    }
    m_frameSamples = samplesPerFrame(m_sampleRate, frameDurationInUseMs());

    m_captureHandle = std::move(handle);
    m_captureOpen = true;
    // The device wakes the loop when a frame is there; one without poll
    // descriptors is polled by the timer.
    m_captureFds = m_captureHandle->pollDescriptors();
    for (size_t index = 0; index < m_captureFds.size(); ++index) {
        const PcmPollFd &fd = m_captureFds[index];
        auto notifier = std::make_unique<QSocketNotifier>(qintptr(fd.fd), fd.read ? QSocketNotifier::Read
                                                                                  : QSocketNotifier::Write);
        notifier->setEnabled(!micMuted);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this, index] {
            if (index >= m_captureFds.size() || !m_captureHandle)
                return;
            for (PcmPollFd &f : m_captureFds)
                f.revents = 0;
            PcmPollFd &f = m_captureFds[index];
            f.revents = f.read ? POLLIN : POLLOUT;
            if (m_captureHandle->pollReady(m_captureFds))
                readWaitingFrames();
        });
        m_captureNotifiers.push_back(std::move(notifier));
    }
    m_captureClock.start();
    m_capturedSamples = 0;
    m_captureSeen.start();
    startDeviceWatch();
    updateCaptureWake();
    if (!m_captureFds.empty())
        return true;
    m_captureTimer = new QTimer(this);
    m_captureTimer->setObjectName(QStringLiteral("captureTimer"));
    m_captureTimer->setInterval(m_timing.capturePollMs);
    connect(m_captureTimer, &QTimer::timeout, this, &AudioEngine::onInputReadyRead);
    m_captureTimer->start();
    return true;
}

// What a wake-up found, and a few frames more at most after a stall.
void AudioEngine::readWaitingFrames()
{
    const int most = m_captureWakeFrames + 3;
    for (int i = 0; i < most && m_captureHandle; ++i) {
        if (captureAheadOfClock())
            return;
        const long available = m_captureHandle->avail();
        onInputReadyRead();
        m_capturedSamples += m_frameSamples;
        if (available >= 0 && available < 2 * long(m_frameSamples))
            break;
    }
}

// A device without a clock (ALSA's null and file plugins) always has a
// frame: it is read no faster than the system clock allows, and waits a
// frame duration when it would run ahead.
bool AudioEngine::captureAheadOfClock()
{
    if (!m_timing.throttleToClock)
        return false;
    const double allowed = 2.0 * m_frameSamples + 1.05 * m_captureClock.elapsed() * m_sampleRate / 1000.0;
    if (double(m_capturedSamples + m_frameSamples) <= allowed)
        return false;
    for (auto &notifier : m_captureNotifiers)
        notifier->setEnabled(false);
    QTimer::singleShot(frameDurationInUseMs(), this, [this] {
        for (auto &notifier : m_captureNotifiers)
            notifier->setEnabled(!micMuted);
    });
    return true;
}

void AudioEngine::closeCapture()
{
    m_captureWanted = false;
    m_captureFailing = false;
    m_captureRetryTimer->stop();
    if (!m_captureOpen)
        return;
    m_captureOpen = false;
    if (m_captureTimer) {
        m_captureTimer->stop();
        m_captureTimer->deleteLater();
        m_captureTimer = nullptr;
    }
    m_captureNotifiers.clear();
    m_captureFds.clear();
    m_captureHandle.reset();
    m_captureWakeFrames = 1;
}

void AudioEngine::applyAudioQuality(int sampleRate, int bitrate, int complexity, int frameDurationMs)
{
    qInfo() << "[Audio] Quality change → SR:" << sampleRate << "BR:" << bitrate << "fd:" << frameDurationMs
            << "ms";
    const bool capture = m_captureOpen;
    const bool playback = m_playbackOpen;
    // Playback first, as the stall watch does (JACK's client library).
    if (playback)
        closePlayback();
    if (capture)
        closeCapture();

    m_sampleRate = m_serverSampleRate = sampleRate;
    m_complexity = complexity;
    m_frameDurationMs = frameDurationMs;
    m_bitrate = bitrate;
    m_frameSamples = samplesPerFrame(sampleRate, frameDurationMs);
    m_outputFrameBytes = frameBytesFor(m_outputRate, frameDurationMs);

    // A rate the codec refuses leaves no encoder until a capture open
    // recreates one; nothing is encoded meanwhile.
    recreateCodec(sampleRate);
    m_outputBuffer.clear();
    m_primed = false;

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
    m_frameSamples = samplesPerFrame(m_sampleRate, m_frameDurationMs);
    m_outputFrameBytes = frameBytesFor(m_outputRate, m_frameDurationMs);
}

void AudioEngine::shutdown()
{
    closePlayback();
    closeCapture();
    m_encoder.reset();
    m_defaultDecoder.reset();
    destroyDecoders();
}

void AudioEngine::setMicMuted(bool muted)
{
    micMuted = muted;
    // A muted device is not read: its descriptors would wake the loop for
    // ever. After unmuting, the first wake-up recovers the overrun.
    for (auto &notifier : m_captureNotifiers)
        notifier->setEnabled(!muted);
    if (!muted && m_captureOpen)
        m_captureSeen.restart();
}

void AudioEngine::setSpeakerMuted(bool muted)
{
    speakerMuted = muted;
}

void AudioEngine::setTxTone(float bass, float mid, float treble)
{
    m_txTone = designTone(float(m_sampleRate), bass, mid, treble);
    qInfo() << "[Audio] TX Tone Bass:" << m_txTone.bassDb << "Mid:" << m_txTone.midDb
            << "Treble:" << m_txTone.trebleDb;
}

void AudioEngine::setRxTone(float bass, float mid, float treble)
{
    m_rxTone = designTone(float(m_outputRate), bass, mid, treble);
    qInfo() << "[Audio] RX Tone Bass:" << m_rxTone.bassDb << "Mid:" << m_rxTone.midDb
            << "Treble:" << m_rxTone.trebleDb;
}

void AudioEngine::setRoomKey(const QByteArray &keyBytes)
{
    m_roomKeySet = !keyBytes.trimmed().isEmpty();
    const QByteArray key = decodeRoomKey(keyBytes);
    if (key.size() != kRoomKeySize) {
        m_keyValid = false;
        return;
    }
    m_key = key;
    m_keyValid = true;
    ensureCrypto();
}

void AudioEngine::ensureCrypto()
{
    if (!m_cryptoLoaded)
        m_cryptoLoaded = CryptoLibrary::instance().load();
}

QByteArray AudioEngine::sealFrame(const QByteArray &frame)
{
    if (!canSendVoice())
        return {};
    if (!m_cryptoLoaded || m_key.isEmpty())
        return frame;
    return ::sealFrame(m_key, frame);
}

QByteArray AudioEngine::openFrame(const QByteArray &payload)
{
    if (!m_cryptoLoaded || m_key.size() != kRoomKeySize)
        return payload;
    QByteArray plain;
    if (!::openFrame(m_key, payload, plain))
        return {};
    return plain;
}

bool canOpenCapture(PcmBackend &backend, const QString &name)
{
    std::unique_ptr<PcmHandle> handle;
    return openDevice(backend, name, PcmStream::Capture, handle) >= 0;
}

bool canOpenCapture(const QString &name)
{
    return canOpenCapture(alsaBackend(), name);
}
