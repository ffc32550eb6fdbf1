// One 20 ms frame through the uplink and downlink chains, each next to the
// bare codec call on the same frame. The ratios printed at the end are what
// matters: chain time over codec time, measured in the same run.

#include "audio/agc.h"
#include "audio/buffer.h"
#include "audio/codec.h"
#include "audio/drift.h"
#include "audio/gain.h"
#include "audio/playout.h"
#include "audio/resampler.h"
#include "audio/sealing.h"
#include "audio/tone.h"
#include "audio/tot.h"
#include "transport/sodium.h"

#include <QDateTime>
#include <QtEndian>

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
// 20 ms at 48000 Hz: 48000 * 20 / 1000 = 960 samples.
constexpr int kFrame = 960;
constexpr int kMaxFrames = 10;

// Voice-like test signal: a few harmonics with a slow swell and some noise.
QByteArray voiceFrame()
{
    QByteArray pcm(kFrame * 2, Qt::Uninitialized);
    // The seed is fixed, so every call returns the same frame and the compared benchmarks start
    // from identical audio.
    quint32 seed = 12345;
    for (int i = 0; i < kFrame; ++i) {
        const double t = double(i) / kRate;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin(2.0 * M_PI * 180.0 * h * t) / h;
        // Relies on unsigned 32-bit wraparound; the top 12 bits, 0 to 4095, become noise from
        // -2048 to 2047 below.
        seed = seed * 1664525u + 1013904223u;
        // Six harmonics weighted 1/h add up to at most 2.45, so the peak is under 6000 * 2.45 +
        // 2048 = 16748 and the cast to qint16 cannot overflow.
        v = v * 6000.0 * (0.6 + 0.4 * std::sin(2.0 * M_PI * 3.0 * t)) + double(int(seed >> 20) - 2048);
        qToLittleEndian<qint16>(qint16(v), reinterpret_cast<uchar *>(pcm.data()) + 2 * i);
    }
    return pcm;
}

QByteArray roomKey()
{
    QByteArray key(kRoomKeySize, Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i)
        key[i] = char(i * 7 + 3);
    return key;
}

struct Settings
{
    int gain = 100;
    bool agc = false;
    float bass = 0.0f;
    float mid = 0.0f;
    float treble = 0.0f;
    int outputRate = kRate;
    bool drifting = false;
};

const Settings kDefaults;
const Settings kShaped{80, true, 4.0f, -3.0f, 5.0f, kRate};
const Settings kShapedUplink{150, false, 4.0f, -3.0f, 5.0f, kRate};
const Settings kResampled{100, false, 0.0f, 0.0f, 0.0f, 44100};
const Settings kResampledShaped{80, true, 4.0f, -3.0f, 5.0f, 44100};
const Settings kDrifting{100, false, 0.0f, 0.0f, 0.0f, kRate, true};

// What the uplink chain hands to the encoder, so that the bare call encodes
// the same audio as the chain it is compared with.
QByteArray shapedForUplink(const Settings &s)
{
    // Gain before tone, the same order as in uplink(); a change to one has to be made in the other
    // or the ratio compares different audio.
    QByteArray frame = voiceFrame();
    ToneEq tone = designTone(kRate, s.bass, s.mid, s.treble);
    applyMicGain(frame, s.gain);
    tone.process(frame);
    return frame;
}

void bareEncode(benchmark::State &state, const Settings &s)
{
    // Created outside the timed loop, with the same arguments as in uplink(): different codec
    // settings would distort the ratio between the two.
    EncoderPtr encoder = createEncoder(kRate, 1, 32000, 5);
    const QByteArray pcm = shapedForUplink(s);
    unsigned char out[4000];
    for (auto _ : state) {
        const int r = opus_encode(encoder.get(), reinterpret_cast<const opus_int16 *>(pcm.constData()),
                                  kFrame, out, sizeof out);
        benchmark::DoNotOptimize(r);
    }
}

