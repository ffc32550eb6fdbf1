#pragma once

#include <QtGlobal>

// Bookkeeping of the downlink time-out: which talker holds the current over
// and whether his time is up. Frames of one user less than 500 ms apart form
// one over; another user or a longer pause starts a new one.
struct TotTracker
{
    static constexpr qint64 kOverGapMs = 500;

    // What a frame does to the over.
    struct Step
    {
        bool pass = true;
        bool newOver = false;
        bool previousEnded = false; // a pause of the gap or more ended the over before
        int expiryMs = 0;           // 0: no time-out timer for this over
        int warningMs = 0;          // 0: no warning for this over
    };

    Step step(quint32 user, qint64 nowMs, int totSeconds);
    void expire() { muted = true; }
    // The pause timer saw the gap pass without a frame: the next frame starts a new over.
    void endOver()
    {
        active = false;
        muted = false;
    }

    quint32 userId = 0;
    qint64 lastPacketMs = 0;
    bool muted = false;
    bool active = false; // an over is in progress
};
