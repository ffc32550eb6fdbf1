#include "audio/engine.h"

#include "audio/agc.h"
#include "audio/buffer.h"
#include "audio/gain.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

constexpr int kMinPayloadBytes = 10;
constexpr int kPrimingFrames = 5;
constexpr int kMaxBufferedFrames = 10;
constexpr int kRePrimeEvery = 200;
constexpr int kGiveUpAfter = 100;
constexpr int kLoggedDecodeErrors = 5;
// A talker whose frames came within this time is still talking: a dry
// buffer is a loss or a late frame, filled with his decoder's concealment.
constexpr qint64 kTalkingMs = 100;
constexpr int kMaxConcealedFrames = 3;
// With nothing to play for this long the over is over and the card stops.
constexpr qint64 kIdleAfterMs = 500;
// Periods written in one call at most: a card that always reports room
// must not hold the loop.
constexpr int kMaxPeriodsPerServe = 16;
// How much faster than the system clock a card may run before the playout
// takes it for one without a clock.
constexpr double kClockSlack = 1.05;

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
    concealMissingFrames(userId, decoder);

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
    shapeDownlink(pcm);
    if (pcm.isEmpty())
        return;
    outputLevel = measureLevel(pcm);
    notePeak(measurePeak(pcm), outputPeak, outputClips);
    updateOutputTick();

    m_outputBuffer.append(pcm);
    trimToFrames(m_outputBuffer, frameBytesFor(m_outputRate, frameDurationInUseMs()), kMaxBufferedFrames);
    m_concealed = 0;
    // A running card asks for its periods; a stopped one starts once primed.
    if (!m_playoutRunning)
        servePlayback();
}

// Rate conversion, speaker gain, AGC and the downlink tone, for decoded and
// concealed frames alike.
void AudioEngine::shapeDownlink(QByteArray &pcm)
{
    pcm = m_resampler.process(pcm, m_serverSampleRate, m_outputRate);
    if (pcm.isEmpty())
        return;
    applySpeakerGain(pcm, speakerGain);
    if (agcEnabled)
        applyAgc(pcm, agcGain);
    m_rxTone.process(pcm);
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
    outputPeak = std::max(outputPeak - 5, 0);
    inputPeak = std::max(inputPeak - 5, 0);
    // Cards with poll descriptors ask for their periods themselves; this
    // tick paces the others and catches a wake-up that never came.
    if (m_throttled) {
        m_throttled = false;
        watchPlayback(m_playoutRunning);
    }
    servePlayback();
    updateOutputTick();
}

// The tick runs while it has work: meters to let fall, a playout to pace or
// watch over, a card without descriptors to feed. An idle gateway on a card
// with descriptors sleeps between overs.
void AudioEngine::updateOutputTick()
{
    const bool needed = m_playbackOpen && (m_playoutRunning || outputLevel > 0 || inputLevel > 0 ||
                                           m_playbackFds.empty() || !m_toneQueue.isEmpty());
    if (needed && !m_outputTimer->isActive())
        m_outputTimer->start();
    else if (!needed && m_outputTimer->isActive())
        m_outputTimer->stop();
}

void AudioEngine::watchPlayback(bool on)
{
    for (auto &notifier : m_playbackNotifiers)
        notifier->setEnabled(on);
}

void AudioEngine::startPlayout()
{
    m_playoutRunning = true;
    m_playbackSeen.restart();
    updateOutputTick();
    m_playoutClock.start();
    m_playoutFrames = 0;
    m_throttled = false;
    m_reader.reset();
    m_drift.reset();
    watchPlayback(true);
}

// Between overs the card is stopped, so that silence costs no wake-ups; the
// next over primes the buffer and fills the card again.
void AudioEngine::stopPlayout()
{
    m_playoutRunning = false;
    m_primed = false;
    watchPlayback(false);
    m_outputBuffer.clear();
    m_resampler.reset();
    if (m_playbackHandle) {
        m_playbackHandle->drop();
        m_playbackHandle->prepare();
    }
}

void AudioEngine::servePlayback()
{
    if (!m_playbackOpen || !m_playbackHandle || speakerMuted) {
        if (m_playoutRunning && m_playbackHandle)
            stopPlayout();
        return;
    }
    if (m_outputFrameBytes < 1)
        m_outputFrameBytes = frameBytesFor(m_outputRate, frameDurationInUseMs());
    const int frameBytes = m_outputFrameBytes;
    if (frameBytes < 1)
        return;
    if (!m_primed && m_outputBuffer.size() >= kPrimingFrames * frameBytes) {
        m_primed = true;
        m_drift.reset();
        const QString ratio = QString::number(double(m_outputRate) / std::max(m_serverSampleRate, 1), 'f', 2);
        qInfo() << "[Audio] SW buffer primed"
                << "| serverSR:" << m_serverSampleRate << "| outputRate:" << m_outputRate
                << "| ratio:" << ratio << "| bufSize:" << m_outputBuffer.size() << "bytes";
    }
    if (!m_playoutRunning) {
        if (!m_primed && m_toneQueue.isEmpty())
            return;
        startPlayout();
    }

    const int samples = int(m_periodFrames);
    for (int i = 0; i < kMaxPeriodsPerServe && m_playbackHandle; ++i) {
        const long room = m_playbackHandle->avail();
        if (room < 0) {
            // The card ran dry (or was suspended): start it over, and fill
            // it on its next wake-up. The loop was held up, most likely:
            // the talker's frames that waited meanwhile are read first, so
            // the card is filled with them rather than with concealment or
            // silence and a new priming.
            m_playbackHandle->recover(int(room));
            return;
        }
        if (room < samples)
            return;
        const double allowed = double(m_periodFrames) * AudioEngine::kCardPeriods +
                               kClockSlack * m_playoutClock.elapsed() * m_outputRate / 1000.0;
        if (m_timing.throttleToClock && double(m_playoutFrames + samples) > allowed) {
            m_throttled = true;
            watchPlayback(false);
            return;
        }
        QByteArray period(samples * 2, Qt::Uninitialized);
        playPeriod(period);
        if (!m_playoutRunning)
            return;

        // One frame per mono sample, on every channel the device took.
        QByteArray frames = period;
        if (m_outputChannels == 2)
            frames = duplicateToStereo(period);
        else if (m_outputChannels > 2)
            frames = widenChannels(period, 1, m_outputChannels);
        const long rc = m_playbackHandle->writeFrames(frames.constData(), unsigned(samples));
        // Failures are counted while they follow one another; a write that
        // succeeds ends the run.
        if (rc >= 0) {
            m_playbackSeen.restart();
            m_underrunCount = 0;
            m_playoutFrames += rc;
            continue;
        }
        if (rc == -EAGAIN)
            return;
        const int recovered = m_playbackHandle->recover(int(rc));
        ++m_underrunCount;
        if (m_underrunCount % kRePrimeEvery == 0) {
            m_primed = false;
            qDebug() << "[Audio] Re-priming after" << m_underrunCount << "underruns";
        }
        if (recovered < 0 && m_underrunCount > kGiveUpAfter)
            giveUpPlayback();
        return;
    }
}

