#include "audio/receivequeue.h"

#include "audio/agc.h"
#include "audio/buffer.h"
#include "audio/gain.h"
#include "audio/tot.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPrimingFrames = 5;
constexpr int kMaxBufferedFrames = 10;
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
    concealMissingFrames(userId, decoder);

    const int frameMs = m_codec.frameMsInUse();
    QByteArray pcm;
    const int rc = decodeFrame(decoder, opus, samplesPerFrame(m_codec.serverSampleRate, frameMs), pcm);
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
    if (m_primed || m_buffer.size() < kPrimingFrames * frameBytes)
        return;
    m_primed = true;
    m_drift.reset();
    const int serverRate = m_codec.serverSampleRate;
    const QString ratio = QString::number(double(m_outputRate) / std::max(serverRate, 1), 'f', 2);
    qInfo() << "[Audio] SW buffer primed"
            << "| serverSR:" << serverRate << "| outputRate:" << m_outputRate << "| ratio:" << ratio
            << "| bufSize:" << m_buffer.size() << "bytes";
}

int ReceiveQueue::read(qint16 *out, int n)
{
    if (!m_primed)
        return 0;
    const double periodMs = 1000.0 * n / std::max(m_outputRate, 1);
    m_drift.observe(1000.0 * (m_buffer.size() / 2) / std::max(m_outputRate, 1), periodMs);
    int done = m_reader.read(m_buffer, out, n, m_drift.speed());
    while (done < n && concealLoss())
        done += m_reader.read(m_buffer, out + done, n - done, m_drift.speed());
    if (done < n) {
        // Dry beyond what concealment covers: wait for the buffer to fill
        // again before playing on, so the latency stays put.
        m_primed = false;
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

// On a steady path a talker's frames come one frame duration apart, and a
// longer pause is a loss: his decoder fills in for the missing frames right
// where they belong, so the next real frame continues from its state and the
// over keeps its timing. On a path with jitter a pause says nothing, and a
// loss is left to the dry buffer's concealment and the drift control.
void ReceiveQueue::concealMissingFrames(uint userId, OpusDecoder *decoder)
{
    const int frameMs = m_codec.frameMsInUse();
    const qint64 now = m_clock();
    const qint64 gap = now - m_lastFrameMs;
    const bool sameOver = userId == m_lastTalker && m_lastFrameMs > 0 && gap < TotTracker::kOverGapMs;
    m_lastTalker = userId;
    m_lastFrameMs = now;
    if (!sameOver) {
        // A new over has to show a steady path before its pauses count as losses.
        m_arrivalJitterMs = frameMs;
        return;
    }
    const int missing = int(std::lround(double(gap) / frameMs)) - 1;
    if (missing >= 1 && m_arrivalJitterMs < frameMs / 4.0) {
        for (int i = 0; i < std::min(missing, kMaxConcealedFrames); ++i)
            concealFrame(decoder);
    }
    m_arrivalJitterMs += (std::abs(double(gap - frameMs)) - m_arrivalJitterMs) / 16.0;
}

// A dry buffer while the talker's frames keep coming: his decoder fills in.
bool ReceiveQueue::concealLoss()
{
    if (m_concealed >= kMaxConcealedFrames || m_clock() - m_lastFrameMs >= kTalkingMs)
        return false;
    OpusDecoder *decoder = m_decoders.find(m_lastTalker);
    if (!decoder)
        return false;
    ++m_concealed;
    return concealFrame(decoder);
}

bool ReceiveQueue::concealFrame(OpusDecoder *decoder)
{
    const int n = samplesPerFrame(m_codec.serverSampleRate, m_codec.frameMsInUse());
    QByteArray pcm(n * 2, Qt::Uninitialized);
    const int rc = opus_decode(decoder, nullptr, 0, reinterpret_cast<opus_int16 *>(pcm.data()), n, 0);
    if (rc <= 0)
        return false;
    pcm.truncate(rc * 2);
    shape(pcm);
    m_buffer.append(pcm);
    return !pcm.isEmpty();
}
