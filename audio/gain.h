#pragma once

#include <QByteArray>
#include <QtGlobal>

// Mono PCM is signed 16-bit little-endian in a byte array; a trailing odd
// byte is not a sample and is left alone by every function here.

// Float to sample with the floor at -32767: the tone chain, the warning-tone
// boost and the synthetic tone clip symmetrically. NaN lands on the floor.
inline qint16 saturateSymmetric(float v)
{
    if (v > 32767.0f)
        return 32767;
    if (v > -32767.0f)
        return static_cast<qint16>(v);
    return -32767;
}

// Float to sample over the full range, as the AGC writes it.
inline qint16 saturateFull(float v)
{
    if (!(v < 32767.0f))
        return 32767;
    if (v > -32768.0f)
        return static_cast<qint16>(v);
    return -32768;
}

// Uplink gain in percent (100 = unchanged, and then the frame is not touched).
// Results lie in -32767..32767.
void applyMicGain(QByteArray &pcm, int gainPercent);

// Downlink gain in percent (100 = unchanged). Results lie in -32768..32767.
void applySpeakerGain(QByteArray &pcm, int gainPercent);

// Interleaved stereo to mono: (left + right) / 2, rounded toward zero.
QByteArray downmixStereo(const QByteArray &interleaved);

// Mono to interleaved stereo with both channels equal.
QByteArray duplicateToStereo(const QByteArray &mono);

// Level meter 0..100, linear in dB from -50 dBFS (0) to full scale (100).
int measureLevel(const QByteArray &pcm);

// The frame's largest sample on the level scale (0..100, -50 dBFS to full
// scale), and whether a sample reached full scale (|s| >= 32767): a clip.
struct FramePeak
{
    int level = 0;
    bool clipped = false;
};
FramePeak measurePeak(const QByteArray &pcm);

// A meter's peak holds the higher of its falling value and the new frame's;
// a clipped frame counts once.
void notePeak(const FramePeak &frame, int &peak, quint32 &clips);
