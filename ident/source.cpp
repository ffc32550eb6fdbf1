/*
 * Produces 16-bit samples block by block, either computed from a list of notes or copied from
 * stored PCM. Both sources keep their position between reads, so a caller may ask for blocks of
 * varying size and gets fewer samples, then 0, at the end. drain() runs such a source to its end
 * into one byte array.
 */
#include "ident/source.h"

#include <QtEndian>

#include <cmath>

double dbfsAmplitude(double db)
{
    // 20 dB is a factor of ten in amplitude: -20 dB gives 3276.7.
    return 32767.0 * std::pow(10.0, db / 20.0);
}

ToneSource::ToneSource(std::vector<ToneSegment> notes, int rate, double amplitude)
    : m_notes(std::move(notes)), m_rate(rate), m_amplitude(amplitude),
      m_edge(qMax<qint64>(1, std::llround(rate * kToneEdgeMs / 1000.0)))
{
    for (const ToneSegment &note : m_notes)
        m_length = qMax(m_length, note.start + note.length);
}

int ToneSource::read(qint16 *out, int n)
{
    const int count = int(qMin<qint64>(n, remaining()));
    for (int i = 0; i < count; ++i, ++m_position) {
        // Skips notes that have ended, including those of zero length. m_next only moves forward,
        // which is why the notes must be in order.
        while (m_next < m_notes.size() && m_position >= m_notes[m_next].start + m_notes[m_next].length)
            ++m_next;
        double v = 0;
        if (m_next < m_notes.size() && m_position >= m_notes[m_next].start) {
            const ToneSegment &note = m_notes[m_next];
            const qint64 t = m_position - note.start;
            // A note shorter than two edges gets shorter ones: at 48000 samples/s the edge is 240,
            // but a note of 100 samples uses 50.
            const qint64 edge = qMin(m_edge, note.length / 2);
            // Distance to the nearer end; it is 0 on the first and the last sample, so both are
            // silent.
            const qint64 fromEdge = qMin(t, note.length - 1 - t);
            double envelope = 1.0;
            if (fromEdge < edge)
                envelope = 0.5 * (1.0 - std::cos(M_PI * double(fromEdge) / double(edge)));
            v = m_amplitude * envelope * std::sin(2.0 * M_PI * note.hz * double(t) / m_rate);
        }
        out[i] = qint16(qBound(-32767.0, std::round(v), 32767.0));
    }
    return count;
}

int PcmSource::read(qint16 *out, int n)
{
    const int count = int(qMin<qint64>(n, remaining()));
    const uchar *p = reinterpret_cast<const uchar *>(m_pcm.constData()) + 2 * m_position;
    for (int i = 0; i < count; ++i, p += 2)
        out[i] = qFromLittleEndian<qint16>(p);
    m_position += count;
    return count;
}

QByteArray drain(SampleSource &source)
{
    const qint64 n = source.remaining();
    QByteArray pcm(int(n * 2), Qt::Uninitialized);
    qint16 block[960];
    qint64 done = 0;
    while (done < n) {
        const int got = source.read(block, int(qMin<qint64>(960, n - done)));
        if (got <= 0)
            break;
        // Written after what earlier blocks left, two bytes per sample.
        for (int i = 0; i < got; ++i)
            qToLittleEndian<qint16>(block[i], reinterpret_cast<uchar *>(pcm.data()) + 2 * (done + i));
        done += got;
    }
    pcm.resize(int(done * 2));
    return pcm;
}
