// The device side of the engine, the same classes for both directions: the
// keeper against a stub path, the wake-ups from a device's descriptors, and
// the engine's stall watch and tick on devices whose descriptors never
// signal (a card that went away under open streams).
#include "audio/codec.h"
#include "audio/devicekeeper.h"
#include "audio/engine.h"
#include "audio/pcmwakeups.h"
#include "tests/support/fakes/audiofake.h"

#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <poll.h>
#include <unistd.h>

Q_DECLARE_METATYPE(PcmStream)

namespace {

const QString kCard = QStringLiteral("hw:1,0");
const QString kLateCard = QStringLiteral("plughw:CARD=Device,DEV=0");

// A path that takes whatever device it is given, or refuses all.
class StubPath : public DeviceUser
{
public:
    bool attach(std::unique_ptr<PcmHandle> handle, bool report) override
    {
        calls << QStringLiteral("attach %1").arg(report ? "reporting" : "quiet");
        if (!accepts)
            return false;
        m_handle = std::move(handle);
        return true;
    }
    void detach(bool gone) override
    {
        calls << (gone ? QStringLiteral("detach gone") : QStringLiteral("detach"));
        m_handle.reset();
    }
    bool isAttached() const override { return m_handle != nullptr; }
    bool expectsLife() const override { return isAttached() && busy; }
    void serve() override { ++serves; }
    // The device moved audio.
    void moved() { lifeSeen(); }
    // The path closed the device on its own, as the playout does after
    // persistent write failures.
    void giveUp() { m_handle.reset(); }

    bool accepts = true;
    bool busy = false;
    int serves = 0;
    QStringList calls;

private:
    std::unique_ptr<PcmHandle> m_handle;
};

// Only descriptors: one, flagged as the test says; records what the
// wake-ups reported ready.
class PollOnlyPcm : public PcmHandle
{
public:
    explicit PollOnlyPcm(PcmPollFd fd) : m_fd(fd) {}
    int setHwParams(const HwRequest &, HwResult &) override { return 0; }
    int setSwParams(unsigned long, unsigned long, unsigned long) override { return 0; }
    int prepare() override { return 0; }
    int start() override { return 0; }
    long avail() override { return 0; }
    long readFrames(void *, unsigned long) override { return 0; }
    long writeFrames(const void *, unsigned long) override { return 0; }
    int recover(int) override { return 0; }
    PcmState state() override { return PcmState::Running; }
    int drain() override { return 0; }
    int drop() override { return 0; }
    int setNonBlocking(bool) override { return 0; }
    std::vector<PcmPollFd> pollDescriptors() override { return {m_fd}; }
    bool pollReady(std::vector<PcmPollFd> &fds) override
    {
        revents = fds.at(0).revents;
        return true;
    }

