#include "audio/receivequeue.h"

#include "audio/agc.h"
#include "audio/buffer.h"
#include "audio/gain.h"
#include "audio/tot.h"
#include "metrics/events.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxBufferedFrames = 10;
// The buffer's target stays between these; above the lower bound the
// talker's jitter sets it.
constexpr double kMinTargetMs = 20.0;
constexpr double kMaxTargetMs = 160.0;
// Concealment is cross-faded into the next real frame over this much.
constexpr int kCrossFadeMs = 5;
// A concealed frame is held at the talker's level, a little less for each
// further one in a row.
constexpr double kHoldPerFrame[] = {1.0, 0.7, 0.5};
constexpr int kLoggedDecodeErrors = 5;
// A talker whose frames came within this time is still talking: a dry
// buffer is a loss or a late frame, filled with his decoder's concealment.
constexpr qint64 kTalkingMs = 100;
constexpr int kMaxConcealedFrames = 3;
// With nothing to play for this long the over is over and the card stops.
constexpr qint64 kIdleAfterMs = 500;

// Decode errors are counted over the life of the process, up to the last
// one logged: a stream of bad frames would otherwise overflow the count.
int decodeErrorCount = 0;

} // namespace

ReceiveQueue::ReceiveQueue(const CodecParams &codec, Shaping shaping) : m_codec(codec), m_shaping(shaping) {}

OpusDecoder *ReceiveQueue::decoderFor(uint userId)
{
    if (OpusDecoder *decoder = m_decoders.find(userId))
        return decoder;
    DecoderPtr decoder = createDecoder(m_codec.serverSampleRate, m_codec.channels);
    if (!decoder) {
        // Every frame of the talker tries again; one line says it.
        if (!m_decoderFailures.contains(userId)) {
            m_decoderFailures.insert(userId);
            qWarning() << "[Audio] Decoder create failed userId" << userId << "SR"
                       << m_codec.serverSampleRate;
        }
        return nullptr;
    }
    OpusDecoder *created = m_decoders.insert(userId, std::move(decoder));
    qInfo() << "[Audio] Decoder created userId:" << userId << "SR:" << m_codec.serverSampleRate
            << "| total:" << m_decoders.size();
    return created;
}

void ReceiveQueue::destroyDecoders()
{
    m_decoders.clear();
    m_decoderFailures.clear();
}

int ReceiveQueue::push(uint userId, const QByteArray &opus)
{
    OpusDecoder *decoder = decoderFor(userId);
    if (!decoder)
        return -1;
    concealMissingFrames(userId, decoder, opus);

    const int frameMs = m_codec.frameMsInUse();
    QByteArray pcm;
    const int rc = decodeFrame(decoder, opus, samplesPerFrame(m_codec.serverSampleRate, frameMs), pcm);
    if (rc >= 0 && m_concealer.isLive()) {
        // The concealment's own continuation fades into the real frame.
        QByteArray continuation;
        if (decodeLoss(m_concealer.get(), samplesPerFrame(m_codec.serverSampleRate, kCrossFadeMs),
                       continuation) > 0) {
            holdLevel(continuation, m_lastRms, kHoldPerFrame[std::min(m_concealed, 2)],
                      std::max(1, continuation.size() / 4));
            crossFade(pcm, continuation);
        }
    }
    m_concealer.clear();
    if (rc > 0) {
        const int tail = std::min(rc, samplesPerFrame(m_codec.serverSampleRate, kCrossFadeMs));
        m_lastRms = rmsOf(reinterpret_cast<const qint16 *>(pcm.constData()) + rc - tail, tail);
    }
    if (rc < 0) {
        if (decodeErrorCount < kLoggedDecodeErrors) {
            ++decodeErrorCount;
            qWarning() << "[Audio] Decode err userId" << userId << ":"
                       << QString::fromUtf8(opus_strerror(rc));
        }
        return -1;
    }
    shape(pcm);
    if (pcm.isEmpty())
        return -1;
    const int level = measureLevel(pcm);
    m_lastPeak = measurePeak(pcm);
    m_buffer.append(pcm);
    trimToFrames(m_buffer, frameBytesFor(m_outputRate, frameMs), kMaxBufferedFrames);
    m_concealed = 0;
    return level;
}

// Rate conversion, speaker gain, AGC and the downlink tone, for decoded and
// concealed frames alike.
void ReceiveQueue::shape(QByteArray &pcm)
{
    pcm = m_resampler.process(pcm, m_codec.serverSampleRate, m_outputRate);
    if (pcm.isEmpty())
        return;
    applySpeakerGain(pcm, m_shaping.speakerGain);
    if (m_shaping.agcEnabled)
        applyAgc(pcm, m_shaping.agcGain);
    m_tone.process(pcm);
}

void ReceiveQueue::primeWhenFull(int frameBytes)
{
    if (m_primed || m_buffer.size() < primingBytes(frameBytes))
        return;
    m_primed = true;
    m_drift.reset();
    m_drift.setTargetMs(targetMs());
    const int serverRate = m_codec.serverSampleRate;
    const QString ratio = QString::number(double(m_outputRate) / std::max(serverRate, 1), 'f', 2);
    qInfo() << "[Audio] SW buffer primed"
            << "| serverSR:" << serverRate << "| outputRate:" << m_outputRate << "| ratio:" << ratio
            << "| bufSize:" << m_buffer.size() << "bytes";
}

double ReceiveQueue::targetMs() const
{
    return playoutTargetMs(m_pacing.jitterMs(), m_codec.frameMsInUse(), kMinTargetMs, kMaxTargetMs);
}

