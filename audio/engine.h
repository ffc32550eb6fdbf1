#pragma once

#include "audio/codec.h"
#include "audio/devices.h"
#include "audio/drift.h"
#include "audio/playout.h"
#include "audio/resampler.h"
#include "audio/tone.h"
#include "audio/tot.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
class QTimer;

// Intervals of the engine's timers. The defaults are the daemon's; tests
// shorten or stretch them so that they can drive the slots themselves.
struct EngineTiming
{
    int capturePollMs = 10;
    int outputTickMs = -1;      // below 0: one frame duration
    int playbackRetryMs = 3000; // also the period of retries after a failed playback open
    int captureRetryMs = 3000;
    int reopenDelayMs = 100;
    // A card with a clock that is open but goes this long without a frame
    // captured (or, during an over, without taking a period) has gone away
    // under us (a USB card unplugged, a sound server ended): it is closed
    // and retried like a device that failed to open. 0: never.
    int deviceStallMs = 2000;
    // Holds the playout to the system clock on devices without a clock;
    // tests whose fake card plays only when told switch it off.
    bool throttleToClock = true;
};

// The daemon's one audio object: ALSA capture and playback, the Opus codec,
// the per-speaker decoders, the software output buffer and the downlink
// time-out. Runs entirely on the event-loop thread.
class AudioEngine : public QObject
{
    Q_OBJECT

public:
    // The card's queue: a few periods of 10 ms, enough to ride out the
    // loop's longest stalls (a file written with fsync on a busy disk).
    static constexpr int kCardPeriodMs = 10;
    static constexpr int kCardPeriods = 6;
    // The longest a close waits for the card to play what it holds.
    static constexpr int kCloseDrainLimitMs = 120;

    explicit AudioEngine(QObject *parent = nullptr);
    // Tests hand in their own device backend; the daemon uses ALSA's.
    AudioEngine(PcmBackend &backend, QObject *parent = nullptr);
    ~AudioEngine() override;

    bool init(int sampleRate, int channels, int bitrate, int complexity, int frameDurationMs);
    void setInputDevice(const QString &name);
    void setOutputDevice(const QString &name);
    // Names a failed device is retried on after its own, in order; the first
    // that opens becomes the device (a card that appears after start).
    void setFallbackDevices(const QStringList &names);
    // A device that does not open is tried again every few seconds until it
    // does or is closed; one log line when it fails, one when it is back.
    bool openPlayback();
    bool openCapture();
    void closePlayback();
    void closeCapture();
    bool playbackRetryPending() const;
    bool captureRetryPending() const;
    QString inputDevice() const { return m_inputDevice; }
    QString outputDevice() const { return m_outputDevice; }
    // Takes the values as given; announcements are checked before
    // (refusedQualityField).
    void applyAudioQuality(int sampleRate, int bitrate, int complexity, int frameDurationMs);

    void setMicMuted(bool muted);
    void setSpeakerMuted(bool muted);
    // Whether anyone takes the uplink's frames: the gateway wants them only
    // while it transmits. Captured audio is always read, shaped and metered;
    // it is encoded (and sealed and emitted) only while wanted. Each over
    // starts from a fresh encoder, with the audio captured after it began.
    // Wanted until told otherwise.
    void setUplinkWanted(bool wanted);
    bool isUplinkWanted() const { return m_uplinkWanted; }
    void setTxTone(float bass, float mid, float treble);
    void setRxTone(float bass, float mid, float treble);

    void clearBuffers();
    void resetDecoder();
    OpusDecoder *decoderFor(uint userId);

    // Room key and sealing of voice frames.
    void setRoomKey(const QByteArray &keyBytes);
    QByteArray sealFrame(const QByteArray &frame);
    QByteArray openFrame(const QByteArray &payload);
    void ensureCrypto();
    // False while the room has a key that cannot be used (it does not decode
    // to 32 bytes, or the crypto library did not load): no frame goes out
    // then, since the room would get it in the clear.
    bool canSendVoice() const { return !m_roomKeySet || (m_keyValid && m_cryptoLoaded); }

    // Queues a tone (interleaved, ch channels) for the playout, which mixes
    // it over the room's audio at the card's pace.
    void playTone(const QByteArray &pcm, int ch);

