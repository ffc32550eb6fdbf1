#pragma once

#include "audio/samplesource.h"

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// Peak amplitude of a level in dB relative to full scale (0 dB: 32767).
double dbfsAmplitude(double db);

// One note of a keyed tone, in samples from the tone's start.
struct ToneSegment
{
    qint64 start = 0;
    qint64 length = 0;
    double hz = 0;
};

// Each note rises and falls over this long on a raised cosine: a keyed sine
// with hard edges splatters clicks far beside its pitch.
constexpr double kToneEdgeMs = 5.0;

// Notes in order, silence between them; the source ends with the last note.
class ToneSource : public SampleSource
{
public:
    ToneSource(std::vector<ToneSegment> notes, int rate, double amplitude);
    int read(qint16 *out, int n) override;
    qint64 remaining() const override { return m_length - m_position; }
    qint64 length() const { return m_length; }

private:
    std::vector<ToneSegment> m_notes;
    int m_rate;
    double m_amplitude;
    qint64 m_edge;
    qint64 m_length = 0;
    qint64 m_position = 0;
    size_t m_next = 0; // first note not yet ended
};

// Samples made beforehand (a voice file), mono little-endian.
class PcmSource : public SampleSource
{
public:
    explicit PcmSource(QByteArray pcm) : m_pcm(std::move(pcm)) {}
    int read(qint16 *out, int n) override;
    qint64 remaining() const override { return m_pcm.size() / 2 - m_position; }

private:
    QByteArray m_pcm;
    qint64 m_position = 0;
};

// Everything a source still has, as mono little-endian PCM.
QByteArray drain(SampleSource &source);
