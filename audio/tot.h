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
        int expiryMs = 0;  // 0: no time-out timer for this over
        int warningMs = 0; // 0: no warning for this over
    };

    Step step(quint32 user, qint64 nowMs, int totSeconds);
    void expire() { muted = true; }

    quint32 userId = 0;
    qint64 lastPacketMs = 0;
    bool muted = false;
};