    short revents = 0;

private:
    PcmPollFd m_fd;
};

// Forwards to a fake device, with a descriptor that never becomes ready;
// records its close.
class QuietPcm : public PcmHandle
{
public:
    QuietPcm(std::unique_ptr<PcmHandle> inner, int fd, QString name, QStringList &closed)
        : m_inner(std::move(inner)), m_fd(fd), m_name(std::move(name)), m_closed(closed)
    {
    }
    ~QuietPcm() override { m_closed << m_name; }
    int setHwParams(const HwRequest &request, HwResult &accepted) override
    {
        return m_inner->setHwParams(request, accepted);
    }
    int setSwParams(unsigned long start, unsigned long availMin, unsigned long stop) override
    {
        return m_inner->setSwParams(start, availMin, stop);
    }
    int prepare() override { return m_inner->prepare(); }
    int start() override { return m_inner->start(); }
    long avail() override { return m_inner->avail(); }
    long readFrames(void *buffer, unsigned long frames) override
    {
        return m_inner->readFrames(buffer, frames);
    }
    long writeFrames(const void *buffer, unsigned long frames) override
    {
        return m_inner->writeFrames(buffer, frames);
    }
    int recover(int code) override { return m_inner->recover(code); }
    PcmState state() override { return m_inner->state(); }
    int drain() override { return m_inner->drain(); }
    int drop() override { return m_inner->drop(); }
    int setNonBlocking(bool on) override { return m_inner->setNonBlocking(on); }
    std::vector<PcmPollFd> pollDescriptors() override { return {{m_fd, true, false, 0}}; }
    bool pollReady(std::vector<PcmPollFd> &) override { return false; }

private:
    std::unique_ptr<PcmHandle> m_inner;
    int m_fd;
    QString m_name;
    QStringList &m_closed;
};

class QuietBackend : public PcmBackend
{
public:
    QuietBackend() { QVERIFY(pipe(m_pipe) == 0); }
    ~QuietBackend() override
    {
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    int open(const QString &name, PcmStream stream, std::unique_ptr<PcmHandle> &handle) override
    {
        std::unique_ptr<PcmHandle> inner;
        const int rc = fake.open(name, stream, inner);
        if (rc < 0)
            return rc;
        const QString kind =
            stream == PcmStream::Playback ? QStringLiteral("playback") : QStringLiteral("capture");
        handle = std::make_unique<QuietPcm>(std::move(inner), m_pipe[0], kind, closed);
        return 0;
    }
    QString errorText(int code) const override { return fake.errorText(code); }
    QStringList definedNames() const override { return fake.definedNames(); }

    FakeBackend fake;
    QStringList closed; // "playback" or "capture", in the order the devices closed

private:
    int m_pipe[2] = {-1, -1};
};

// An engine on the backend's devices kCard, its timers driven by the test
// except for the stall watch.
std::unique_ptr<AudioEngine> quietEngine(QuietBackend &backend, const QString &playbackDevice, int stallMs)
{
    backend.fake.devices.insert(kCard, FakeDeviceSpec());
    backend.fake.devices.insert(kLateCard, FakeDeviceSpec());
    auto engine = std::make_unique<AudioEngine>(backend);
    EngineTiming timing;
    timing.capturePollMs = INT_MAX;
    timing.outputTickMs = INT_MAX;
    timing.playbackRetryMs = INT_MAX;
    timing.captureRetryMs = INT_MAX;
    timing.deviceStallMs = stallMs;
    timing.throttleToClock = false;
    engine->setTiming(timing);
    engine->init(48000, 1, 32000, 5, 20);
    engine->setInputDevice(kCard);
    engine->setOutputDevice(playbackDevice);
    if (!engine->openPlayback() || !engine->openCapture())
        return nullptr;
    return engine;
}

} // namespace

class TestEngineKeeper : public QObject
{
    Q_OBJECT

    FakeBackend m_backend;
    StubPath m_path;
    std::unique_ptr<DeviceKeeper> m_keeper;

    // One keeper for the row's direction on kCard, retried by hand.
    void makeKeeper()
    {
        QFETCH(PcmStream, stream);
        QFETCH(QString, title);
        QFETCH(QString, noun);
        QFETCH(QString, stall);
        m_titles = {title.toUtf8(), noun.toUtf8(), stall.toUtf8()};
        m_keeper = std::make_unique<DeviceKeeper>(
            m_backend, stream,
            DeviceKeeper::Names{m_titles[0].constData(), m_titles[1].constData(), m_titles[2].constData()},
            m_path);
        m_keeper->setRetryInterval(INT_MAX);
        m_keeper->setDevice(kCard);
    }
    QList<QByteArray> m_titles;

    static void directions()
    {
        QTest::addColumn<PcmStream>("stream");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("noun");
        QTest::addColumn<QString>("stall");
        QTest::newRow("playback") << PcmStream::Playback << "Playback"
                                  << "playback"
                                  << "stopped taking audio";
        QTest::newRow("capture") << PcmStream::Capture << "Capture"
                                 << "capture"
                                 << "stopped delivering audio";
    }

private slots:
    void init()
    {
        m_keeper.reset();
        m_path = StubPath();
        m_backend.devices.clear();
        m_backend.opened.clear();
    }

    // Capture waits for data, playback for room; a descriptor that cannot
    // signal what its stream waits for is watched for the other event.
    void wakeupsWaitForWhatTheStreamNeeds_data()
    {
        QTest::addColumn<PcmStream>("stream");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("event");
        QTest::newRow("capture, readable") << PcmStream::Capture << true << false << int(POLLIN);
        QTest::newRow("capture, either") << PcmStream::Capture << true << true << int(POLLIN);
        QTest::newRow("capture, writable only") << PcmStream::Capture << false << true << int(POLLOUT);
        QTest::newRow("playback, writable") << PcmStream::Playback << false << true << int(POLLOUT);
        QTest::newRow("playback, either") << PcmStream::Playback << true << true << int(POLLOUT);
        QTest::newRow("playback, readable only") << PcmStream::Playback << true << false << int(POLLIN);
    }
    void wakeupsWaitForWhatTheStreamNeeds()
    {
        QFETCH(PcmStream, stream);
        QFETCH(bool, read);
        QFETCH(bool, write);
        QFETCH(int, event);
        // The pipe's read end is ready once a byte waits, its write end always.
        int ends[2];
        QVERIFY(pipe(ends) == 0);
        const auto closeEnds = qScopeGuard([&] {
            ::close(ends[0]);
            ::close(ends[1]);
        });
        PollOnlyPcm pcm({event == POLLIN ? ends[0] : ends[1], read, write, 0});
        QObject context;
        int woken = 0;
        PcmWakeups wakeups;
        wakeups.watch(pcm, stream, false, &context, [&woken] { ++woken; });
        QVERIFY(!wakeups.isEmpty());
        QVERIFY(::write(ends[1], "x", 1) == 1);
        QCoreApplication::processEvents();
        QCOMPARE(woken, 0); // watched only once enabled
        wakeups.setEnabled(true);
        QTRY_VERIFY(woken > 0);
        QCOMPARE(int(pcm.revents), event);
        wakeups.clear();
        QVERIFY(wakeups.isEmpty());
        const int before = woken;
        QCoreApplication::processEvents();
        QCOMPARE(woken, before);
    }

