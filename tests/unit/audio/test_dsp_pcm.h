/*
 * Converts between vectors of 16-bit samples and little-endian PCM bytes, and builds constant and
 * sine signals through the same encoder, so the byte order is the same on any host.
 */
#pragma once

#include <QByteArray>
#include <QVector>
#include <QtEndian>

#include <cmath>

// Little helpers shared by the DSP tests: samples to PCM bytes and back.

inline QByteArray pcmOf(const QVector<qint16> &samples)
{
    QByteArray pcm(samples.size() * 2, Qt::Uninitialized);
    for (int i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(samples[i], reinterpret_cast<uchar *>(pcm.data()) + 2 * i);
    return pcm;
}

inline QVector<qint16> samplesOf(const QByteArray &pcm)
{
    // Integer division drops an odd trailing byte: 1921 bytes give 960 samples, one byte gives
    // none.
    QVector<qint16> out(pcm.size() / 2);
    for (int i = 0; i < out.size(); ++i)
        out[i] = qFromLittleEndian<qint16>(reinterpret_cast<const uchar *>(pcm.constData()) + 2 * i);
    return out;
}

inline QByteArray constantPcm(int n, qint16 value)
{
    return pcmOf(QVector<qint16>(n, value));
}

inline QByteArray sinePcm(int n, double freq, double rate, double amplitude, double phase = 0.0)
{
    QVector<qint16> s(n);
    for (int i = 0; i < n; ++i)
        s[i] = qint16(std::lround(amplitude * std::sin(2.0 * M_PI * freq * i / rate + phase)));
    return pcmOf(s);
}
