#include "audio/playoutpath.h"

#include "audio/buffer.h"
#include "audio/gain.h"
#include "audio/quality.h"

#include <QDebug>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kRePrimeEvery = 200;
constexpr int kGiveUpAfter = 100;
// Periods written in one call at most: a card that always reports room
// must not hold the loop.
constexpr int kMaxPeriodsPerServe = 16;
// How much faster than the system clock a card may run before the playout
// takes it for one without a clock.
constexpr double kClockSlack = 1.05;

} // namespace

PlayoutPath::PlayoutPath(const PcmBackend &backend, const CodecParams &codec, const EngineTiming &timing,
                         Controls controls)
    : m_backend(backend), m_codec(codec), m_timing(timing), m_controls(controls),
      m_queue(codec, {controls.speakerGain, controls.agcEnabled, controls.agcGain})
{
    m_outputTimer = new QTimer(this);
    m_outputTimer->setObjectName(QStringLiteral("outputTimer"));
    m_outputTimer->setInterval(20);
    connect(m_outputTimer, &QTimer::timeout, this, &PlayoutPath::onOutputBufferTimer);
}

PlayoutPath::~PlayoutPath() = default;

int PlayoutPath::tickInterval() const
{
    return m_timing.outputTickMs >= 0 ? m_timing.outputTickMs : m_codec.frameMsInUse();
}

void PlayoutPath::applyTiming()
{
    if (m_open)
        m_outputTimer->setInterval(tickInterval());
}

void PlayoutPath::resetOutputRate(int rate)
{
    m_outputRate = rate;
    m_queue.setOutputRate(rate);
}

void PlayoutPath::resizeFrames()
{
    m_frameBytes = frameBytesFor(m_outputRate, m_codec.frameDurationMs);
}

bool PlayoutPath::attach(std::unique_ptr<PcmHandle> handle, bool report)
{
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
    int rc = handle->setHwParams(request, accepted);
    if (rc < 0) {
        if (report)
            qWarning() << "[Audio] Playback hw_params:" << m_backend.errorText(rc);
        return false;
    }
    m_outputChannels = int(accepted.channels);
    resetOutputRate(int(accepted.rate));
    m_periodFrames = std::max<unsigned long>(accepted.periodFrames, 1);
    m_bufferFrames = long(std::max<unsigned long>(accepted.bufferFrames, m_periodFrames));
    // The card starts once its buffer is full, at the start of an over.
    rc = handle->setSwParams(accepted.bufferFrames, m_periodFrames, accepted.bufferFrames);
    if (rc < 0)
        qWarning() << "[Audio] Playback sw_params:" << m_backend.errorText(rc);
    handle->setNonBlocking(true);
    handle->prepare();

    m_handle = std::move(handle);
    m_wakeups.watch(*m_handle, PcmStream::Playback, false, this, [this] { servePlayback(); });
    m_frameBytes = frameBytesFor(m_outputRate, m_codec.frameMsInUse());
    m_outputTimer->setInterval(tickInterval());
    m_open = true;
    m_queue.unprime();
    m_running = false;
    m_outputTimer->start();
    updateOutputTick();
    return true;
}

void PlayoutPath::detach(bool gone)
{
    if (gone)
        m_running = false;
    m_open = false;
    m_outputTimer->stop();
    m_queue.unprime();
    m_wakeups.clear();
    if (m_handle) {
        // A running card holds a few periods at most, played out before the
        // close, but never waited for beyond a short bound: a card that
        // stopped taking audio (a sound server that hangs, a card going
        // away) would hold the event loop, and the transmitter keyed, for
        // good. A stopped card holds nothing.
        if (m_running) {
            // No drain: a card's drain waits for as long as the card takes.
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < kCloseDrainLimitMs) {
                const long room = m_handle->avail();
                if (room < 0 || room >= m_bufferFrames)
                    break;
                QThread::msleep(5);
            }
        }
        m_handle->drop();
        m_handle.reset();
    }
    m_running = false;
    m_queue.flush();
    m_toneQueue.clear();
    m_queue.resetReader();
}

bool PlayoutPath::expectsLife() const
{
    return m_open && !m_wakeups.isEmpty() && m_running && !m_throttled;
}

void PlayoutPath::receive(uint userId, const QByteArray &opus)
{
    const int level = m_queue.push(userId, opus);
    if (level < 0)
        return;
    m_controls.outputLevel = level;
    notePeak(m_queue.lastPeak(), m_controls.outputPeak, m_controls.outputClips);
    updateOutputTick();
    // A running card asks for its periods; a stopped one starts once primed.
    if (!m_running)
        servePlayback();
}

void PlayoutPath::queueTone(const QByteArray &pcm, int ch)
{
    if (!m_handle || ch < 1)
        return;
    QByteArray mono;
    if (ch == 1) {
        mono = pcm;
    } else if (ch == 2) {
        mono = downmixStereo(pcm);
    } else {
        const int frames = pcm.size() / (ch * 2);
        mono.resize(frames * 2);
        for (int i = 0; i < frames; ++i)
            std::memcpy(mono.data() + 2 * i, pcm.constData() + i * ch * 2, 2);
    }
    mono.truncate(mono.size() & ~1);
    m_toneQueue.append(mono);
    servePlayback();
}

void PlayoutPath::clearBuffers()
{
    m_queue.flush();
    m_underrunCount = 0;
}

void PlayoutPath::resetDecoders()
{
    m_queue.destroyDecoders();
    m_queue.dropAudio();
}