// Gain, uplink tone, level meter, encode, seal.
void uplink(benchmark::State &state, const Settings &s)
{
    // Loaded ahead of the loop, so the loading time does not count towards the chain.
    CryptoLibrary::instance().load();
    EncoderPtr encoder = createEncoder(kRate, 1, 32000, 5);
    const QByteArray source = voiceFrame();
    const QByteArray key = roomKey();
    ToneEq tone = designTone(kRate, s.bass, s.mid, s.treble);
    int level = 0;
    for (auto _ : state) {
        // A fresh copy for each pass, because the steps below work in place; without it a gain of
        // 150 would pile up from one iteration to the next. The array is implicitly shared, so the
        // real copying happens, and is timed, at the first write.
        QByteArray frame = source;
        applyMicGain(frame, s.gain);
        tone.process(frame);
        level = measureLevel(frame);
        const QByteArray sealed = sealFrame(key, encodeFrame(encoder.get(), frame, kFrame));
        // Consuming the result stops the compiler from dropping the work that produced it.
        benchmark::DoNotOptimize(sealed.constData());
    }
    benchmark::DoNotOptimize(level);
}

// Prepares one packet in two forms: plain for the bare decoder and sealed for the chain, so that
// both decode the same bytes. The key is initialised before the constructor body, which needs it
// for sealing.
struct DownlinkFixture
{
    QByteArray key = roomKey();
    QByteArray sealed;
    QByteArray packet;

    DownlinkFixture()
    {
        CryptoLibrary::instance().load();
        EncoderPtr encoder = createEncoder(kRate, 1, 32000, 5);
        const QByteArray pcm = voiceFrame();
        // A few frames first, so the packet is one from a running encoder.
        for (int i = 0; i < 5; ++i)
            packet = encodeFrame(encoder.get(), pcm, kFrame);
        sealed = sealFrame(key, packet);
    }
};

// The card's side of a frame: the drift step and the read of two 10 ms
// periods from the buffer. A card on time plays at speed 1 (copies); a
// drifting one is held slightly off 1, so every sample is interpolated.
struct Playout
{
    DriftControl drift;
    StretchReader reader;
    std::vector<qint16> period;
    int cycle = 0;
    bool drifting = false;
};

void playOut(Playout &p, QByteArray &buffer, int frameSamples)
{
    const int n = frameSamples / 2;
    p.period.resize(size_t(n));
    for (int i = 0; i < 2; ++i) {
        p.drift.observe(1000.0 * (buffer.size() / 2) / kRate, 10.0);
        const double speed = p.drift.speed() + (!p.drifting ? 0.0 : (++p.cycle & 1) ? 0.003 : -0.003);
        p.reader.read(buffer, p.period.data(), n, speed);
    }
    benchmark::DoNotOptimize(p.period.data());
}

void BM_BareDecode(benchmark::State &state)
{
    const DownlinkFixture f;
    DecoderPtr decoder = createDecoder(kRate, 1);
    std::vector<opus_int16> out(kFrame);
    for (auto _ : state) {
        const int r =
            opus_decode(decoder.get(), reinterpret_cast<const unsigned char *>(f.packet.constData()),
                        f.packet.size(), out.data(), kFrame, 0);
        benchmark::DoNotOptimize(r);
    }
}

// Size check, time-out step, open, decode, rate conversion, speaker gain,
// AGC, downlink tone, level meter, buffer append and trim.
void downlink(benchmark::State &state, const Settings &s)
{
    const DownlinkFixture f;
    DecoderPtr decoder = createDecoder(kRate, 1);
    ToneEq tone = designTone(float(s.outputRate), s.bass, s.mid, s.treble);
    Resampler resampler;
    TotTracker tot;
    float agcGain = 1.0f;
    int level = 0;
    QByteArray buffer;
    const int frameBytes = frameBytesFor(s.outputRate, 20);
    Playout play;
    play.drifting = s.drifting;
    for (auto _ : state) {
        if (f.sealed.size() < 10)
            continue;
        if (!tot.step(7, QDateTime::currentMSecsSinceEpoch(), 0).pass)
            continue;
        QByteArray plain;
        if (!openFrame(f.key, f.sealed, plain))
            continue;
        QByteArray pcm;
        const int r = decodeFrame(decoder.get(), plain, kFrame, pcm);
        if (r < 0)
            continue;
        pcm.truncate(r * 2);
        pcm = resampler.process(pcm, kRate, s.outputRate);
        applySpeakerGain(pcm, s.gain);
        if (s.agc)
            applyAgc(pcm, agcGain);
        tone.process(pcm);
        level = measureLevel(pcm);
        buffer.append(pcm);
        trimToFrames(buffer, frameBytes, kMaxFrames);
        playOut(play, buffer, frameBytes / 2);
    }
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(buffer.constData());
}

