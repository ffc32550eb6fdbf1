#pragma once

#include <QByteArray>
#include <QtGlobal>

// Reads mono PCM from the front of the software buffer at a speed slightly
// off 1 (input samples per output sample), interpolating between samples
// (cubic, Catmull-Rom). At speed 1 with no fractional offset the samples
// are copied as they are; back at speed 1 after a change, the first read
// ends on a whole sample and copying resumes.
class StretchReader
{
public:
    // Writes up to n samples to out and removes what they used up from the
    // buffer; returns the count written, short when the buffer runs out.
    int read(QByteArray &buffer, qint16 *out, int n, double speed);
    void reset();

private:
    double m_frac = 0.0; // position between the buffer's first and second sample
    double m_prev = 0.0; // the sample before the buffer's first one
};

// Adds a tone onto a block of mono PCM, saturating, and removes what was
// used from the front of the tone; returns the samples mixed.
int mixTone(qint16 *pcm, int n, QByteArray &tone);
