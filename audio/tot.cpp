#include "audio/tot.h"

#include <algorithm>
#include <climits>

namespace {

// The limit comes unvalidated from the configuration; a timer takes at
// most INT_MAX ms.
int secondsToMs(qint64 seconds)
{
    // Multiplied in 64 bits: 3000000 s gives 3000000000 ms, which is then cut to 2147483647
    // instead of wrapping negative.
    return int(std::min<qint64>(seconds * 1000, INT_MAX));
}

} // namespace

TotTracker::Step TotTracker::step(quint32 user, qint64 nowMs, int totSeconds)
{
    Step result;
    const bool withinGap = nowMs - lastPacketMs < kOverGapMs;
    if (active && user == userId && withinGap) {
        lastPacketMs = nowMs;
        result.pass = !muted;
        return result;
    }
    // Another user's frame replaces the over; a pause ends it.
    result.previousEnded = active && !withinGap;
    active = true;
    muted = false;
    userId = user;
    lastPacketMs = nowMs;
    result.newOver = true;
    if (totSeconds >= 1)
        result.expiryMs = secondsToMs(totSeconds);
    if (totSeconds >= 11)
        result.warningMs = secondsToMs(qint64(totSeconds) - 10);
    return result;
}
