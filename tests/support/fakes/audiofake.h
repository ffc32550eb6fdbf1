#pragma once

#include "audio/devices.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <climits>

class AudioEngine;

// Sound devices that ALSA's plugins cannot express: fixed rates or channel
// counts, refused parameters, writes that fail. Each device records what
// the engine wrote and serves what the test queued for capture.
struct FakeDeviceSpec
{
    QVector<unsigned> rates;    // accepted rates, nearest wins; empty: any
    QVector<unsigned> channels; // accepted channel counts; empty: any
    int openError = 0;          // negative: open fails with it
    int hwError = 0;            // negative: installing the parameters fails
    int swError = 0;            // negative: software parameters refused
};

class FakeBackend;

class FakePcm : public PcmHandle
{
public:
    FakePcm(FakeBackend &owner, PcmStream stream, const FakeDeviceSpec &spec);
    ~FakePcm() override;

    int setHwParams(const HwRequest &request, HwResult &accepted) override;
    int setSwParams(unsigned long startThreshold, unsigned long availMin,
                    unsigned long stopThreshold) override;
    int prepare() override { return 0; }
    int start() override
    {
        ++starts;
        return 0;
    }
    long avail() override;
    long readFrames(void *buffer, unsigned long frames) override;
    long writeFrames(const void *buffer, unsigned long frames) override;
    int recover(int code) override
    {
        ++recovers;
        lastRecoverCode = code;
        if (recoverResult >= 0) {
            readError = 0;
            if (availOverride < -1)
                availOverride = -1;
        }
        return recoverResult;
    }
    PcmState state() override { return pcmState; }
    int drain() override
    {
        ++drains;
        queued = 0;
        return 0;
    }
    int drop() override
    {
        ++drops;
        queued = 0;
        return 0;
    }
    int setNonBlocking(bool on) override
    {
        nonBlocking = on;
        return 0;
    }
    std::vector<PcmPollFd> pollDescriptors() override { return {}; }
    bool pollReady(std::vector<PcmPollFd> &) override { return true; }
    // Playback: the card plays `frames` of what it holds, making room.
    void consume(unsigned long frames) { queued -= std::min<long>(queued, long(frames)); }

    PcmStream stream;
    FakeDeviceSpec spec;
    HwResult hw;
    unsigned long startThreshold = 0;
    unsigned long availMin = 0;
    QByteArray written;       // every byte written, in order
    QVector<long> writeSizes; // frames per write call
    QByteArray captureData;   // bytes served to reads, consumed from the front
    long availOverride = -1;  // >= 0 (or an error code < -1): what avail() says
    long writeResult = 0;     // negative: every write fails with it
    long readError = 0;       // negative: every read fails with it until recover()
    int recoverResult = 0;
    PcmState pcmState = PcmState::Running;
    int starts = 0;
    int recovers = 0;
    int lastRecoverCode = 0;
    int drains = 0;
    int drops = 0;
    bool nonBlocking = false;
    long queued = 0; // playback frames written and not yet played

private:
    FakeBackend &m_owner;
};

class FakeBackend : public PcmBackend
{
public:
    int open(const QString &name, PcmStream stream, std::unique_ptr<PcmHandle> &handle) override;
    QString errorText(int code) const override { return QStringLiteral("fake error %1").arg(code); }
    QStringList definedNames() const override { return devices.keys(); }

    QMap<QString, FakeDeviceSpec> devices;
    QStringList opened;          // "<name> playback|capture" per successful open
    FakePcm *playback = nullptr; // the open handles, null once closed
    FakePcm *capture = nullptr;
    QVector<int> playbackDrainsAtClose; // drain() calls of each playback handle, at its end
};

// An engine at the daemon's codec defaults on `backend`, whose device
// "default" is replaced by `spec`; its timers are stretched so that only the
// test drives the capture poll and the output tick.
std::unique_ptr<AudioEngine> makeDrivenEngine(FakeBackend &backend, const FakeDeviceSpec &spec,
                                              int playbackRetryMs = INT_MAX);

// A tone of n samples at rate, continuing the phase from sample `offset`.
QByteArray sineFrame(int n, double frequency, int rate, double amplitude, int offset = 0);

// Frequency of a tone estimated from its zero crossings.
double zeroCrossingFrequency(const QByteArray &pcm, int rate);

// Counts the messages logged while it lives (texts as the logger printed them).
class MessageLog
{
public:
    MessageLog();
    ~MessageLog();
    int count(const QString &text) const;
    QStringList lines;
};