    // Injection points for tests: the wall clock (ms since the epoch) of the
    // time-out bookkeeping and the timer intervals.
    void setClock(std::function<qint64()> clock);
    void setTiming(const EngineTiming &timing);
    // The warning tone plays only while this says so (the transmitter is
    // keyed); unset, it always may.
    void setWarningToneGate(std::function<bool()> gate) { m_warningToneGate = std::move(gate); }

    // Read-only views of the state, for tests; the status writers read the
    // public members below.
    int sampleRate() const { return m_sampleRate; }
    int serverSampleRate() const { return m_serverSampleRate; }
    int outputRate() const { return m_outputRate; }
    int frameSamples() const { return m_frameSamples; }
    int bitrate() const { return m_bitrate; }
    int complexity() const { return m_complexity; }
    int captureChannels() const { return m_captureChannels; }
    int outputChannels() const { return m_outputChannels; }
    int frameDurationMs() const { return m_frameDurationMs; }
    int outputFrameBytes() const { return m_outputFrameBytes; }
    bool isCaptureOpen() const { return m_captureOpen; }
    bool isPlaybackOpen() const { return m_playbackOpen; }
    bool isPrimed() const { return m_primed; }
    int underrunCount() const { return m_underrunCount; }
    int bufferedBytes() const { return m_outputBuffer.size(); }
    bool isPlayoutRunning() const { return m_playoutRunning; }
    int queuedToneBytes() const { return m_toneQueue.size(); }
    double playoutSpeed() const { return m_drift.speed(); }
    int decoderCount() const { return m_decoders.size(); }
    bool hasEncoder() const { return m_encoder != nullptr; }
    bool isKeyValid() const { return m_keyValid; }
    bool isTotMuted() const { return m_tot.muted; }
    uint totUserId() const { return m_tot.userId; }
    const ToneEq &txTone() const { return m_txTone; }
    const ToneEq &rxTone() const { return m_rxTone; }

    // Written directly by start-up and the operator commands.
    int micGain = 100;     // percent, 0..200
    int speakerGain = 100; // percent, 0..200
    bool agcEnabled = false;
    float agcGain = 1.0f;
    int totSeconds = 0; // below 1: unlimited
    // Read directly by the status and level-meter writers.
    int inputLevel = 0;  // 0..100
    int outputLevel = 0; // 0..100
    // The largest sample on the same scale, falling like the levels; and how
    // many frames reached full scale since start (a counter, so that no clip
    // between two readings is lost).
    int inputPeak = 0;
    int outputPeak = 0;
    quint32 inputClips = 0;
    quint32 outputClips = 0;
    bool micMuted = false;
    bool speakerMuted = false;

signals:
    void audioEncoded(QByteArray data);
    // Declared and deliberately never emitted: levels are read from
    // inputLevel and outputLevel, failures go to the log. Keep them.
    void audioLevelChanged(int inputLevel, int outputLevel);
    void error(QString message);
    void totExpired();
    void totWarning();
    // A frame was encoded but not sent: canSendVoice() is false.
    void voiceWithheld();
    // The current over ended: its talker paused for the gap of an over.
    void overEnded();

public slots:
    void onAudioReceived(QByteArray data);
    void onAudioReceivedFrom(uint userId, QByteArray data);

private slots:
    void onInputReadyRead();
    void onOutputBufferTimer();
    void onTotExpired();
    void onTotWarning();
    void onOverPause();

private:
    void shutdown();
    bool recreateCodec(int rate);
    void destroyDecoders();
    void armPlaybackRetry();
    bool openPlaybackOn(const QString &name, bool report);
    bool openCaptureOn(const QString &name, bool report);
    // After an attempt: the retry timer and the one line per change of state.
    void settleAttempt(PcmStream stream, bool opened);
    void retryDevice(PcmStream stream);
    QStringList retryNames(const QString &current) const;
    void giveUpPlayback();
    void servePlayback();
    void startPlayout();
    void stopPlayout();
    void watchPlayback(bool on);
    void updateOutputTick();
    bool captureAheadOfClock();
    void readWaitingFrames();
    void updateCaptureWake();
    void playPeriod(QByteArray &period);
    bool concealLoss();
    void concealMissingFrames(uint userId, OpusDecoder *decoder);
    bool concealFrame(OpusDecoder *decoder);
    void shapeDownlink(QByteArray &pcm);
    void reopenAfterQualityChange(bool playback, bool capture);
    // The stall watch (devicewatch.cpp).
    void watchDevices();
    void startDeviceWatch();
    void reopenStalled(PcmStream stream);
    bool totPasses(uint userId, qint64 nowMs);
    void startTotTimer(QTimer *&timer, const char *name, void (AudioEngine::*slot)(), int ms);
    void stopTotTimers();
    void playWarningTone();
    bool playWavWarning(int ch);
    void playSyntheticWarning(int ch);
    // The frame duration set, or 20 ms while none is.
    int frameDurationInUseMs() const;
    int outputTickInterval() const;

