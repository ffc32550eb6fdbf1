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

// Evaluates the kernel for every output sample: two sines per tap. Fine for
// one-off conversions such as the warning tone.
QByteArray resample(const QByteArray &pcm, int from, int to);

// The same result sample for sample, with the weights computed once per
// (length, rates) and reused while frames of that shape keep coming. Inputs
// too long to be frames go to resample() instead of being cached.
class Resampler
{
public:
    QByteArray process(const QByteArray &pcm, int from, int to);

private:
    struct Tap
    {
        int first = 0;        // input index of the first tap, may lie outside the frame
        bool usable = false;  // the weights sum to more than 1e-10
        double divisor = 1.0; // their sum, when usable
    };
    void build(int n, int from, int to, int m);

    int m_length = -1;
    int m_from = 0;
    int m_to = 0;
    QVector<Tap> m_taps;
    QVector<double> m_weights; // 8 per output, interleaved by output pairs; 0 outside the frame
    QVector<double> m_input;   // the frame as doubles, padded with zeros
};