void BM_BareEncode(benchmark::State &state)
{
    bareEncode(state, kDefaults);
}
void BM_BareEncodeShaped(benchmark::State &state)
{
    bareEncode(state, kShapedUplink);
}
void BM_UplinkDefaults(benchmark::State &state)
{
    uplink(state, kDefaults);
}
void BM_UplinkShaped(benchmark::State &state)
{
    uplink(state, kShapedUplink);
}
void BM_DownlinkDefaults(benchmark::State &state)
{
    downlink(state, kDefaults);
}
void BM_DownlinkShaped(benchmark::State &state)
{
    downlink(state, kShaped);
}
void BM_DownlinkResampled(benchmark::State &state)
{
    downlink(state, kResampled);
}
void BM_DownlinkResampledShaped(benchmark::State &state)
{
    downlink(state, kResampledShaped);
}
void BM_DownlinkDrifting(benchmark::State &state)
{
    downlink(state, kDrifting);
}

// A frame lost between two real ones: the decoder's concealment and the
// next real frame, bare and then with the shaping the engine runs on both.
void conceal(benchmark::State &state, bool shaped)
{
    const DownlinkFixture f;
    DecoderPtr decoder = createDecoder(kRate, 1);
    ToneEq tone = designTone(float(kRate), kShaped.bass, kShaped.mid, kShaped.treble);
    float agcGain = 1.0f;
    QByteArray pcm(kFrame * 2, Qt::Uninitialized);
    QByteArray buffer;
    const auto *packet = reinterpret_cast<const unsigned char *>(f.packet.constData());
    for (auto _ : state) {
        for (int lost = 1; lost >= 0; --lost) {
            auto *out = reinterpret_cast<opus_int16 *>(pcm.data()); // detaches from the buffer
            const int r = lost ? opus_decode(decoder.get(), nullptr, 0, out, kFrame, 0)
                               : opus_decode(decoder.get(), packet, f.packet.size(), out, kFrame, 0);
            if (r <= 0 || !shaped)
                continue;
            applySpeakerGain(pcm, kShaped.gain);
            applyAgc(pcm, agcGain);
            tone.process(pcm);
            buffer.append(pcm);
            trimToFrames(buffer, kFrame * 2, kMaxFrames);
        }
        benchmark::DoNotOptimize(buffer.constData());
    }
}

void BM_BareConceal(benchmark::State &state)
{
    conceal(state, false);
}
void BM_ConcealShaped(benchmark::State &state)
{
    conceal(state, true);
}

// A whole over of 500 frames at the defaults as the engine plays it: 2 % of
// the frames lost and concealed, every frame opened, decoded, shaped and
// buffered, and the card's two periods per frame read through the drift
// step. Reported per frame (items), next to the bare decoder's 500 frames
// with the same losses.
void over(benchmark::State &state, bool bare)
{
    const DownlinkFixture f;
    constexpr int kOverFrames = 500;
    for (auto _ : state) {
        DecoderPtr decoder = createDecoder(kRate, 1);
        std::vector<opus_int16> out(kFrame);
        Playout play;
        QByteArray buffer;
        TotTracker tot;
        int level = 0;
        for (int k = 0; k < kOverFrames; ++k) {
            const bool lost = k % 50 == 25;
            if (bare) {
                const int r = lost
                                  ? opus_decode(decoder.get(), nullptr, 0, out.data(), kFrame, 0)
                                  : opus_decode(decoder.get(),
                                                reinterpret_cast<const unsigned char *>(f.packet.constData()),
                                                f.packet.size(), out.data(), kFrame, 0);
                benchmark::DoNotOptimize(r);
                continue;
            }
            QByteArray pcm;
            if (lost) {
                pcm.resize(kFrame * 2);
                if (opus_decode(decoder.get(), nullptr, 0, reinterpret_cast<opus_int16 *>(pcm.data()), kFrame,
                                0) < 0)
                    continue;
            } else {
                if (!tot.step(7, k * 20, 0).pass)
                    continue;
                QByteArray plain;
                if (!openFrame(f.key, f.sealed, plain) || decodeFrame(decoder.get(), plain, kFrame, pcm) < 0)
                    continue;
            }
            applySpeakerGain(pcm, 100);
            level = measureLevel(pcm);
            buffer.append(pcm);
            trimToFrames(buffer, kFrame * 2, kMaxFrames);
            playOut(play, buffer, kFrame);
        }
        benchmark::DoNotOptimize(level);
    }
    state.SetItemsProcessed(state.iterations() * kOverFrames);
}