    void failsThenComesBackOnAFallback_data() { directions(); }
    void failsThenComesBackOnAFallback()
    {
        QFETCH(QString, title);
        makeKeeper();
        FakeDeviceSpec busy;
        busy.openError = -EBUSY;
        m_backend.devices.insert(kCard, busy);
        m_keeper->setFallbackDevices({kCard, kLateCard});
        QSignalSpy found(m_keeper.get(), &DeviceKeeper::foundOn);
        QSignalSpy opened(m_keeper.get(), &DeviceKeeper::opened);
        MessageLog log;

        QVERIFY(!m_keeper->open());
        QVERIFY(m_keeper->isWanted() && m_keeper->retryPending());
        QCOMPARE(log.count(QStringLiteral("[Audio] %1 open: \"fake error -16\"").arg(title)), 1);
        m_keeper->retry(); // neither name opens: nothing more is said
        QCOMPARE(log.lines.size(), 1);
        QVERIFY(m_keeper->retryPending());

        m_backend.devices.insert(kLateCard, FakeDeviceSpec());
        m_keeper->retry();
        QVERIFY(m_keeper->isOpen());
        QCOMPARE(m_keeper->device(), kLateCard);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0][0].toString(), kLateCard);
        QCOMPARE(opened.size(), 1);
        QVERIFY(!m_keeper->retryPending());
        QCOMPARE(log.count(QStringLiteral("[Audio] %1 device open: \"%2\"").arg(title, kLateCard)), 1);
        QCOMPARE(m_path.calls, QStringList{"attach quiet"});

