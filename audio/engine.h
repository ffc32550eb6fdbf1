#pragma once

#include "audio/capturepath.h"
#include "audio/codec.h"
#include "audio/devicekeeper.h"
#include "audio/devices.h"
#include "audio/downlinktimeout.h"
#include "audio/enginetiming.h"
#include "audio/playoutpath.h"
#include "audio/quality.h"
#include "audio/roomseal.h"
#include "audio/tone.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QTimer;

// The daemon's one audio object: ALSA capture and playback, the Opus codec,
// the per-speaker decoders, the software output buffer and the downlink
// time-out. It owns its parts and wires them together: the capture path,
// the playout with its receive queue, one device keeper per direction, the
// downlink time-out with its warning tone, and the room seal. Runs entirely
// on the event-loop thread.
class AudioEngine : public QObject
{
    Q_OBJECT

public:
    static constexpr int kCardPeriodMs = ::kCardPeriodMs;
    static constexpr int kCardPeriods = ::kCardPeriods;
    static constexpr int kCloseDrainLimitMs = PlayoutPath::kCloseDrainLimitMs;

    explicit AudioEngine(QObject *parent = nullptr);
    // Tests hand in their own device backend; the daemon uses ALSA's.
    AudioEngine(PcmBackend &backend, QObject *parent = nullptr);
    ~AudioEngine() override;

    bool init(int sampleRate, int channels, int bitrate, int complexity, int frameDurationMs);
    void setInputDevice(const QString &name) { m_captureKeeper.setDevice(name); }
    void setOutputDevice(const QString &name) { m_playbackKeeper.setDevice(name); }
    // Names a failed device is retried on after its own, in order; the first
    // that opens becomes the device (a card that appears after start).
    void setFallbackDevices(const QStringList &names) { m_captureKeeper.setFallbackDevices(names); }
    // A device that does not open is tried again every few seconds until it
    // does or is closed; one log line when it fails, one when it is back.
    bool openPlayback() { return m_playbackKeeper.open(); }
    bool openCapture() { return m_captureKeeper.open(); }
    void closePlayback() { m_playbackKeeper.close(); }
    void closeCapture() { m_captureKeeper.close(); }
    bool playbackRetryPending() const { return m_playbackKeeper.retryPending(); }
    bool captureRetryPending() const { return m_captureKeeper.retryPending(); }
    QString inputDevice() const { return m_captureKeeper.device(); }
    QString outputDevice() const { return m_playbackKeeper.device(); }
    // Takes the values as given; announcements are checked before
    // (refusedQualityField).
    void applyAudioQuality(int sampleRate, int bitrate, int complexity, int frameDurationMs);

    void setMicMuted(bool muted);
    void setSpeakerMuted(bool muted) { speakerMuted = muted; }
    // Whether anyone takes the uplink's frames: the gateway wants them only
    // while it transmits. Captured audio is always read, shaped and metered;
    // it is encoded (and sealed and emitted) only while wanted. Each over
    // starts from a fresh encoder, with the audio captured after it began.
    // Wanted until told otherwise.
    void setUplinkWanted(bool wanted) { m_capture.setUplinkWanted(wanted); }
    bool isUplinkWanted() const { return m_capture.isUplinkWanted(); }
    void setTxTone(float bass, float mid, float treble);
    void setRxTone(float bass, float mid, float treble);

    void clearBuffers() { m_playout.clearBuffers(); }
    void resetDecoder();
    OpusDecoder *decoderFor(uint userId) { return m_playout.queue().decoderFor(userId); }

    // Room key and sealing of voice frames.
    void setRoomKey(const QByteArray &keyBytes) { m_seal.setRoomKey(keyBytes); }
    QByteArray sealFrame(const QByteArray &frame) { return m_seal.seal(frame); }
    QByteArray openFrame(const QByteArray &payload) { return m_seal.open(payload); }
    void ensureCrypto() { m_seal.ensureCrypto(); }
    // False while the room has a key that cannot be used (it does not decode
    // to 32 bytes, or the crypto library did not load): no frame goes out
    // then, since the room would get it in the clear.
    bool canSendVoice() const { return m_seal.canSendVoice(); }

