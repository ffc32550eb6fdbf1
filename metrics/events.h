#pragma once

#include "metrics/tracker.h"

// The entry points through which the rest of the daemon tells the figures
// and the event stream what happened. One process-wide tracker; each call
// is cheap and never blocks, so it is safe from any handler.
Tracker &tracker();

inline Figures &figures()
{
    return tracker().figures();
}

inline void reportOverStarted(Direction direction, const QString &callsign, const QString &room)
{
    tracker().overStarted(direction, callsign, room);
}
inline void reportOverEnded(Direction direction, const QString &how)
{
    tracker().overEnded(direction, how);
}
inline void reportPtt(bool keyed)
{
    tracker().pttChanged(keyed);
}
inline void reportSquelch(bool open)
{
    tracker().squelchChanged(open);
}
inline void reportLink(LinkKind link, bool up)
{
    tracker().linkChanged(link, up);
}
inline void reportTimeout(Direction direction)
{
    tracker().timeoutOccurred(direction);
}
inline void reportIdentification()
{
    tracker().identificationSent();
}
inline void reportEmergencyStop()
{
    tracker().emergencyStopTaken();
}
inline void reportStateChanged()
{
    tracker().stateChanged();
}

// Counted only.
inline void countFramesReceived(int frames = 1)
{
    figures().framesReceived += frames;
}
inline void countFramesConcealed(int frames)
{
    figures().framesConcealed += frames;
}
inline void countFrameDropped(DropReason reason)
{
    figures().droppedFrames[int(reason)] += 1;
}
inline void countClippedFrame(Direction direction)
{
    figures().clippedFrames[int(direction)] += 1;
}
inline void countBoardReset()
{
    figures().boardResets += 1;
}
inline void countMqttDropped(int messages = 1)
{
    figures().mqttDropped += messages;
}

// Back to a fresh tracker, its listeners gone (tests only).
void resetTracker();
