#pragma once

#include <QByteArray>
#include <QVector>

// Lanczos (a = 4) interpolation of mono PCM, normalised per output sample.
// The input comes back unchanged unless both rates are positive and differ and
// it holds at least two samples; an empty result means the output would be
// too large to hold.

// Number of output samples for n input samples: n itself when the input comes
// back unchanged, -1 when the output would exceed kMaxResampleSamples.
qint64 resampledLength(qint64 n, int from, int to);
constexpr qint64 kMaxResampleSamples = qint64(1) << 28;

// Converts one self-contained block (the warning tone): the kernel is
// evaluated for every output sample, two sines per tap, and the block's
// edges see no neighbours.
QByteArray resample(const QByteArray &pcm, int from, int to);

// Converts a stream that arrives in frames. The filter's history carries
// over from one frame to the next, so the frames come out as the whole
// stream would, 4 input samples later: a frame's output ends where the last
// tap that is already known allows, and the rest follows with the next
// frame. The weights are computed once per phase of the rate ratio.
class Resampler
{
public:
    // Equal or invalid rates pass the frame through and end the stream; a
    // change of rates starts a new one.
    QByteArray process(const QByteArray &pcm, int from, int to);
    // Forgets the history: the next frame starts a new stream.
    void reset();

private:
    void configure(int from, int to);
    void weightsAt(qint64 phase, double *w) const;

    int m_from = 0;
    int m_to = 0;
    qint64 m_inStep = 1; // from / gcd: input advance per output, in phases
    qint64 m_phases = 1; // to / gcd
    bool m_cached = false;
    QVector<double> m_weights; // 8 per phase
    QVector<double> m_scale;   // 1 / sum of the phase's weights, 0 when unusable
    QVector<double> m_input;   // history and pending samples
    qint64 m_inputBase = 0;    // stream index of m_input[0]
    qint64 m_base = 0;         // stream index of the next output's centre sample
    qint64 m_phase = 0;        // its fractional position, in 1/m_phases
};