// One period for the card: the buffer's audio at the speed that keeps its
// fill, concealment where a talker's frame is missing, silence otherwise,
// and the warning tone mixed over it.
void AudioEngine::playPeriod(QByteArray &period)
{
    auto *out = reinterpret_cast<qint16 *>(period.data());
    const int n = period.size() / 2;
    int done = 0;
    if (m_primed) {
        const double periodMs = 1000.0 * n / std::max(m_outputRate, 1);
        m_drift.observe(1000.0 * (m_outputBuffer.size() / 2) / std::max(m_outputRate, 1), periodMs);
        done = m_reader.read(m_outputBuffer, out, n, m_drift.speed());
        while (done < n && concealLoss())
            done += m_reader.read(m_outputBuffer, out + done, n - done, m_drift.speed());
        if (done < n) {
            // Dry beyond what concealment covers: wait for the buffer to
            // fill again before playing on, so the latency stays put.
            m_primed = false;
        }
    }
    std::fill(out + done, out + n, qint16(0));
    const int toned = mixTone(out, n, m_toneQueue);
    if (done == 0 && toned == 0 && m_clock() - m_lastFrameMs >= kIdleAfterMs && m_outputBuffer.isEmpty())
        stopPlayout();
}

// On a steady path a talker's frames come one frame duration apart, and a
// longer pause is a loss: his decoder fills in for the missing frames right
// where they belong, so the next real frame continues from its state and the
// over keeps its timing. On a path with jitter a pause says nothing, and a
// loss is left to the dry buffer's concealment and the drift control.
void AudioEngine::concealMissingFrames(uint userId, OpusDecoder *decoder)
{
    const qint64 now = m_clock();
    const qint64 gap = now - m_lastFrameMs;
    const bool sameOver = userId == m_lastTalker && m_lastFrameMs > 0 && gap < TotTracker::kOverGapMs;
    m_lastTalker = userId;
    m_lastFrameMs = now;
    if (!sameOver) {
        // A new over has to show a steady path before its pauses count as losses.
        m_arrivalJitterMs = frameDurationInUseMs();
        return;
    }
    const int missing = int(std::lround(double(gap) / frameDurationInUseMs())) - 1;
    if (missing >= 1 && m_arrivalJitterMs < frameDurationInUseMs() / 4.0) {
        for (int i = 0; i < std::min(missing, kMaxConcealedFrames); ++i)
            concealFrame(decoder);
    }
    m_arrivalJitterMs += (std::abs(double(gap - frameDurationInUseMs())) - m_arrivalJitterMs) / 16.0;
}

// A dry buffer while the talker's frames keep coming: his decoder fills in.
bool AudioEngine::concealLoss()
{
    if (m_concealed >= kMaxConcealedFrames || m_clock() - m_lastFrameMs >= kTalkingMs)
        return false;
    OpusDecoder *decoder = m_decoders.find(m_lastTalker);
    if (!decoder)
        return false;
    ++m_concealed;
    return concealFrame(decoder);
}

bool AudioEngine::concealFrame(OpusDecoder *decoder)
{
    const int n = samplesPerFrame(m_serverSampleRate, frameDurationInUseMs());
    QByteArray pcm(n * 2, Qt::Uninitialized);
    const int rc = opus_decode(decoder, nullptr, 0, reinterpret_cast<opus_int16 *>(pcm.data()), n, 0);
    if (rc <= 0)
        return false;
    pcm.truncate(rc * 2);
    shapeDownlink(pcm);
    m_outputBuffer.append(pcm);
    return !pcm.isEmpty();
}

void AudioEngine::giveUpPlayback()
{
    qWarning() << "[Audio] Persistent write failure — stopping playback, will retry in 3s";
    m_outputTimer->stop();
    m_playbackOpen = false;
    m_playbackNotifiers.clear();
    m_playbackFds.clear();
    m_playoutRunning = false;
    m_playbackHandle.reset();
    m_underrunCount = 0;
    m_primed = false;
    armPlaybackRetry();
}

void AudioEngine::clearBuffers()
{
    m_outputBuffer.clear();
    m_resampler.reset();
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
