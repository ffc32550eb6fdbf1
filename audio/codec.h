#pragma once

#include <QByteArray>

#include <opus/opus.h>

#include <memory>
#include <unordered_map>

struct OpusEncoderDeleter
{
    void operator()(OpusEncoder *encoder) const { opus_encoder_destroy(encoder); }
};
struct OpusDecoderDeleter
{
    void operator()(OpusDecoder *decoder) const { opus_decoder_destroy(decoder); }
};
using EncoderPtr = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;
using DecoderPtr = std::unique_ptr<OpusDecoder, OpusDecoderDeleter>;

// VOIP encoder with bit rate and complexity set; null and the code in
// *error when the library refuses the parameters.
EncoderPtr createEncoder(int sampleRate, int channels, int bitrate, int complexity, int *error = nullptr);
DecoderPtr createDecoder(int sampleRate, int channels, int *error = nullptr);

// One frame of n mono samples; empty when the encoder refuses it.
QByteArray encodeFrame(OpusEncoder *encoder, const QByteArray &pcm, int n);

// Decodes into at most maxSamples samples per channel (forward error
// correction off); the decoded count or a negative library code.
int decodeFrame(OpusDecoder *decoder, const QByteArray &data, int maxSamples, QByteArray &pcm);

// Largest frame a decoder can return per channel: 120 ms at 48000 Hz.
constexpr int kMaxDecodedSamples = 5760;

// The rate a capture device is asked for: the rate itself when the codec
// supports it, else the next supported one above, else 48000.
int codecCaptureRate(int sampleRate);

// Samples per frame: rate x ms / 1000, computed without overflow and kept
// within the int range (announced qualities can be anything).
int samplesPerFrame(qint64 rate, qint64 ms);

// The codec parameters of the room, as start-up or the server's latest
// announcement set them. The engine owns them; its parts read them.
struct CodecParams
{
    int serverSampleRate = 48000; // the room's rate; the talkers' decoders run at it
    int channels = 1;
    int bitrate = 32000;
    int complexity = 5;
    int frameDurationMs = 20;

    // The frame duration set, or 20 ms while none is.
    int frameMsInUse() const { return frameDurationMs > 0 ? frameDurationMs : 20; }
};

// The per-speaker decoders. A flood of speaker ids cannot grow it without
// bound: beyond the limit the one heard least recently is dropped.
class DecoderSet
{
public:
    static constexpr int kDefaultLimit = 64;
    explicit DecoderSet(int limit = kDefaultLimit) : m_limit(limit) {}

    OpusDecoder *find(quint32 userId);
    // Takes ownership; evicts the least recently heard when full.
    OpusDecoder *insert(quint32 userId, DecoderPtr decoder);
    void clear() { m_entries.clear(); }
    int size() const { return int(m_entries.size()); }
    bool contains(quint32 userId) const { return m_entries.count(userId) > 0; }

private:
    struct Entry
    {
        DecoderPtr decoder;
        quint64 lastHeard = 0;
    };
    std::unordered_map<quint32, Entry> m_entries;
    quint64 m_tick = 0;
    int m_limit;
};