// The buffer starts playing once it holds its target and the frame that
// arrives meanwhile: whole frames, at least two.
int ReceiveQueue::primingBytes(int frameBytes) const
{
    const int frameMs = m_codec.frameMsInUse();
    const int frames = std::max(2, int(std::ceil(targetMs() / frameMs)) + 1);
    return frames * frameBytes;
}

int ReceiveQueue::read(qint16 *out, int n)
{
    if (!m_primed)
        return 0;
    m_drift.setTargetMs(targetMs());
    const double periodMs = 1000.0 * n / std::max(m_outputRate, 1);
    m_drift.observe(1000.0 * (m_buffer.size() / 2) / std::max(m_outputRate, 1), periodMs);
    int done = m_reader.read(m_buffer, out, n, m_drift.speed());
    while (done < n && concealLoss())
        done += m_reader.read(m_buffer, out + done, n - done, m_drift.speed());
    if (done < n) {
        // Dry beyond what concealment covers: wait for the buffer to fill
        // again before playing on, so the latency stays put. The few
        // samples the reader could not take are stale by then.
        m_primed = false;
        m_buffer.clear();
    }
    return done;
}

bool ReceiveQueue::idle() const
{
    return m_clock() - m_lastFrameMs >= kIdleAfterMs && m_buffer.isEmpty();
}

void ReceiveQueue::startReading()
{
    m_reader.reset();
    m_drift.reset();
}

void ReceiveQueue::flush()
{
    m_buffer.clear();
    m_resampler.reset();
    m_primed = false;
}

void ReceiveQueue::dropAudio()
{
    m_buffer.clear();
    m_primed = false;
}

// A talker's frames come one frame duration apart, delayed by his path's
// jitter; a frame later than the jitter explains follows lost ones. They
// are filled in right where they belong, ahead of it: the last one rebuilt
// from this frame's redundancy when it carries some, the others (and that
// one without redundancy) concealed. What the dry buffer concealed meanwhile
// already stands for some of them.
void ReceiveQueue::concealMissingFrames(uint userId, OpusDecoder *decoder, const QByteArray &next)
{
    const qint64 now = m_clock();
    const qint64 gap = now - m_lastFrameMs;
    const bool sameOver = userId == m_lastTalker && m_lastFrameMs > 0 && gap < TotTracker::kOverGapMs;
    m_lastTalker = userId;
    m_lastFrameMs = now;
    if (!sameOver) {
        m_pacing = ArrivalPacing(m_codec.frameMsInUse());
        m_pacing.arrive(double(now));
        m_concealer.clear();
        m_concealed = 0;
        m_loss.observe(1, 0);
        return;
    }
    const int missing = m_pacing.arrive(double(now));
    m_loss.observe(1, missing);
    int toFill = std::max(0, missing - m_concealed);
    for (; toFill > 1; --toFill)
        concealFrame(decoder);
    if (toFill == 1 && !rebuildFrame(decoder, next))
        concealFrame(decoder);
}

// A dry buffer while the talker's frames keep coming: his decoder fills in.
bool ReceiveQueue::concealLoss()
{
    if (m_concealed >= kMaxConcealedFrames || m_clock() - m_lastFrameMs >= kTalkingMs)
        return false;
    OpusDecoder *decoder = m_decoders.find(m_lastTalker);
    if (!decoder)
        return false;
    return concealFrame(decoder);
}

// The decoder's concealment of one frame, run on a copy of its state and
// held at the talker's level.
bool ReceiveQueue::concealFrame(OpusDecoder *decoder)
{
    if (!m_concealer.isLive())
        m_concealer.copyFrom(decoder, m_codec.channels);
    const int n = samplesPerFrame(m_codec.serverSampleRate, m_codec.frameMsInUse());
    QByteArray pcm;
    if (decodeLoss(m_concealer.get(), n, pcm) <= 0)
        return false;
    const int block = std::max(1, samplesPerFrame(m_codec.serverSampleRate, 5) / 2);
    holdLevel(pcm, m_lastRms, kHoldPerFrame[std::min(m_concealed, 2)], block);
    ++m_concealed;
    ++m_concealedTotal;
    countFramesConcealed(1);
    appendConcealed(pcm);
    return !pcm.isEmpty();
}

// The frame before `next`, from the redundancy `next` carries. A packet
// without redundancy decodes to the same as the concealment, so the
// rebuilt frame counts only when it differs.
bool ReceiveQueue::rebuildFrame(OpusDecoder *decoder, const QByteArray &next)
{
    const int n = samplesPerFrame(m_codec.serverSampleRate, m_codec.frameMsInUse());
    DecoderCopy withRedundancy;
    withRedundancy.copyFrom(m_concealer.isLive() ? m_concealer.get() : decoder, m_codec.channels);
    DecoderCopy concealing;
    concealing.copyFrom(withRedundancy.get(), m_codec.channels);
    QByteArray rebuilt;
    QByteArray concealed;
    if (decodeRedundancy(withRedundancy.get(), next, n, rebuilt) <= 0 ||
        decodeLoss(concealing.get(), n, concealed) <= 0 || rebuilt == concealed)
        return false;
    // The copy that rebuilt the frame goes on concealing into the cross-fade.
    m_concealer = std::move(withRedundancy);
    ++m_concealed;
    ++m_fecRecoveredTotal;
    countFramesFecRecovered(1);
    appendConcealed(rebuilt);
    return true;
}

void ReceiveQueue::appendConcealed(QByteArray &pcm)
{
    shape(pcm);
    m_buffer.append(pcm);
}
