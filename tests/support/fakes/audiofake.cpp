/*
 * Stands in for the sound card: FakeBackend::open hands the engine a FakePcm built from the
 * FakeDeviceSpec registered under the device name. The engine then negotiates parameters, reads
 * and writes through that handle, while the test reaches the same object through the backend's
 * playback and capture pointers. The backend must outlive its handles, because each one reports to
 * it on destruction. Samples are 16 bits wide, so a frame takes channels * 2 bytes. Tone helpers
 * and a log counter complete the set.
 */
#include "tests/support/fakes/audiofake.h"

#include "audio/engine.h"

#include <QtGlobal>

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// With {44100, 48000} accepted and 46000 wanted the distances are 1900 and 2000, so 44100 wins. On
// a tie min_element keeps the value listed first.
unsigned nearest(const QVector<unsigned> &accepted, unsigned wanted)
{
    if (accepted.isEmpty())
        return wanted;
    return *std::min_element(accepted.begin(), accepted.end(), [wanted](unsigned a, unsigned b) {
        // Widened to signed 64 bits, since an unsigned difference below zero would wrap to a huge
        // distance.
        return std::llabs(qint64(a) - wanted) < std::llabs(qint64(b) - wanted);
    });
}

MessageLog *activeLog = nullptr;
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (activeLog)
        activeLog->lines << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

FakePcm::FakePcm(FakeBackend &owner, PcmStream stream, const FakeDeviceSpec &spec)
    : stream(stream), spec(spec), m_owner(owner)
{
}

FakePcm::~FakePcm()
{
    if (stream == PcmStream::Playback)
        m_owner.playbackDrainsAtClose.append(drains);
    // After a reopen the pointer may already name a newer handle, which the end of the old one
    // must not clear.
    if (m_owner.playback == this)
        m_owner.playback = nullptr;
    if (m_owner.capture == this)
        m_owner.capture = nullptr;
}

int FakePcm::setHwParams(const HwRequest &request, HwResult &accepted)
{
    hw.channels = nearest(spec.channels, request.channels);
    hw.rate = nearest(spec.rates, request.rate);
    // At 48000 Hz a request of 100 ms gives 4800 frames, and no request gives half a second,
    // 24000. The period below defaults to a quarter of the buffer. The 64-bit product keeps long
    // times from overflowing.
    hw.bufferFrames = request.bufferMs ? quint64(hw.rate) * request.bufferMs / 1000 : hw.rate / 2;
    hw.periodFrames = request.periodMs ? quint64(hw.rate) * request.periodMs / 1000 : hw.bufferFrames / 4;
    hw.periodFrames = std::min(hw.periodFrames, hw.bufferFrames);
    // Channels and rate are reported even when hwError makes the call fail; the period and buffer
    // sizes are filled in on success.
    accepted.channels = hw.channels;
    accepted.rate = hw.rate;
    if (spec.hwError < 0)
        return spec.hwError;
    accepted.periodFrames = hw.periodFrames;
    accepted.bufferFrames = hw.bufferFrames;
    return 0;
}

int FakePcm::setSwParams(unsigned long threshold, unsigned long minimum, unsigned long)
{
    if (spec.swError < 0)
        return spec.swError;
    startThreshold = threshold;
    availMin = minimum;
    return 0;
}

long FakePcm::avail()
{
    // The value -1 means no override, so it cannot itself be used as a faked error code.
    if (availOverride != -1)
        return availOverride;
    // Room is the buffer less what was written and not yet played; consume(), drain() and drop()
    // win it back.
    if (stream == PcmStream::Playback)
        return long(hw.bufferFrames) - queued;
    return captureData.size() / long(hw.channels * 2);
}

