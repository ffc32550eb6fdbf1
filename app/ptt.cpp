#include "app/ptt.h"
#include "app/timing.h"

#include "app/identification.h"
#include "app/overtracker.h"
#include "exchange/linkstate.h"
#include "metrics/events.h"
#include "radio/arduinocontroller.h"
#include "state/gateway.h"

#include <QDebug>
#include <QElapsedTimer>

namespace {

class BoardLink : public PttLink
{
public:
    bool usable() const override { return arduino && arduino->isPortOpen(); }
    void write(bool keyed) override { arduino->setPtt(keyed); }
};

BoardLink boardLink;
PttLink *link = &boardLink;

std::function<qint64()> nowMs = monotonicMs;

KeyingState state;
ResendBudget resends;
bool virtualKeyed = false; // the same decision while no board is usable; drives only the log
bool resetWarned = false;  // one warning for a board that keeps resetting
bool setupPending = false; // a reopened board link, not yet configured
// The board released PTT on its own (its key-down limit or host watchdog):
// released until the verdict changes, so that no PTT:1 argues with it.
bool boardReleased = false;

enum class Change { None, Keyed, Released };

QString talkerName()
{
    const Talker *t = state.keyingTalker();
    return t ? t->callsign : QString();
}

// Brings the board (or, without one, the log's virtual state) to the verdict.
Change apply()
{
    const bool want = state.wantsKeyed();
    // A reopened board is keyed only once it has its configuration again
    // (its polarities); until then the verdict waits, as without a board.
    if (link->usable() && !(setupPending && want)) {
        if (boardReleased) {
            if (want)
                return Change::None;
            boardReleased = false;
        }
        if (want == gw.pttKeyed)
            return Change::None;
        link->write(want);
        setPttKeyed(want);
        if (want)
            overTracker().downlinkKeyed();
    } else {
        // The verdict changed while no board could hear it: a board that
        // released by itself is keyed again when it is back.
        if (!want)
            boardReleased = false;
        if (want == virtualKeyed)
            return Change::None;
        virtualKeyed = want;
    }
    return want ? Change::Keyed : Change::Released;
}

// The usual lines: the talker that keys, and the one that started the keying on release.
void logChange(Change change)
{
    if (change == Change::Keyed && !state.keyingTalker()) {
        qInfo() << "[TX] Station ID or courtesy tone TX";
    } else if (change == Change::Keyed) {
        gw.lastTalker = talkerName();
        qInfo() << "[TX]" << gw.lastTalker << "TX";
    } else if (change == Change::Released) {
        qInfo() << "[TX]" << gw.lastTalker << "RX";
        gw.lastTalker.clear();
    }
}

// A stop goes to the board whatever the daemon believes: the radio may be
// keyed where the verdict says released (a lost line, a board keyed by
// noise, a reset). The verdict after a stop is always released.
void releaseBoard()
{
    if (!link->usable()) {
        apply();
        return;
    }
    const bool wasKeyed = gw.pttKeyed;
    link->write(false);
    setPttKeyed(false);
    boardReleased = false;
    virtualKeyed = false;
    if (wasKeyed)
        gw.lastTalker.clear();
}

// A downlink over lasts while the room's lists show another member talking;
// `how` says why it ended, for the figures and the event stream.
void setDownlink(const char *how = "released")
{
    gw.downlinkActive = !state.talkers.isEmpty();
    if (gw.downlinkActive)
        reportOverStarted(Direction::Downlink, state.talkers.first().callsign, gw.currentRoom);
    else
        reportOverEnded(Direction::Downlink, QLatin1String(how));
}

// A board that came up released while PTT was keyed: key it again, unless it
// has done so too often; then release and wait until nobody talks.
void rekeyAfterRestart()
{
    if (!state.wantsKeyed() || boardReleased) {
        setPttKeyed(false);
        return;
    }
    if (resends.take(nowMs())) {
        link->write(true);
        setPttKeyed(true);
        return;
    }
    state.holdUntilQuiet = true;
    link->write(false);
    setPttKeyed(false);
    if (!resetWarned) {
        resetWarned = true;
        qWarning() << "[Arduino] Board resets while transmitting — PTT released (RF into the USB line?)";
    }
}

// Nobody of the room is known to talk any more: the identification hears
// that the room's talk ended (without the tail of an over).
void forgetRoom()
{
    const bool wasTalking = !state.talkers.isEmpty();
    state.forgetRoom();
    if (wasTalking)
        identRoomTalk(false, false);
}

} // namespace

void setPttLink(PttLink *l)
{
    link = l ? l : &boardLink;
}

void setPttClock(std::function<qint64()> c)
{
    nowMs = c ? std::move(c) : monotonicMs;
}

