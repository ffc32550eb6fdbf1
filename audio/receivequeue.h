#pragma once

#include "audio/codec.h"
#include "audio/drift.h"
#include "audio/gain.h"
#include "audio/playout.h"
#include "audio/resampler.h"
#include "audio/tone.h"

#include <QByteArray>
#include <QSet>

#include <functional>

// The downlink between the network and the card: one decoder per talker,
// the shaping of every decoded or concealed frame (rate conversion, speaker
// gain, AGC, downlink tone), the software buffer the card is fed from, read
// at the speed that keeps its fill, and the concealment of a talker's lost
// frames. Neither device nor timer: the playout reads it at the card's pace.
class ReceiveQueue
{
public:
    // The engine's public members that the operator reaches directly.
    struct Shaping
    {
        const int &speakerGain;
        const bool &agcEnabled;
        float &agcGain;
    };

    ReceiveQueue(const CodecParams &codec, Shaping shaping);

    // The wall clock (ms) that dates the talkers' frames.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // The rate the card plays at, which the buffer holds.
    void setOutputRate(int rate) { m_outputRate = rate; }

    OpusDecoder *decoderFor(uint userId);
    void destroyDecoders();
    int decoderCount() const { return m_decoders.size(); }

    // Decodes one frame of a talker into the buffer, after concealing the
    // frames of his that went missing before it. The frame's level, or -1
    // when nothing of the frame was queued.
    int push(uint userId, const QByteArray &opus);
    // The peak of the frame the last push took.
    FramePeak lastPeak() const { return m_lastPeak; }
    // The buffer plays once it holds the priming frames of frameBytes each.
    void primeWhenFull(int frameBytes);
    bool isPrimed() const { return m_primed; }
    void unprime() { m_primed = false; }
    // Up to n samples of the room for the card, concealment where the
    // talker's frame is missing; the count written. Dry beyond what
    // concealment covers, the buffer primes again before playing on.
    int read(qint16 *out, int n);
    // Nothing left to play and the talker silent long enough: the over is over.
    bool idle() const;

    // A new over on the card: reading starts afresh, and so does the drift control.
    void startReading();
    void resetReader() { m_reader.reset(); }
    // The buffer, the converter's history and the priming go.
    void flush();
    // The buffer and the priming go; the converter keeps its history.
    void dropAudio();

    int bufferedBytes() const { return m_buffer.size(); }
    double speed() const { return m_drift.speed(); }
    ToneEq &tone() { return m_tone; }
    const ToneEq &tone() const { return m_tone; }

private:
    void shape(QByteArray &pcm);
    void concealMissingFrames(uint userId, OpusDecoder *decoder);
    bool concealLoss();
    bool concealFrame(OpusDecoder *decoder);

    const CodecParams &m_codec;
    Shaping m_shaping;
    std::function<qint64()> m_clock;
    int m_outputRate = 48000;

    DecoderSet m_decoders;
    QSet<uint> m_decoderFailures; // talkers whose decoder failed at the current quality; logged once
    Resampler m_resampler;
    ToneEq m_tone;

    QByteArray m_buffer; // mono at outputRate
    bool m_primed = false;
    StretchReader m_reader;
    DriftControl m_drift;

    uint m_lastTalker = 0;
    qint64 m_lastFrameMs = 0;
    FramePeak m_lastPeak;
    int m_concealed = 0;            // frames concealed since the talker's last real one
    double m_arrivalJitterMs = 0.0; // mean deviation of his frames' spacing
};
