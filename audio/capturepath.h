#pragma once

#include "audio/codec.h"
#include "audio/devicekeeper.h"
#include "audio/devices.h"
#include "audio/enginetiming.h"
#include "audio/pcmwakeups.h"
#include "audio/tone.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <memory>

class QTimer;

// The uplink from the capture device to encoded frames: the device's
// wake-ups (or a poll timer for a device without descriptors), one whole
// frame per read, channel reduction, microphone gain, uplink tone, level
// meter, and the encoder, which follows the rate the device runs at.
class CapturePath : public QObject, public DeviceUser
{
    Q_OBJECT

public:
    // The engine's public members that the operator and the meters reach directly.
    struct Controls
    {
        const int &micGain;
        const bool &micMuted;
        int &inputLevel;
        int &inputPeak;
        quint32 &inputClips;
    };

    CapturePath(const CodecParams &codec, const EngineTiming &timing, Controls controls);
    ~CapturePath() override;

    bool attach(std::unique_ptr<PcmHandle> handle, bool report) override;
    void detach(bool gone) override;
    bool isAttached() const override { return m_open; }
    bool expectsLife() const override;
    void serve() override { onInputReadyRead(); }

    // A fresh encoder at rate with the codec's parameters, and the frame
    // size for it; false when the codec refuses them (nothing is encoded
    // then until a capture open negotiates another rate).
    bool useRate(int rate);
    void dropEncoder() { m_encoder.reset(); }
    // Frame size after a change of the frame duration.
    void resizeFrames();
    // Whether anyone takes the frames: captured audio is always read, shaped
    // and metered, but encoded only while wanted. Each over starts from a
    // fresh encoder, with the audio captured after it began.
    void setUplinkWanted(bool wanted);
    bool isUplinkWanted() const { return m_uplinkWanted; }
    // After micMuted changed: a muted device is not read at all.
    void followMute();
    // After the engine's timing changed.
    void applyTiming();

    ToneEq &tone() { return m_tone; }
    const ToneEq &tone() const { return m_tone; }
    int sampleRate() const { return m_sampleRate; }
    int frameSamples() const { return m_frameSamples; }
    int channels() const { return m_channels; }
    bool hasEncoder() const { return m_encoder != nullptr; }
    // A device without poll descriptors is read by a timer while it is open.
    bool isPolledByTimer() const;

public slots:
    // Reads and processes one frame if a whole one waits.
    void onInputReadyRead();

signals:
    void frameEncoded(QByteArray frame);
    // The meter shows sound: whatever lets it fall must run.
    void levelRaised();
    // The device runs at another rate than asked: the encoder now follows it.
    void rateChanged(int rate);

private:
    void readWaitingFrames();
    bool aheadOfClock();
    void updateWake();

    const CodecParams &m_codec;
    const EngineTiming &m_timing;
    Controls m_controls;

    int m_sampleRate = 48000;
    int m_frameSamples = 960;
    int m_channels = 1;
    EncoderPtr m_encoder;
    bool m_uplinkWanted = true;
    ToneEq m_tone;

    std::unique_ptr<PcmHandle> m_handle;
    bool m_open = false;
    QTimer *m_pollTimer = nullptr; // exists while a device without poll descriptors is open
    PcmWakeups m_wakeups;
    unsigned long m_bufferFrames = 0;
    int m_wakeFrames = 1; // whole frames the device gathers before it wakes the loop
    QElapsedTimer m_clock;
    qint64 m_capturedSamples = 0;
};