        QVERIFY(m_keeper->open());
        QCOMPARE(m_path.calls.size(), 1);
    }

    // A device whose parameters the path refuses fails like one that does
    // not open; closing ends the retries.
    void refusedDeviceIsRetriedUntilClosed_data() { directions(); }
    void refusedDeviceIsRetriedUntilClosed()
    {
        makeKeeper();
        m_backend.devices.insert(kCard, FakeDeviceSpec());
        m_path.accepts = false;
        QVERIFY(!m_keeper->open());
        QVERIFY(!m_backend.playback && !m_backend.capture);
        QVERIFY(m_keeper->retryPending());
        QCOMPARE(m_path.calls, QStringList{"attach reporting"});
        m_keeper->close();
        QVERIFY(!m_keeper->retryPending() && !m_keeper->isWanted());
        m_path.accepts = true;
        m_keeper->retry();
        QVERIFY(!m_keeper->isOpen());
        QCOMPARE(m_backend.opened.size(), 1);
    }

    void stalledDeviceIsClosedAndRetried_data() { directions(); }
    void stalledDeviceIsClosedAndRetried()
    {
        QFETCH(QString, title);
        QFETCH(QString, stall);
        makeKeeper();
        m_backend.devices.insert(kCard, FakeDeviceSpec());
        QVERIFY(m_keeper->open());
        QTest::qWait(3);
        // Judged only while the path expects the device to move audio.
        QVERIFY(!m_keeper->quiet(1));
        m_path.busy = true;
        QVERIFY(m_keeper->quiet(1));
        QVERIFY(!m_keeper->quiet(60'000));
        m_path.moved();
        QVERIFY(!m_keeper->quiet(1000));
        m_keeper->serve();
        QCOMPARE(m_path.serves, 1);

        MessageLog log;
        m_keeper->reportStall();
        QCOMPARE(
            log.count(QStringLiteral("[Audio] %1 device %2 — reopening: \"%3\"").arg(title, stall, kCard)),
            1);
        m_keeper->reopenStalled();
        QCOMPARE(m_path.calls.last(), QStringLiteral("detach gone"));
        QVERIFY(!m_keeper->isOpen());
        QVERIFY(m_keeper->isWanted() && m_keeper->retryPending());
        m_keeper->retry();
        QVERIFY(m_keeper->isOpen());
        QCOMPARE(log.count(QStringLiteral("[Audio] %1 device open: \"%2\"").arg(title, kCard)), 1);
    }

    // A path that gave its device up gets one attempt after the interval,
    // unless the device is open again by then.
    void reopenLaterTriesOnce_data() { directions(); }
    void reopenLaterTriesOnce()
    {
        QFETCH(QString, noun);
        makeKeeper();
        m_keeper->setRetryInterval(0);
        m_backend.devices.insert(kCard, FakeDeviceSpec());
        QVERIFY(m_keeper->open());
        MessageLog log;
        m_keeper->reopenLater();
        QTest::qWait(20);
        QCOMPARE(log.count(QStringLiteral("Retrying")), 0);

        m_path.giveUp();
        m_keeper->reopenLater();
        QTRY_VERIFY(m_keeper->isOpen());
        QCOMPARE(log.count(QStringLiteral("[Audio] Retrying %1 open...").arg(noun)), 1);
        QCOMPARE(m_backend.opened.size(), 2);
    }

    // The engine's watch over both directions: a capture device that stops
    // delivering takes the playback of the same card with it, playback
    // closed first; a playback device that stops taking audio during an over
    // goes alone.
    void engineClosesWhatWentQuiet_data()
    {
        QTest::addColumn<QString>("playbackDevice");
        QTest::addColumn<bool>("over");
        QTest::addColumn<QStringList>("closed");
        QTest::addColumn<QString>("warning");
        QTest::newRow("capture on the card that plays too")
            << kCard << false << QStringList{"playback", "capture"}
            << "[Audio] Capture device stopped delivering audio — reopening: \"hw:1,0\"";
        QTest::newRow("capture on a card of its own")
            << kLateCard << false << QStringList{"capture"}
            << "[Audio] Capture device stopped delivering audio — reopening: \"hw:1,0\"";
        QTest::newRow("playback during an over")
            << kCard << true << QStringList{"playback"}
            << "[Audio] Playback device stopped taking audio — reopening: \"hw:1,0\"";
    }
    void engineClosesWhatWentQuiet()
    {
        QFETCH(QString, playbackDevice);
        QFETCH(bool, over);
        QFETCH(QStringList, closed);
        QFETCH(QString, warning);
        QuietBackend backend;
        const std::unique_ptr<AudioEngine> opened = quietEngine(backend, playbackDevice, 40);
        QVERIFY(opened);
        AudioEngine &engine = *opened;
        QVERIFY(!engine.capturePath().isPolledByTimer());
        MessageLog log;
        if (over) {
            // The radio's side stays quiet by itself: nothing is captured while muted.
            engine.setMicMuted(true);
            EncoderPtr encoder = createEncoder(48000, 1, 32000, 5);
            for (int i = 0; i < 5; ++i)
                engine.onAudioReceivedFrom(
                    7, encodeFrame(encoder.get(), sineFrame(960, 1000.0, 48000, 8000.0), 960));
            QVERIFY(engine.isPlayoutRunning());
        }
        QVERIFY(backend.closed.isEmpty());

        QTRY_COMPARE(backend.closed, closed);
        QCOMPARE(log.count(warning), 1);
        QCOMPARE(engine.isPlaybackOpen(), !closed.contains("playback"));
        QCOMPARE(engine.isCaptureOpen(), !closed.contains("capture"));
        QCOMPARE(engine.playbackRetryPending(), closed.contains("playback"));
        QCOMPARE(engine.captureRetryPending(), closed.contains("capture"));
    }

    // On a card with descriptors an idle gateway has no tick: sound on the
    // radio starts it, to let the meter fall, and it stops once it has.
    void theTickRunsOnlyWhileTheMeterFalls()
    {
        QuietBackend backend;
        const std::unique_ptr<AudioEngine> engine = quietEngine(backend, kCard, 0);
        QVERIFY(engine);
        QVERIFY(!engine->playout().isTicking());
        backend.fake.capture->captureData = sineFrame(960, 1000.0, 48000, 8000.0);
        engine->capturePath().onInputReadyRead();
        QVERIFY(engine->inputLevel > 0);
        QVERIFY(engine->playout().isTicking());
        for (int i = 0; i < 20 && engine->playout().isTicking(); ++i)
            engine->playout().onOutputBufferTimer();
        QCOMPARE(engine->inputLevel, 0);
        QVERIFY(!engine->playout().isTicking());
    }
};

QTEST_GUILESS_MAIN(TestEngineKeeper)
#include "test_engine_keeper.moc"
