#pragma once

// One second-order section, direct form I, single precision. Coefficients are
// already divided by a0; the default is a pass-through with zero state.
// The recursion term a1 * y1 is taken last and the input term b0 * x late, so
// that chained sections wait as little as possible on each other; the sum
// differs from a left-to-right one only in rounding.
struct Biquad
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;

    float process(float x)
    {
        const float y = b1 * x1 + b2 * x2 - a2 * y2 + b0 * x - a1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Audio EQ cookbook designs at sample rate fs (Hz), corner or centre f0 (Hz),
// gain in dB, shelf slope or Q. A non-positive or non-finite rate gives a
// pass-through, since no filter exists there.
Biquad lowShelf(float fs, float f0, float gainDb, float slope);
Biquad highShelf(float fs, float f0, float gainDb, float slope);
Biquad peakingEq(float fs, float f0, float gainDb, float q);