    PcmBackend &m_backend;
    std::function<qint64()> m_clock;
    EngineTiming m_timing;

    int m_sampleRate = 48000;
    int m_serverSampleRate = 48000;
    int m_outputRate = 48000;
    int m_channels = 1;
    int m_frameSamples = 960;
    int m_bitrate = 32000;
    int m_complexity = 5;
    int m_captureChannels = 1;
    int m_outputChannels = 2;
    int m_frameDurationMs = 20;

    EncoderPtr m_encoder;
    bool m_uplinkWanted = true;
    DecoderPtr m_defaultDecoder;
    DecoderSet m_decoders;
    QSet<uint> m_decoderFailures; // talkers whose decoder failed at the current quality; logged once

    std::unique_ptr<PcmHandle> m_captureHandle;
    std::unique_ptr<PcmHandle> m_playbackHandle;
    QString m_inputDevice;
    QString m_outputDevice;
    bool m_captureOpen = false;
    bool m_playbackOpen = false;
    QTimer *m_captureTimer = nullptr; // exists while a capture device without poll descriptors is open
    std::vector<std::unique_ptr<QSocketNotifier>> m_captureNotifiers;
    std::vector<PcmPollFd> m_captureFds;
    unsigned long m_captureBufferFrames = 0;
    int m_captureWakeFrames = 1; // whole frames the device gathers before it wakes the loop
    QElapsedTimer m_captureClock;
    qint64 m_capturedSamples = 0;
    QTimer *m_outputTimer = nullptr;
    QStringList m_fallbackDevices;
    QTimer *m_playbackRetryTimer = nullptr;
    QTimer *m_captureRetryTimer = nullptr;
    bool m_playbackWanted = false; // opened by the caller and not closed since
    bool m_captureWanted = false;
    bool m_playbackFailing = false; // the failure has been logged
    bool m_captureFailing = false;
    QTimer *m_deviceWatchTimer = nullptr;
    QElapsedTimer m_captureSeen;  // since the last frame captured
    QElapsedTimer m_playbackSeen; // since the card last took a period

    QByteArray m_outputBuffer;
    int m_outputFrameBytes = 0;
    bool m_primed = false;
    int m_underrunCount = 0;

    // The playout: the card asks for a period whenever it has room for
    // one, and between overs it is stopped.
    std::vector<std::unique_ptr<QSocketNotifier>> m_playbackNotifiers;
    std::vector<PcmPollFd> m_playbackFds;
    unsigned long m_periodFrames = 0;
    long m_playbackBufferFrames = 0;
    bool m_playoutRunning = false;
    // A device without a clock of its own (ALSA's null and file plugins)
    // takes whatever it is given: the playout never runs much faster than
    // the system clock, and waits for the next tick when it would.
    QElapsedTimer m_playoutClock;
    qint64 m_playoutFrames = 0;
    bool m_throttled = false;
    StretchReader m_reader;
    DriftControl m_drift;
    QByteArray m_toneQueue; // mono at outputRate
    uint m_lastTalker = 0;
    qint64 m_lastFrameMs = 0;
    int m_concealed = 0;            // frames concealed since the talker's last real one
    double m_arrivalJitterMs = 0.0; // mean deviation of his frames' spacing

    // Settings in dB and the sections of each direction's equaliser.
    ToneEq m_txTone;
    ToneEq m_rxTone;

    Resampler m_resampler;

    TotTracker m_tot;
    QTimer *m_totTimer = nullptr;
    QTimer *m_totWarningTimer = nullptr;
    QTimer *m_overEndTimer = nullptr;
    std::function<bool()> m_warningToneGate;

    QByteArray m_key;
    bool m_keyValid = false;
    bool m_roomKeySet = false; // the room has a key, usable or not
    bool m_cryptoLoaded = false;
};

// Start-up's device probe: opens the name for capture, without waiting for a
// busy card, and closes it at once. Names that do not select a sound device
// never open.
bool canOpenCapture(const QString &name);
bool canOpenCapture(PcmBackend &backend, const QString &name);
