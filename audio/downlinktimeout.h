#pragma once

#include "audio/tot.h"

#include <QByteArray>
#include <QObject>

#include <functional>

class QTimer;

// The downlink time-out: follows the overs of the room's talkers (the pure
// TotTracker), runs the timers of the current over, mutes its talker when
// his time is up and warns him ten seconds before with a tone into the radio.
class DownlinkTimeout : public QObject
{
    Q_OBJECT

public:
    // Where the warning tone goes: the playout, which mixes it over the
    // room's audio at the card's pace.
    struct ToneOutput
    {
        std::function<bool()> ready; // a device is open and the speaker is not muted
        std::function<int()> rate;
        std::function<void(const QByteArray &mono)> play;
    };

    // totSeconds: the engine's public member, read at each new over; below 1 unlimited.
    DownlinkTimeout(const int &totSeconds, ToneOutput output);

    // The step of one authentic frame of a talker; false when it is dropped,
    // since the time of his over is up.
    bool passes(uint userId, qint64 nowMs);
    // The warning tone plays only while this says so (the transmitter is
    // keyed); unset, it always may.
    void setWarningToneGate(std::function<bool()> gate) { m_warningToneGate = std::move(gate); }

    const TotTracker &tracker() const { return m_tot; }
    QTimer *expiryTimer() const { return m_totTimer; }
    QTimer *warningTimer() const { return m_totWarningTimer; }
    // Notices the pause that ends an over even when no further frame comes.
    QTimer *overEndTimer() const { return m_overEndTimer; }

public slots:
    void onTotExpired();
    void onTotWarning();
    void onOverPause();

signals:
    void totExpired();
    void totWarning();
    // The current over ended: its talker paused for the gap of an over.
    void overEnded();

private:
    void stopTimers();
    void playWarningTone();
    bool playWavWarning();

    const int &m_totSeconds;
    ToneOutput m_output;
    TotTracker m_tot;
    QTimer *m_totTimer = nullptr;
    QTimer *m_totWarningTimer = nullptr;
    QTimer *m_overEndTimer = nullptr;
    std::function<bool()> m_warningToneGate;
};
