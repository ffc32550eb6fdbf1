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

namespace {

// Four single-precision lanes; one per section (the fourth idles). Lane
// arithmetic is the same IEEE single-precision arithmetic as the scalar
// sections, so both paths give the same samples.
typedef float Lanes __attribute__((vector_size(16)));

constexpr int kLag = 2;          // steps between one section and the next
constexpr int kDepth = 2 * kLag; // the treble section trails the bass by this
constexpr int kMinVectorSamples = 16;

void runScalar(qint16 *p, int n, Biquad &bass, Biquad &mid, Biquad &treble)
{
    for (int i = 0; i < n; ++i) {
        const float v = treble.process(mid.process(bass.process(qFromLittleEndian(p[i]))));
        p[i] = qToLittleEndian(saturateSymmetric(v));
    }
}

} // namespace

// The three sections run as a wavefront: at step i the bass section takes
// sample i, the mid section sample i - 2 and the treble section sample i - 4,
// all in one vector operation. Each section's input then comes from two
// steps back, off the critical path of its own recursion, so the three
// recursions overlap instead of queueing behind each other.
void runToneChain(QByteArray &pcm, Biquad &bass, Biquad &mid, Biquad &treble)
{
    const int n = pcm.size() / 2;
    qint16 *p = reinterpret_cast<qint16 *>(pcm.data());
    if (n < kMinVectorSamples) {
        runScalar(p, n, bass, mid, treble);
        return;
    }

    // Fill the wavefront: bass runs four samples ahead of treble, mid two.
    for (int i = 0; i < kDepth; ++i) {
        const float u = bass.process(qFromLittleEndian(p[i]));
        if (i < kLag)
            mid.process(u);
    }

    const Lanes b0 = {bass.b0, mid.b0, treble.b0, 0.0f};
    const Lanes b1 = {bass.b1, mid.b1, treble.b1, 0.0f};
    const Lanes b2 = {bass.b2, mid.b2, treble.b2, 0.0f};
    const Lanes a1 = {bass.a1, mid.a1, treble.a1, 0.0f};
    const Lanes a2 = {bass.a2, mid.a2, treble.a2, 0.0f};
    Lanes x1 = {bass.x1, mid.x1, treble.x1, 0.0f};
    Lanes x2 = {bass.x2, mid.x2, treble.x2, 0.0f};
    Lanes y1 = {bass.y1, mid.y1, treble.y1, 0.0f};
    Lanes y2 = {bass.y2, mid.y2, treble.y2, 0.0f};

    for (int i = kDepth; i < n; ++i) {
        // y2 holds each section's output of two steps ago: the next one's input.
        const Lanes x = {float(qFromLittleEndian(p[i])), y2[0], y2[1], 0.0f};
        const Lanes y = b1 * x1 + b2 * x2 - a2 * y2 + b0 * x - a1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        p[i - kDepth] = qToLittleEndian(saturateSymmetric(y[2]));
    }

    bass.x1 = x1[0], bass.x2 = x2[0], bass.y1 = y1[0], bass.y2 = y2[0];
    mid.x1 = x1[1], mid.x2 = x2[1], mid.y1 = y1[1], mid.y2 = y2[1];
    treble.x1 = x1[2], treble.x2 = x2[2], treble.y1 = y1[2], treble.y2 = y2[2];

    // Drain: mid takes the last two bass outputs, treble the last four of mid.
    const float trebleIn[kDepth] = {y2[1], y1[1], mid.process(y2[0]), mid.process(y1[0])};
    for (int k = 0; k < kDepth; ++k)
        p[n - kDepth + k] = qToLittleEndian(saturateSymmetric(treble.process(trebleIn[k])));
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
