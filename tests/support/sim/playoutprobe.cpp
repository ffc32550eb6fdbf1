/*
 * Generates a repeatable test voice with its send schedule, and measures what a card recorded of
 * it. ProbeVoice::pcm gives the samples of a frame, and ProbeSchedule::make decides when that
 * frame is due and whether it is lost. analyseRecording cuts the recording into windows and
 * derives gaps and marker onsets from them. markerLatenciesMs then pairs those onsets, in order,
 * with the times the markers were sent.
 */
#include "tests/support/sim/playoutprobe.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

// Amplitude of one frequency in a block (Goertzel), full scale 1.0.
double amplitudeAt(const float *x, int n, double hz, int rate)
{
    const double w = 2.0 * M_PI * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; ++i) {
        const double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Rounding can push this sum slightly below zero when the frequency is absent, so the square
    // root below clamps it.
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / n;
}

// Windows above this RMS are heard; the voice itself is near 0.17. A gap is
// silence, 25 dB below the voice: the codec's concealment of a lost frame of
// a pure tone dips to 15 dB below it for a few ms, and that is not a gap.
constexpr double kHeardRms = 0.05;
constexpr double kQuietRms = 0.01;

} // namespace

QByteArray ProbeVoice::pcm(int frame)
{
    QByteArray out(kFrame * 2, Qt::Uninitialized);
    const double hz = isMarker(frame) ? kMarkerHz : kToneHz;
    for (int i = 0; i < kFrame; ++i) {
        // Time runs from frame 0, not from the frame's own start. A frame holds 12 whole cycles at
        // 600 Hz and 36 at 1800 Hz, so the pitch changes at a zero crossing without a click.
        const double t = double(qint64(frame) * kFrame + i) / kRate;
        const qint16 v = qint16(std::lround(kAmplitude * std::sin(2.0 * M_PI * hz * t)));
        qToLittleEndian<qint16>(v, reinterpret_cast<uchar *>(out.data()) + 2 * i);
    }
    return out;
}

ProbeSchedule ProbeSchedule::make(int frames, qint64 startUsec, double lossRatio, int jitterMs, quint32 seed)
{
    ProbeSchedule s;
    QRandomGenerator rng(seed);
    qint64 last = 0;
    for (int k = 0; k < frames; ++k) {
        Entry e;
        e.frame = k;
        const qint64 jitter = jitterMs > 0 ? rng.bounded(-jitterMs * 1000, jitterMs * 1000 + 1) : 0;
        e.nominalUsec = startUsec + qint64(k) * 20000 + jitterMs * 1000;
        // The added jitterMs keeps the delay from going negative: with 30 ms it is 0 to 60 ms. If
        // frame 0 is due at +60 ms and frame 1 draws +20 ms, frame 1 is raised to +60 ms.
        e.dueUsec = std::max(last, startUsec + qint64(k) * 20000 + jitter + jitterMs * 1000);
        last = e.dueUsec;
        // Frames 0 to 10 and markers draw no random number here, so changing this condition shifts
        // the sequence a seed produces.
        e.lost = !ProbeVoice::isMarker(k) && k > 10 && rng.generateDouble() < lossRatio;
        s.entries.push_back(e);
    }
    return s;
}

ProbeResult analyseRecording(const std::vector<float> &recording, int rate, int windowMs)
{
    ProbeResult r;
    r.windowMs = windowMs;
    // At 48000 Hz and 5 ms this is 240 samples: 3 whole cycles of the tone and 9 of the marker, so
    // neither leaks into the other's amplitude.
    const int n = rate * windowMs / 1000;
    for (size_t at = 0; at + size_t(n) <= recording.size(); at += size_t(n)) {
        const float *x = recording.data() + at;
        ProbeWindow w;
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += double(x[i]) * x[i];
        w.rms = std::sqrt(sum / n);
        w.tone = amplitudeAt(x, n, ProbeVoice::kToneHz, rate);
        w.marker = amplitudeAt(x, n, ProbeVoice::kMarkerHz, rate);
        w.warning = amplitudeAt(x, n, 880.0, rate);
        r.windows.push_back(w);
    }
    for (int i = 0; i < int(r.windows.size()); ++i) {
        if (r.windows[size_t(i)].rms > kHeardRms) {
            if (r.firstHeard < 0)
                r.firstHeard = i;
            r.lastHeard = i;
        }
    }
    if (r.firstHeard < 0)
        return r;
    int run = 0;
    bool inMarker = false;
    int sinceMarker = 1000;
    for (int i = r.firstHeard; i <= r.lastHeard; ++i) {
        const ProbeWindow &w = r.windows[size_t(i)];
        // A level between the two thresholds ends a gap although it is not heard. The last window
        // is above both, so no run stays open.
        if (w.rms < kQuietRms) {
            ++run;
        } else if (run > 0) {
            ++r.gaps;
            r.longestGapMs = std::max(r.longestGapMs, run * windowMs);
            run = 0;
        }
        const bool marker = w.rms > kHeardRms && w.marker > 2.0 * w.tone;
        ++sinceMarker;
        // With 5 ms windows a new onset needs more than 40 windows since the last, so a marker
        // broken by a dropout counts once.
        if (marker && !inMarker && sinceMarker > 200 / windowMs) {
            r.markerFrames.push_back(qint64(i) * n);
            sinceMarker = 0;
        }
        inMarker = marker;
    }
    return r;
}

std::vector<double> markerLatenciesMs(const ProbeResult &result, const std::vector<JackStamp> &stamps,
                                      const std::vector<qint64> &markerSentUsec, int rate)
{
    std::vector<double> out;
    if (result.markerFrames.size() != markerSentUsec.size())
        return out;
    for (size_t k = 0; k < markerSentUsec.size(); ++k) {
        const qint64 played = JackCard::usecOf(stamps, result.markerFrames[k], rate);
        if (played < 0)
            return {};
        out.push_back((played - markerSentUsec[k]) / 1000.0);
    }
    return out;
}
