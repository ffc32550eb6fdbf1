#pragma once

#include <QtGlobal>

#include <functional>

// The station's identification and the courtesy tone in the daemon: the
// scheduler hears the room's talk, the local squelch, every keying, the
// emergency stop and the settings, and a timer ticks it about once a
// second; what it starts is queued on the playout, which mixes it at the
// card's pace, and PTT is held for it through the PTT owner until its last
// sample plus a short tail. Everything is on the event loop, and nothing
// here waits for the audio.

// At start-up, once the audio engine exists: the keys read, the timers made.
void startIdentification();
// The keys changed (an operator command after the panel saved them).
void applyIdentSettings();

// The room's talk began or ended (the last talker's over); `keyed`: PTT
// was keyed for it. Ending, the courtesy tone and an identification that
// is due are queued after the over's audio, before PTT is released.
void identRoomTalk(bool talking, bool keyed);
// A talker holds PTT.
void identTransmitterKeyed();
// The local squelch opened or closed.
void identSquelch(bool open);
// A local over ended; `reachedRoom`: the room was sent it.
void identLocalOverEnded(bool reachedRoom);
// Beside the PTT owner's emergency stop: a pending or playing one goes.
void identEmergencyStop();

// The timer's slots; tests call them.
void identTick();
// The playout played what was queued.
void identPlayed();
// The tail after the last sample: the hold on PTT ends.
void identTailEnded();

// Monotonic milliseconds of the scheduler; tests drive their own.
void setIdentClock(std::function<qint64()> clock);
// Back to nothing scheduled, nothing held (tests only).
void resetIdentification();
