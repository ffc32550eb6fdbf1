#pragma once

#include "audio/codec.h"
#include "audio/devicekeeper.h"
#include "audio/devices.h"
#include "audio/enginetiming.h"
#include "audio/pcmwakeups.h"
#include "audio/receivequeue.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <memory>

class QTimer;

// The downlink from the receive queue to the card. The card holds a few
// short periods and asks for one whenever it has room; each period is the
// queue's audio with the queued tones mixed over it, written at once.
// Between overs the card is stopped, so that silence costs no wake-ups. A
// tick of one frame duration lets the level meters fall, paces a card
// without descriptors (or without a clock) and catches a wake-up that never
// came; it runs only while it has work.
class PlayoutPath : public QObject, public DeviceUser
{
    Q_OBJECT

public:
    // The longest a close waits for the card to play what it holds.
    static constexpr int kCloseDrainLimitMs = 120;

    // The engine's public members that the operator and the meters reach directly.
    struct Controls
    {
        const int &speakerGain;
        const bool &agcEnabled;
        float &agcGain;
        const bool &speakerMuted;
        int &inputLevel;
        int &outputLevel;
        int &inputPeak;
        int &outputPeak;
        quint32 &outputClips;
    };

    PlayoutPath(const PcmBackend &backend, const CodecParams &codec, const EngineTiming &timing,
                Controls controls);
    ~PlayoutPath() override;

    bool attach(std::unique_ptr<PcmHandle> handle, bool report) override;
    void detach(bool gone) override;
    bool isAttached() const override { return m_open; }
    bool expectsLife() const override;
    void serve() override { servePlayback(); }

    // One authentic frame of a talker, on its way to the card.
    void receive(uint userId, const QByteArray &opus);
    // Queues a tone (interleaved, ch channels) to be mixed over the room.
    void queueTone(const QByteArray &pcm, int ch);
    // Leaving a room: the buffered audio goes, priming starts over.
    void clearBuffers();
    // The talkers' decoders go, with their buffered audio.
    void resetDecoders();
    // The rate assumed before a device says its own.
    void resetOutputRate(int rate);
    // Frame size after a change of the frame duration.
    void resizeFrames();
    // After the engine's timing changed.
    void applyTiming();
    // Writes what the card has room for; starts and stops the card.
    void servePlayback();
    // Runs the tick while it has work, and only then.
    void updateOutputTick();

    ReceiveQueue &queue() { return m_queue; }
    const ReceiveQueue &queue() const { return m_queue; }
    int outputRate() const { return m_outputRate; }
    int outputChannels() const { return m_outputChannels; }
    int frameBytes() const { return m_frameBytes; }
    int underrunCount() const { return m_underrunCount; }
    bool isRunning() const { return m_running; }
    int queuedToneBytes() const { return m_toneQueue.size(); }
    bool isTicking() const;

public slots:
    void onOutputBufferTimer();

signals:
    // Writes kept failing and recovery with them: the device was closed.
    void gaveUp();

private:
    void startPlayout();
    void stopPlayout();
    void playPeriod(QByteArray &period);
    void giveUp();
    int tickInterval() const;

    const PcmBackend &m_backend;
    const CodecParams &m_codec;
    const EngineTiming &m_timing;
    Controls m_controls;
    ReceiveQueue m_queue;

    std::unique_ptr<PcmHandle> m_handle;
    bool m_open = false;
    int m_outputRate = 48000;
    int m_outputChannels = 2;
    int m_frameBytes = 0;
    int m_underrunCount = 0;
    QTimer *m_outputTimer = nullptr;
    PcmWakeups m_wakeups;
    unsigned long m_periodFrames = 0;
    long m_bufferFrames = 0;
    bool m_running = false;
    // A device without a clock of its own (ALSA's null and file plugins)
    // takes whatever it is given: the playout never runs much faster than
    // the system clock, and waits for the next tick when it would.
    QElapsedTimer m_playoutClock;
    qint64 m_playoutFrames = 0;
    bool m_throttled = false;
    // Mixed over the room at the card's pace; mono at outputRate.
    QByteArray m_toneQueue;
};