void PlayoutPath::onOutputBufferTimer()
{
    m_controls.outputLevel = std::max(m_controls.outputLevel - 5, 0);
    m_controls.inputLevel = std::max(m_controls.inputLevel - 5, 0);
    m_controls.outputPeak = std::max(m_controls.outputPeak - 5, 0);
    m_controls.inputPeak = std::max(m_controls.inputPeak - 5, 0);
    // Cards with poll descriptors ask for their periods themselves; this
    // tick paces the others and catches a wake-up that never came.
    if (m_throttled) {
        m_throttled = false;
        m_wakeups.setEnabled(m_running);
    }
    servePlayback();
    updateOutputTick();
}

bool PlayoutPath::isTicking() const
{
    return m_outputTimer->isActive();
}

// The tick runs while it has work: meters to let fall, a playout to pace or
// watch over, a card without descriptors to feed. An idle gateway on a card
// with descriptors sleeps between overs.
void PlayoutPath::updateOutputTick()
{
    const bool needed = m_open && (m_running || m_controls.outputLevel > 0 || m_controls.inputLevel > 0 ||
                                   m_wakeups.isEmpty() || !m_toneQueue.isEmpty());
    if (needed && !m_outputTimer->isActive())
        m_outputTimer->start();
    else if (!needed && m_outputTimer->isActive())
        m_outputTimer->stop();
}

void PlayoutPath::startPlayout()
{
    m_running = true;
    lifeSeen();
    updateOutputTick();
    m_playoutClock.start();
    m_playoutFrames = 0;
    m_throttled = false;
    m_queue.startReading();
    m_wakeups.setEnabled(true);
}

// Between overs the card is stopped; the next over primes the buffer and
// fills the card again.
void PlayoutPath::stopPlayout()
{
    m_running = false;
    m_wakeups.setEnabled(false);
    m_queue.flush();
    if (m_handle) {
        m_handle->drop();
        m_handle->prepare();
    }
}

void PlayoutPath::servePlayback()
{
    if (!m_open || !m_handle || m_controls.speakerMuted) {
        if (m_running && m_handle)
            stopPlayout();
        return;
    }
    if (m_frameBytes < 1)
        m_frameBytes = frameBytesFor(m_outputRate, m_codec.frameMsInUse());
    const int frameBytes = m_frameBytes;
    if (frameBytes < 1)
        return;
    m_queue.primeWhenFull(frameBytes);
    if (!m_running) {
        if (!m_queue.isPrimed() && m_toneQueue.isEmpty())
            return;
        startPlayout();
    }

    const int samples = int(m_periodFrames);
    for (int i = 0; i < kMaxPeriodsPerServe && m_handle; ++i) {
        const long room = m_handle->avail();
        if (room < 0) {
            // The card ran dry (or was suspended): start it over, and fill
            // it on its next wake-up. The loop was held up, most likely:
            // the talker's frames that waited meanwhile are read first, so
            // the card is filled with them rather than with concealment or
            // silence and a new priming.
            m_handle->recover(int(room));
            return;
        }
        if (room < samples)
            return;
        const double allowed = double(m_periodFrames) * kCardPeriods +
                               kClockSlack * m_playoutClock.elapsed() * m_outputRate / 1000.0;
        if (m_timing.throttleToClock && double(m_playoutFrames + samples) > allowed) {
            m_throttled = true;
            m_wakeups.setEnabled(false);
            return;
        }
        QByteArray period(samples * 2, Qt::Uninitialized);
        playPeriod(period);
        if (!m_running)
            return;

        // One frame per mono sample, on every channel the device took.
        QByteArray frames = period;
        if (m_outputChannels == 2)
            frames = duplicateToStereo(period);
        else if (m_outputChannels > 2)
            frames = widenChannels(period, 1, m_outputChannels);
        const long rc = m_handle->writeFrames(frames.constData(), unsigned(samples));
        // Failures are counted while they follow one another; a write that
        // succeeds ends the run.
        if (rc >= 0) {
            lifeSeen();
            m_underrunCount = 0;
            m_playoutFrames += rc;
            continue;
        }
        if (rc == -EAGAIN)
            return;
        const int recovered = m_handle->recover(int(rc));
        ++m_underrunCount;
        if (m_underrunCount % kRePrimeEvery == 0) {
            m_queue.unprime();
            qDebug() << "[Audio] Re-priming after" << m_underrunCount << "underruns";
        }
        if (recovered < 0 && m_underrunCount > kGiveUpAfter)
            giveUp();
        return;
    }
}

// One period for the card: the room's audio, silence where there is none,
// and the queued tones mixed over it. Further sources mix in here too.
void PlayoutPath::playPeriod(QByteArray &period)
{
    auto *out = reinterpret_cast<qint16 *>(period.data());
    const int n = period.size() / 2;
    const int done = m_queue.read(out, n);
    std::fill(out + done, out + n, qint16(0));
    const int toned = mixTone(out, n, m_toneQueue);
    if (done == 0 && toned == 0 && m_queue.idle())
        stopPlayout();
}

void PlayoutPath::giveUp()
{
    qWarning() << "[Audio] Persistent write failure — stopping playback, will retry in 3s";
    m_outputTimer->stop();
    m_open = false;
    m_wakeups.clear();
    m_running = false;
    m_handle.reset();
    m_underrunCount = 0;
    m_queue.unprime();
    emit gaveUp();
}
