/*
 * Wraps the Opus library for 16-bit audio held in byte arrays. Encoders and decoders come back as
 * owning pointers, one frame per call passes through them, and DecoderSet keeps a separate decoder
 * for each speaker, because Opus carries state from frame to frame. Failures are returned as null,
 * an empty array or a negative Opus code.
 */
#include "audio/codec.h"

#include <algorithm>
#include <climits>

EncoderPtr createEncoder(int sampleRate, int channels, int bitrate, int complexity, int *error)
{
    int rc = OPUS_OK;
    EncoderPtr encoder(opus_encoder_create(sampleRate, channels, OPUS_APPLICATION_VOIP, &rc));
    if (rc != OPUS_OK)
        encoder.reset();
    if (encoder) {
        opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bitrate));
        opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(complexity));
    }
    // A null encoder with rc still OPUS_OK is reported as an allocation failure, so *error is
    // OPUS_OK only when an encoder is returned.
    if (error)
        *error = encoder ? OPUS_OK : (rc != OPUS_OK ? rc : OPUS_ALLOC_FAIL);
    return encoder;
}

DecoderPtr createDecoder(int sampleRate, int channels, int *error)
{
    int rc = OPUS_OK;
    DecoderPtr decoder(opus_decoder_create(sampleRate, channels, &rc));
    if (rc != OPUS_OK)
        decoder.reset();
    if (error)
        *error = decoder ? OPUS_OK : (rc != OPUS_OK ? rc : OPUS_ALLOC_FAIL);
    return decoder;
}

QByteArray encodeFrame(OpusEncoder *encoder, const QByteArray &pcm, int n)
{
    constexpr int kMaxPacket = 4000;
    // The encoder reads n samples; a shorter block would be read past its end.
    if (!encoder || n < 1 || pcm.size() / 2 < n)
        return {};
    QByteArray out(kMaxPacket, Qt::Uninitialized);
    const int r = opus_encode(encoder, reinterpret_cast<const opus_int16 *>(pcm.constData()), n,
                              reinterpret_cast<unsigned char *>(out.data()), kMaxPacket);
    if (r < 0)
        return {};
    out.truncate(r);
    return out;
}

int decodeFrame(OpusDecoder *decoder, const QByteArray &data, int maxSamples, QByteArray &pcm)
{
    constexpr int kChannels = 2; // room for a stereo decoder's interleaved output
    // A frame never decodes to more than 120 ms, so a larger buffer (from an
    // absurd announced frame duration) would only cost memory.
    const int n = std::min(maxSamples, kMaxDecodedSamples);
    // With n below 1 pcm gets no buffer, so this gives the decoder a valid address; Opus refuses
    // such a size and the error branch clears pcm.
    opus_int16 dummy = 0;
    if (n > 0)
        pcm = QByteArray(n * kChannels * 2, '\0');
    const int r = opus_decode(decoder, reinterpret_cast<const unsigned char *>(data.constData()), data.size(),
                              n > 0 ? reinterpret_cast<opus_int16 *>(pcm.data()) : &dummy, n, 0);
    if (r < 0) {
        pcm.clear();
        return r;
    }
    pcm.truncate(r * 2); // the engine's audio is mono
    return r;
}

int codecCaptureRate(int sampleRate)
{
    // The list must stay ascending, as the first rate that fits is returned: 22050 gives 24000,
    // while 96000 falls through to 48000.
    for (int rate : {8000, 12000, 16000, 24000, 48000}) {
        if (rate >= sampleRate)
            return rate;
    }
    return 48000;
}

int samplesPerFrame(qint64 rate, qint64 ms)
{
    // The division truncates: 11025 Hz at 20 ms gives 220 samples, not 220.5.
    const qint64 n = rate * ms / 1000; // both operands come from int, so this cannot overflow
    return int(std::clamp<qint64>(n, INT_MIN, INT_MAX));
}

OpusDecoder *DecoderSet::find(quint32 userId)
{
    const auto it = m_entries.find(userId);
    if (it == m_entries.end())
        return nullptr;
    // Looking a decoder up counts as hearing its speaker, which puts it last in line for eviction.
    it->second.lastHeard = ++m_tick;
    return it->second.decoder.get();
}

OpusDecoder *DecoderSet::insert(quint32 userId, DecoderPtr decoder)
{
    // Replacing a known speaker's decoder evicts nobody, even at the limit.
    if (!m_entries.count(userId) && int(m_entries.size()) >= m_limit) {
        const auto oldest =
            std::min_element(m_entries.begin(), m_entries.end(), [](const auto &a, const auto &b) {
                return a.second.lastHeard < b.second.lastHeard;
            });
        m_entries.erase(oldest);
    }
    Entry &entry = m_entries[userId];
    // Frees any decoder this speaker had, so a pointer from an earlier find() is invalid from
    // here.
    entry.decoder = std::move(decoder);
    entry.lastHeard = ++m_tick;
    return entry.decoder.get();
}
