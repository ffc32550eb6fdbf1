#pragma once

// Reading a card's recording of the downlink: a test voice of a steady tone
// with marker frames of another pitch, sent on a schedule with losses and
// jitter; and from the recording the gaps, the markers and what else was
// heard, in windows of a few ms.

#include "tests/support/sim/jackcard.h"

#include <QByteArray>
#include <QVector>

#include <vector>

struct ProbeVoice
{
    static constexpr int kRate = 48000;
    static constexpr int kFrame = 960; // 20 ms
    static constexpr double kToneHz = 600.0;
    static constexpr double kMarkerHz = 1800.0;
    static constexpr int kMarkerEvery = 25; // one marker frame each 500 ms
    static constexpr double kAmplitude = 8000.0;

    static bool isMarker(int frame) { return frame % kMarkerEvery == kMarkerEvery / 2; }
    // Frame k of the voice as PCM: the tone, or the marker pitch, phase continuous.
    static QByteArray pcm(int frame);
};

// When each frame of an over leaves the sender: every 20 ms, delayed by a
// random jitter (the order kept, as one path of the network keeps it), and
// some frames lost (never a marker).
struct ProbeSchedule
{
    struct Entry
    {
        int frame = 0;
        qint64 dueUsec = 0;
        qint64 nominalUsec = 0; // on the sender's clock, before the path's delay
        bool lost = false;
    };
    std::vector<Entry> entries;

    static ProbeSchedule make(int frames, qint64 startUsec, double lossRatio, int jitterMs, quint32 seed);
};

struct ProbeWindow
{
    double rms = 0.0;
    double tone = 0.0;    // amplitude at the voice's pitch
    double marker = 0.0;  // at the marker pitch
    double warning = 0.0; // at 880 Hz
};

struct ProbeResult
{
    int windowMs = 5;
    std::vector<ProbeWindow> windows;
    int firstHeard = -1; // windows of the over: first and last above the floor
    int lastHeard = -1;
    int gaps = 0; // runs of quiet windows inside the over
    int longestGapMs = 0;
    std::vector<qint64> markerFrames; // recording index of each marker's onset
};

ProbeResult analyseRecording(const std::vector<float> &recording, int rate, int windowMs = 5);

// Latency of each marker: played (the card's stamps) minus sent; empty when
// the counts do not match.
std::vector<double> markerLatenciesMs(const ProbeResult &result, const std::vector<JackStamp> &stamps,
                                      const std::vector<qint64> &markerSentUsec, int rate);
