#pragma once

#include "audio/biquad.h"

#include <QByteArray>

constexpr float kToneLimitDb = 12.0f;
constexpr float kBassCornerHz = 150.0f;
constexpr float kMidCentreHz = 1000.0f;
constexpr float kTrebleCornerHz = 3000.0f;
constexpr float kShelfSlope = 1.0f;
constexpr float kMidQ = 0.9f;

// Limits a tone setting to -12..+12 dB; NaN becomes -12.
float clampToneDb(float db);

// Runs a frame of mono PCM through bass, mid and treble in series, in place.
// Intermediate values are not limited; the last output clips to -32767..32767.
void runToneChain(QByteArray &pcm, Biquad &bass, Biquad &mid, Biquad &treble);

// The three-band equaliser of one direction: its clamped settings and sections.
struct ToneEq
{
    float bassDb = 0.0f;
    float midDb = 0.0f;
    float trebleDb = 0.0f;
    Biquad bass;
    Biquad mid;
    Biquad treble;

    bool isFlat() const { return bassDb == 0.0f && midDb == 0.0f && trebleDb == 0.0f; }

    // A flat equaliser leaves the frame and its section state untouched.
    void process(QByteArray &pcm)
    {
        if (!isFlat())
            runToneChain(pcm, bass, mid, treble);
    }
};

// Clamps the settings and designs fresh sections (zero state) for sampleRate.
ToneEq designTone(float sampleRate, float bassDb, float midDb, float trebleDb);