void pttRoomList(const QString &room, const QVector<Talker> &talkers)
{
    // Lists of another room, or while in none, never key.
    if (gw.currentRoom.isEmpty() || room != gw.currentRoom)
        return;
    state.inRoom = true;
    const bool wasTalking = !state.talkers.isEmpty();
    const bool wasKeyed = link->usable() ? gw.pttKeyed : virtualKeyed;
    state.listed(talkers);
    overTracker().downlinkListed(room, talkers);
    if (talkers.isEmpty())
        resetWarned = false;
    setDownlink();
    // The tail of an over (courtesy tone, identification) takes its hold
    // before the talker's ends, so that PTT stays keyed between them.
    if (wasTalking != !talkers.isEmpty())
        identRoomTalk(!talkers.isEmpty(), wasKeyed);
    const bool wasVirtual = !link->usable();
    logChange(apply());
    if (state.wantsKeyed() && state.keyingTalker())
        identTransmitterKeyed();
    // Without a board the log follows the latest talker.
    if (wasVirtual && virtualKeyed)
        gw.lastTalker = talkerName();
}

void pttRoomLeaving()
{
    // Released now: no voice or list of the room is sure to come again, and
    // the server's answer may never come.
    overTracker().roomGone(EndReason::LinkLost);
    state.leaving = true;
    forgetRoom();
    setDownlink("left_room");
    logChange(apply());
}

void pttRoomKept()
{
    state.leaving = false;
    logChange(apply());
}

void pttRoomLeft()
{
    overTracker().roomGone(EndReason::LinkLost);
    state.leaving = false;
    state.inRoom = false;
    forgetRoom();
    setDownlink("left_room");
    logChange(apply());
}

void pttConnectionLost()
{
    overTracker().roomGone(EndReason::LinkLost);
    state.leaving = false;
    state.inRoom = false;
    forgetRoom();
    setDownlink("link_lost");
    if (apply() == Change::Released) {
        qInfo() << "[TX]" << gw.lastTalker << "RX — koneksi server terputus, PTT dilepas";
        gw.lastTalker.clear();
    }
}

void pttDownlinkTimeout(uint userId)
{
    state.timedOutFor(int(userId));
    overTracker().downlinkEnded(EndReason::DownlinkTimeout, int(userId));
    // A time-out adds a hold, so it can only release; another talker may
    // still hold the transmitter, and then nothing was switched off.
    if (apply() == Change::Released)
        gw.lastTalker.clear();
    if (link->usable() && !gw.pttKeyed)
        qInfo() << "[TOT] PTT dimatikan — downlink di-mute oleh TOT";
}

void pttOverEnded()
{
    state.timedOut.clear();
    logChange(apply());
}

void pttSpeakerMuted(bool muted)
{
    state.speakerMuted = muted;
    if (muted)
        overTracker().downlinkEnded(EndReason::SpeakerMuted);
    const bool open = link->usable();
    const Change change = apply();
    if (muted && open)
        qInfo() << "[TX] PTT dimatikan — speaker muted";
    else if (change == Change::Keyed && open)
        qInfo() << "[TX] PTT diaktifkan kembali — speaker unmuted";
    if (change == Change::Keyed)
        gw.lastTalker = talkerName();
}

void pttHoldForTail(bool held)
{
    if (state.tailHeld == held)
        return;
    state.tailHeld = held && !state.stopped;
    const Change change = apply();
    if (change == Change::Released && gw.lastTalker.isEmpty())
        qInfo() << "[TX] Station ID or courtesy tone RX";
    else
        logChange(change);
}

void pttEmergencyStop()
{
    state.tailHeld = false;
    // Released until the current over ends; when nobody talks there is no
    // over to hold, and the next one keys as usual (no list with nobody
    // talking would come to lift a hold).
    state.holdUntilQuiet = !state.talkers.isEmpty();
    overTracker().endAll(EndReason::EmergencyStop);
    releaseBoard();
}

void pttStop()
{
    state.stopped = true;
    state.tailHeld = false;
    overTracker().endAll(EndReason::Shutdown);
    releaseBoard();
    gw.downlinkActive = false;
    reportOverEnded(Direction::Downlink, QStringLiteral("stop"));
}

void pttReleasedByBoard()
{
    if (!gw.pttKeyed || !link->usable())
        return;
    boardReleased = true;
    setPttKeyed(false);
    qWarning() << "[Arduino] Board released PTT on its own (PTT_OFF) — released until the next change";
    gw.lastTalker.clear();
}

void onBoardReset()
{
    // The end of a reopened link's set-up is the port's reset, not the board's own.
    if (!setupPending)
        countBoardReset();
    // Also the end of a reopened link's set-up: the board has its
    // configuration again, so a wanted PTT goes out after it.
    const bool reopened = setupPending;
    setupPending = false;
    if (gw.pttKeyed || reopened)
        rekeyAfterRestart();
}

void onBoardLost()
{
    // Nothing holds the transmitter keyed without the board.
    setupPending = false;
    setPttKeyed(false);
}

void onBoardReopened()
{
    // Opening the port resets the board; PTT is keyed again once the link
    // has re-sent the configuration (onBoardReset), not into the boot.
    setupPending = link->usable();
}

const KeyingState &pttState()
{
    return state;
}

void resetPtt()
{
    state = KeyingState();
    resends.clear();
    virtualKeyed = false;
    resetWarned = false;
    setupPending = false;
    boardReleased = false;
    gw.pttKeyed = false;
    gw.downlinkActive = false;
    gw.lastTalker.clear();
}