void BM_BareOver(benchmark::State &state)
{
    over(state, true);
}
void BM_OverPlayout(benchmark::State &state)
{
    over(state, false);
}

// Resampling alone, cached weights against the kernel evaluated every time.
void BM_ResampleCached(benchmark::State &state)
{
    const QByteArray pcm = voiceFrame();
    // Lives outside the loop so that its weights are reused between passes, which is the
    // difference from the direct variant below.
    Resampler resampler;
    for (auto _ : state)
        benchmark::DoNotOptimize(resampler.process(pcm, kRate, 44100).constData());
}

void BM_ResampleDirect(benchmark::State &state)
{
    const QByteArray pcm = voiceFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(resample(pcm, kRate, 44100).constData());
}

// On a busy machine the fastest repetition is the best estimate of the cost.
double fastest(const std::vector<double> &v)
{
    // The check for an empty list avoids dereferencing the end iterator.
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// The name "min" is the one RatioReporter looks for; change both together.
#define VOKAR_BENCH(fn) BENCHMARK(fn)->ComputeStatistics("min", fastest)

VOKAR_BENCH(BM_BareEncode);
VOKAR_BENCH(BM_BareEncodeShaped);
VOKAR_BENCH(BM_UplinkDefaults);
VOKAR_BENCH(BM_UplinkShaped);
VOKAR_BENCH(BM_BareDecode);
VOKAR_BENCH(BM_DownlinkDefaults);
VOKAR_BENCH(BM_DownlinkShaped);
VOKAR_BENCH(BM_DownlinkResampled);
VOKAR_BENCH(BM_DownlinkResampledShaped);
VOKAR_BENCH(BM_DownlinkDrifting);
VOKAR_BENCH(BM_BareConceal);
VOKAR_BENCH(BM_ConcealShaped);
VOKAR_BENCH(BM_BareOver);
VOKAR_BENCH(BM_OverPlayout);
VOKAR_BENCH(BM_ResampleCached);
VOKAR_BENCH(BM_ResampleDirect);

// Keeps the CPU time of every benchmark: the fastest repetition when
// repeated, else the single run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = run.run_name.function_name;
            // The minimum wins whichever order the runs arrive in: it overwrites a time stored
            // from a single run, and fromMin keeps later single runs from replacing it.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
                times[name] = run.GetAdjustedCPUTime();
                fromMin.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !fromMin.count(name)) {
                times[name] = run.GetAdjustedCPUTime();
            }
        }
    }

    std::map<std::string, double> times;
    std::set<std::string> fromMin;
};

void printRatio(const RatioReporter &r, const char *chain, const char *bare, double target)
{
    const auto c = r.times.find(chain);
    const auto b = r.times.find(bare);
    // A benchmark left out by a command-line filter has no time, so its ratio is skipped rather
    // than printed wrong.
    if (c == r.times.end() || b == r.times.end() || b->second <= 0.0)
        return;
    const double ratio = c->second / b->second;
    // A target of 0 or less means that the ratio is shown for information only. With a target,
    // 11.5 over 10 prints 1.150 and is marked OVER against 1.10.
    if (target <= 0.0)
        std::printf("%-28s / %-20s %6.3f\n", chain, bare, ratio);
    else
        std::printf("%-28s / %-20s %6.3f  (target <= %.2f)%s\n", chain, bare, ratio, target,
                    ratio <= target ? "" : "  OVER");
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nChain time over bare codec time:\n");
    printRatio(reporter, "BM_UplinkDefaults", "BM_BareEncode", 1.10);
    printRatio(reporter, "BM_UplinkShaped", "BM_BareEncodeShaped", 1.30);
    printRatio(reporter, "BM_DownlinkDefaults", "BM_BareDecode", 1.10);
    printRatio(reporter, "BM_DownlinkShaped", "BM_BareDecode", 1.30);
    printRatio(reporter, "BM_DownlinkResampled", "BM_BareDecode", 1.25);
    printRatio(reporter, "BM_DownlinkResampledShaped", "BM_BareDecode", 0.0);
    printRatio(reporter, "BM_DownlinkDrifting", "BM_BareDecode", 0.0);
    printRatio(reporter, "BM_ConcealShaped", "BM_BareConceal", 1.30);
    printRatio(reporter, "BM_OverPlayout", "BM_BareOver", 1.15);
    printRatio(reporter, "BM_ResampleCached", "BM_ResampleDirect", 0.0);
    benchmark::Shutdown();
    return 0;
}
