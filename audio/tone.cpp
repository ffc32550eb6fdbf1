#include "audio/tone.h"

#include "audio/gain.h"

#include <QtEndian>

float clampToneDb(float db)
{
    if (db > kToneLimitDb)
        return kToneLimitDb;
    if (db > -kToneLimitDb)
        return db;
    return -kToneLimitDb;
}

void runToneChain(QByteArray &pcm, Biquad &bass, Biquad &mid, Biquad &treble)
{
    const int n = pcm.size() / 2;
    uchar *p = reinterpret_cast<uchar *>(pcm.data());
    for (int i = 0; i < n; ++i, p += 2) {
        const float x = qFromLittleEndian<qint16>(p);
        const float v = treble.process(mid.process(bass.process(x)));
        qToLittleEndian<qint16>(saturateSymmetric(v), p);
    }
}

ToneEq designTone(float sampleRate, float bassDb, float midDb, float trebleDb)
{
    ToneEq eq;
    eq.bassDb = clampToneDb(bassDb);
    eq.midDb = clampToneDb(midDb);
    eq.trebleDb = clampToneDb(trebleDb);
    eq.bass = lowShelf(sampleRate, kBassCornerHz, eq.bassDb, kShelfSlope);
    eq.mid = peakingEq(sampleRate, kMidCentreHz, eq.midDb, kMidQ);
    eq.treble = highShelf(sampleRate, kTrebleCornerHz, eq.trebleDb, kShelfSlope);
    return eq;
}
