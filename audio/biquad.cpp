/*
 * Designs second-order filter sections: two shelves and a peaking bell. Each design answers an
 * unusable rate with a pass-through, works out its cosine and bandwidth terms, and hands six raw
 * coefficients to one helper that divides them by a0. Results carry zero history, so swapping in a
 * new design restarts the filter's memory.
 */
#include "audio/biquad.h"

#include <cmath>

namespace {

constexpr float kTwoPi = 6.2831855f;

bool usableRate(float fs)
{
    return std::isfinite(fs) && fs > 0.0f;
}

Biquad normalised(float b0, float b1, float b2, float a0, float a1, float a2)
{
    Biquad q;
    q.b0 = b0 / a0;
    q.b1 = b1 / a0;
    q.b2 = b2 / a0;
    q.a1 = a1 / a0;
    q.a2 = a2 / a0;
    return q;
}

struct ShelfTerms
{
    float A, c, twoSqrtAAlpha;
};

ShelfTerms shelfTerms(float fs, float f0, float gainDb, float slope)
{
    // Dividing by 40 instead of 20 makes A the square root of the linear gain: +6 dB gives A of
    // about 1.41, and the shelf settles at A * A, about 2.
    const float A = std::pow(10.0f, gainDb / 40.0f);
    const float w0 = kTwoPi * f0 / fs;
    const float c = std::cos(w0);
    const float s = std::sin(w0);
    const float alpha = s / 2.0f * std::sqrt((A + 1.0f / A) * (1.0f / slope - 1.0f) + 2.0f);
    return {A, c, 2.0f * std::sqrt(A) * alpha};
}

} // namespace

Biquad lowShelf(float fs, float f0, float gainDb, float slope)
{
    if (!usableRate(fs))
        return Biquad();
    const auto [A, c, k] = shelfTerms(fs, f0, gainDb, slope);
    return normalised(A * ((A + 1.0f) - (A - 1.0f) * c + k), 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c),
                      A * ((A + 1.0f) - (A - 1.0f) * c - k), (A + 1.0f) + (A - 1.0f) * c + k,
                      -2.0f * ((A - 1.0f) + (A + 1.0f) * c), (A + 1.0f) + (A - 1.0f) * c - k);
}

Biquad highShelf(float fs, float f0, float gainDb, float slope)
{
    if (!usableRate(fs))
        return Biquad();
    const auto [A, c, k] = shelfTerms(fs, f0, gainDb, slope);
    return normalised(A * ((A + 1.0f) + (A - 1.0f) * c + k), -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c),
                      A * ((A + 1.0f) + (A - 1.0f) * c - k), (A + 1.0f) - (A - 1.0f) * c + k,
                      2.0f * ((A - 1.0f) - (A + 1.0f) * c), (A + 1.0f) - (A - 1.0f) * c - k);
}

Biquad peakingEq(float fs, float f0, float gainDb, float q)
{
    if (!usableRate(fs))
        return Biquad();
    const float A = std::pow(10.0f, gainDb / 40.0f);
    const float w0 = kTwoPi * f0 / fs;
    const float c = std::cos(w0);
    const float alpha = std::sin(w0) / (2.0f * q);
    // At f0 the response is (alpha * A) / (alpha / A) = A * A, the full gain; at 0 dB both halves
    // match and audio passes unchanged.
    return normalised(1.0f + alpha * A, -2.0f * c, 1.0f - alpha * A, 1.0f + alpha / A, -2.0f * c,
                      1.0f - alpha / A);
}
