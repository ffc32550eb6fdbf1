#pragma once

#include "app/keying.h"

#include <QString>
#include <QVector>

#include <functional>

// The transmitter's one owner. Every event that may key or release PTT
// reports here; the owner decides from the state whether PTT should be keyed
// and tells the board only when that changes, plus the re-send after a board
// reset. Nothing else writes `pttKeyed`, `lastTalker` or `downlinkActive` or
// keys the board.

// Where the PTT lines go: the board link `arduino` unless a test puts its own.
class PttLink
{
public:
    virtual ~PttLink() = default;
    virtual bool usable() const = 0;
    virtual void write(bool keyed) = 0;
};
void setPttLink(PttLink *link); // nullptr: the board link

// Monotonic milliseconds for the re-send budget; tests drive their own.
void setPttClock(std::function<qint64()> clock);

// The room's member list: `room` is the list's own room field.
void pttRoomList(const QString &room, const QVector<Talker> &talkers);
// The gateway asked to leave the room or to join another: released at
// once, whatever the server answers. The room is kept after all (the join
// was refused, or joined the same room again): its lists key again.
void pttRoomLeaving();
void pttRoomKept();
// Left the room, or joined another one (also when moved).
void pttRoomLeft();
void pttConnectionLost();
// The downlink time-out of `userId`'s over expired; and that over ended.
void pttDownlinkTimeout(uint userId);
void pttOverEnded();
void pttSpeakerMuted(bool muted);
// Both write "PTT:0" to the board even when nothing is keyed.
void pttEmergencyStop();
// The daemon is stopping: released for good.
void pttStop();
// The board answered "PTT_OFF" to a keyed PTT (its own key-down limit) or
// released it by itself: released until the next change of the verdict.
void pttReleasedByBoard();

// Board link events. A reset board (configuration re-sent) and a reopened
// port come up released; a keyed transmitter is keyed again at most three
// times a minute.
void onBoardReset();
void onBoardLost();
void onBoardReopened();

// The state the decision was taken from, for tests.
const KeyingState &pttState();
// Back to the initial state (tests only).
void resetPtt();