    // Queues a tone (interleaved, ch channels) for the playout, which mixes
    // it over the room's audio at the card's pace.
    void playTone(const QByteArray &pcm, int ch) { m_playout.queueTone(pcm, ch); }
    // Queues a source pulled at the card's pace after the ones before it,
    // from the room's next gap on; sourcesDrained when the last has played.
    void playSource(std::unique_ptr<SampleSource> source) { m_playout.queueSource(std::move(source)); }
    void clearSources() { m_playout.clearSources(); }

    // Injection points for tests: the wall clock (ms since the epoch) of the
    // time-out bookkeeping and the timer intervals.
    void setClock(std::function<qint64()> clock);
    void setTiming(const EngineTiming &timing);
    // The warning tone plays only while this says so (the transmitter is
    // keyed); unset, it always may.
    void setWarningToneGate(std::function<bool()> gate) { m_timeout.setWarningToneGate(std::move(gate)); }

    // Read-only views of the state, for tests; the status writers read the
    // public members below.
    int sampleRate() const { return m_capture.sampleRate(); }
    int serverSampleRate() const { return m_codec.serverSampleRate; }
    int outputRate() const { return m_playout.outputRate(); }
    int frameSamples() const { return m_capture.frameSamples(); }
    int bitrate() const { return m_codec.bitrate; }
    int complexity() const { return m_codec.complexity; }
    int captureChannels() const { return m_capture.channels(); }
    int outputChannels() const { return m_playout.outputChannels(); }
    int frameDurationMs() const { return m_codec.frameDurationMs; }
    int outputFrameBytes() const { return m_playout.frameBytes(); }
    bool isCaptureOpen() const { return m_capture.isAttached(); }
    bool isPlaybackOpen() const { return m_playout.isAttached(); }
    bool isPrimed() const { return m_playout.queue().isPrimed(); }
    int underrunCount() const { return m_playout.underrunCount(); }
    int bufferedBytes() const { return m_playout.queue().bufferedBytes(); }
    bool isPlayoutRunning() const { return m_playout.isRunning(); }
    int queuedToneBytes() const { return m_playout.queuedToneBytes(); }
    double playoutSpeed() const { return m_playout.queue().speed(); }
    int decoderCount() const { return m_playout.queue().decoderCount(); }
    bool hasEncoder() const { return m_capture.hasEncoder(); }
    bool isKeyValid() const { return m_seal.isKeyValid(); }
    bool isTotMuted() const { return m_timeout.tracker().muted; }
    uint totUserId() const { return m_timeout.tracker().userId; }
    const ToneEq &txTone() const { return m_capture.tone(); }
    const ToneEq &rxTone() const { return m_playout.queue().tone(); }

    // The parts, for tests that drive them directly (the device's wake-ups,
    // the playout's tick, the time-out's timers).
    CapturePath &capturePath() { return m_capture; }
    PlayoutPath &playout() { return m_playout; }
    DownlinkTimeout &downlinkTimeout() { return m_timeout; }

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
    // The queued sources played out (or went with the playback device).
    void sourcesDrained();

public slots:
    void onAudioReceived(QByteArray data);
    void onAudioReceivedFrom(uint userId, QByteArray data);

private:
    void shutdown();
    void sendFrame(QByteArray frame);
    void followCaptureOnto(const QString &name);
    void reopenAfterQualityChange(bool playback, bool capture);
    void startDeviceWatch();
    void watchDevices();

    std::function<qint64()> m_clock;
    EngineTiming m_timing;
    CodecParams m_codec;
    // Kept in step with the codec parameters, never used to decode.
    DecoderPtr m_defaultDecoder;

    RoomSeal m_seal;
    CapturePath m_capture;
    PlayoutPath m_playout;
    DownlinkTimeout m_timeout;
    DeviceKeeper m_captureKeeper;
    DeviceKeeper m_playbackKeeper;
    QTimer *m_deviceWatchTimer = nullptr;
};

// Start-up's device probe: opens the name for capture, without waiting for a
// busy card, and closes it at once. Names that do not select a sound device
// never open.
bool canOpenCapture(const QString &name);
bool canOpenCapture(PcmBackend &backend, const QString &name);