long FakePcm::readFrames(void *buffer, unsigned long frames)
{
    if (readError < 0)
        return readError;
    // Returns fewer frames than asked when captureData runs short, and 0 once it is empty.
    const long bytes = std::min<long>(long(frames * hw.channels * 2), captureData.size());
    std::memcpy(buffer, captureData.constData(), size_t(bytes));
    captureData.remove(0, int(bytes));
    return bytes / long(hw.channels * 2);
}

long FakePcm::writeFrames(const void *buffer, unsigned long frames)
{
    // Recorded before the failure check, so refused writes show up in writeSizes but not in
    // written or queued.
    writeSizes << long(frames);
    if (writeResult < 0)
        return writeResult;
    written.append(static_cast<const char *>(buffer), int(frames * hw.channels * 2));
    queued += long(frames);
    return long(frames);
}

int FakeBackend::open(const QString &name, PcmStream stream, std::unique_ptr<PcmHandle> &handle)
{
    const auto it = devices.constFind(name);
    if (it == devices.constEnd())
        return -2; // ENOENT, as ALSA reports an unknown name
    if (it->openError < 0)
        return it->openError;
    // The handle keeps its own copy of the spec, so later changes to devices do not reach it. A
    // failed open has returned by now and leaves opened and the pointers as they were.
    auto pcm = std::make_unique<FakePcm>(*this, stream, *it);
    (stream == PcmStream::Playback ? playback : capture) = pcm.get();
    opened << name +
                  (stream == PcmStream::Playback ? QStringLiteral(" playback") : QStringLiteral(" capture"));
    handle = std::move(pcm);
    return 0;
}

MessageLog::MessageLog()
{
    // Set before the handler goes in, and cleared after it comes out in the destructor, so
    // collect() finds the log for as long as it is installed.
    activeLog = this;
    previousHandler = qInstallMessageHandler(collect);
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(previousHandler);
    activeLog = nullptr;
}

// Counts lines, not occurrences: a line holding the text twice counts once.
int MessageLog::count(const QString &text) const
{
    return int(
        std::count_if(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); }));
}

QByteArray sineFrame(int n, double frequency, int rate, double amplitude, int offset)
{
    QByteArray pcm(n * 2, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        // Using offset + i lets consecutive frames join without a phase jump: after 160 samples,
        // the next frame passes offset 160. The amplitude must fit a qint16.
        const double v = amplitude * std::sin(2.0 * M_PI * frequency * (offset + i) / rate);
        qToLittleEndian<qint16>(qint16(std::lround(v)), reinterpret_cast<uchar *>(pcm.data()) + 2 * i);
    }
    return pcm;
}

double zeroCrossingFrequency(const QByteArray &pcm, int rate)
{
    const auto *s = reinterpret_cast<const qint16 *>(pcm.constData());
    const int n = pcm.size() / 2;
    int crossings = 0;
    for (int i = 1; i < n; ++i) {
        if ((s[i - 1] < 0) != (s[i] < 0))
            ++crossings;
    }
    // A cycle has two crossings, and n samples span n - 1 intervals: 2000 crossings in 8001
    // samples at 8000 Hz give 1000 Hz.
    return n > 1 ? crossings / 2.0 * rate / (n - 1) : 0.0;
}

std::unique_ptr<AudioEngine> makeDrivenEngine(FakeBackend &backend, const FakeDeviceSpec &spec,
                                              int playbackRetryMs)
{
    backend.devices.clear();
    backend.opened.clear();
    backend.devices.insert(QStringLiteral("default"), spec);
    auto engine = std::make_unique<AudioEngine>(backend);
    EngineTiming timing;
    // INT_MAX milliseconds is almost 25 days, far beyond any test run.
    timing.capturePollMs = INT_MAX;
    timing.outputTickMs = INT_MAX;
    timing.playbackRetryMs = playbackRetryMs;
    timing.throttleToClock = false;
    engine->setTiming(timing);
    // A refused init yields null, so callers must check the result before using the engine.
    if (!engine->init(48000, 1, 32000, 5, 20))
        return nullptr;
    return engine;
}
