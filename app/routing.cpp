#include "app/routing.h"
#include "app/timing.h"

#include "app/identification.h"
#include "app/overtracker.h"
#include "app/ptt.h"
#include "app/squelchgate.h"
#include "audio/engine.h"
#include "config/config.h"
#include "control/tcpclient.h"
#include "exchange/linkstate.h"
#include "exchange/status.h"
#include "metrics/events.h"
#include "state/gateway.h"
#include "transport/udpaudio.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

std::function<qint64()> squelchNow = monotonicMs;

// Lives as long as the process, like the other long-lived objects.
QTimer *squelchTimer = nullptr;

// The uplink's time-out and squelch conditioning.
SquelchGate gate;

void sendFrame(const QByteArray &data)
{
    if (udpAudio && udpAudio->isReady()) {
        udpAudio->sendAudio(data);
        return;
    }
    countFrameDropped(DropReason::VoiceLinkDown);
    // Counts up for the life of the process; saturate rather than wrap after years.
    if (gw.droppedFrameWarnings < std::numeric_limits<int>::max())
        ++gw.droppedFrameWarnings;
    if (gw.droppedFrameWarnings <= 3)
        qWarning() << "[Appliance] TX tapi UDP belum ready — frame dropped";
}

bool linkUp()
{
    return tcpClient && gw.serverConnected;
}

void startOver()
{
    if (!gw.currentRoom.isEmpty()) {
        setTransmitting(true);
        gw.cosPending = false;
        writeStatusFile();
        if (linkUp()) {
            qInfo() << "[TX]" << getCallsign(config()) << "TX —" << gw.currentRoom;
            tcpClient->startTransmit(gw.currentRoom);
        }
        // The frames of an opening that had to qualify follow the start.
        const QVector<QByteArray> held = gate.takeHeld();
        for (const QByteArray &frame : held)
            onEncodedFrame(frame);
        return;
    }
    qWarning() << "[COS] ACTIVE — room belum join, TX pending";
    gate.takeHeld();
    setTransmitting(false);
    gw.cosPending = true;
    writeStatusFile();
}

void endOver()
{
    const bool reachedRoom = gw.transmitting && linkUp() && !gw.currentRoom.isEmpty();
    setTransmitting(false);
    gw.cosPending = false;
    writeStatusFile();
    if (linkUp() && !gw.currentRoom.isEmpty()) {
        qInfo() << "[TX]" << getCallsign(config()) << "RX";
        tcpClient->stopTransmit(gw.currentRoom);
    }
    identLocalOverEnded(reachedRoom);
}

void cutOver()
{
    qWarning() << "[COS] Squelch open for" << gate.timing().timeoutMs / 1000
               << "s — uplink time-out, TX_STOP; silent towards the room"
               << "until the squelch has been closed for" << SquelchGate::kPenaltyMs / 1000 << "s";
    if (gw.transmitting && linkUp() && !gw.currentRoom.isEmpty())
        tcpClient->stopTransmit(gw.currentRoom);
    reportTimeout(Direction::Uplink);
    if (gw.transmitting)
        overTracker().uplinkEnded(EndReason::UplinkTimeout);
    setTransmitting(false, "timeout");
    gw.cosPending = false;
    gw.cosTimedOut = true;
    writeStatusFile();
}

void apply(SquelchGate::Action action)
{
    switch (action) {
    case SquelchGate::Action::None:
        break;
    case SquelchGate::Action::Start:
        startOver();
        break;
    case SquelchGate::Action::Stop:
        endOver();
        break;
    case SquelchGate::Action::TimeOut:
        cutOver();
        break;
    case SquelchGate::Action::WarnAgain:
        qWarning() << "[COS] Squelch still open after" << gate.overMs(squelchNow()) / 1000
                   << "s — uplink stays silent";
        break;
    case SquelchGate::Action::Cleared:
        gw.cosTimedOut = false;
        writeStatusFile();
        qInfo() << "[COS] Squelch closed — uplink time-out over, the next opening transmits";
        break;
    }
}

// The engine encodes while an opening qualifies too, so that its first
// frames can be sent once it has; and the next deadline is armed.
void followGate()
{
    if (audioEngine)
        audioEngine->setUplinkWanted(gw.transmitting || gate.phase() == SquelchGate::Phase::Qualifying);
    if (!squelchTimer) {
        squelchTimer = new QTimer;
        squelchTimer->setSingleShot(true);
        QObject::connect(squelchTimer, &QTimer::timeout, onSquelchDeadline);
    }
    const std::optional<qint64> due = gate.nextDeadline();
    if (!due) {
        squelchTimer->stop();
        return;
    }
    const qint64 wait = std::max<qint64>(0, *due - squelchNow());
    squelchTimer->start(int(std::min<qint64>(wait, std::numeric_limits<int>::max())));
}

} // namespace

void setTransmitting(bool on, const char *how)
{
    if (on && !gw.transmitting) {
        gw.voiceWithheldWarned = false;
        overTracker().uplinkStarted(gw.currentRoom);
    } else if (!on && gw.transmitting) {
        // An end with the squelch still open came from the link (lost, left
        // the room); handlers with a reason of their own reported it before.
        overTracker().uplinkEnded(gw.cosOpen ? EndReason::LinkLost : EndReason::SquelchClosed);
    }
    const bool changed = on != gw.transmitting;
    gw.transmitting = on;
    if (changed && on)
        reportOverStarted(Direction::Uplink, getCallsign(config()), gw.currentRoom);
    else if (changed)
        reportOverEnded(Direction::Uplink, QLatin1String(how));
    if (audioEngine)
        audioEngine->setUplinkWanted(on);
}

void applySquelchSetting(const SquelchSetting &setting)
{
    gate.setTiming({qint64(setting.timeoutSeconds) * 1000, setting.minMs, setting.hangMs});
    followGate();
}

void resetSquelchGate()
{
    gate = SquelchGate();
    if (squelchTimer)
        squelchTimer->stop();
}

void onCosChanged(bool active)
{
    // Each branch below rewrites the status file.
    gw.cosOpen = active;
    reportSquelch(active);
    const bool repeated = gate.squelchOpen() == active;
    const SquelchGate::Action action = gate.squelch(active, squelchNow());
    if (repeated && active && gate.inOver())
        startOver(); // the board said it again: the start is said again
    else if (action == SquelchGate::Action::None)
        writeStatusFile();
    apply(action);
    followGate();
    identSquelch(active);
}

void onSquelchDeadline()
{
    const qint64 now = squelchNow();
    // Each tick moves the gate on; a few cover any deadlines passed at once.
    for (int i = 0; i < 8; ++i) {
        const std::optional<qint64> due = gate.nextDeadline();
        if (!due || *due > now)
            break;
        apply(gate.tick(now));
    }
    followGate();
}

void setSquelchClock(std::function<qint64()> clock)
{
    squelchNow = clock ? std::move(clock) : monotonicMs;
}

void onEncodedFrame(const QByteArray &data)
{
    if (gate.hold(data) || !gw.transmitting)
        return;
    sendFrame(data);
}

void onVoiceWithheld()
{
    // One warning per over; transmitting again starts a new one.
    if (gw.transmitting)
        countFrameDropped(DropReason::KeyUnusable);
    if (!gw.transmitting || gw.voiceWithheldWarned)
        return;
    gw.voiceWithheldWarned = true;
    qWarning() << "[TX] Room key cannot be used for sealing — voice not sent";
}

void onUdpAudio(uint userId, const QByteArray &data)
{
    countFramesReceived();
    if (audioEngine)
        audioEngine->onAudioReceivedFrom(userId, data);
}

void onUdpReady()
{
    qDebug() << "[UDP] Siap";
    setUdpReady(true);
}

void onUdpFailed()
{
    setUdpReady(false);
}

void onBoardPortChanged(bool open)
{
    // The first open configures the board without a reset of its own: only
    // a port opened again waits for its set-up before PTT is keyed.
    static bool openedBefore = false;
    if (open && openedBefore)
        onBoardReopened();
    else if (!open)
        onBoardLost();
    openedBefore = openedBefore || open;
    if (!open) {
        setBoardReady(false);
        setCosOpen(false);
    }
    setBoardOpen(open);
}

void onBoardReadyChanged(bool ready)
{
    setBoardReady(ready);
}

void onPttReleasedByBoard()
{
    pttReleasedByBoard();
}

void onDownlinkTimeout()
{
    reportTimeout(Direction::Downlink);
    pttDownlinkTimeout(audioEngine ? audioEngine->totUserId() : 0);
}

void onOverEnded()
{
    pttOverEnded();
}

void onRoomKey(const QString &key)
{
    if (!audioEngine)
        return;
    // Buffers and decoder state from before are discarded first, so nothing left over is handled
    // under the new key.
    audioEngine->clearBuffers();
    audioEngine->resetDecoder();
    audioEngine->setRoomKey(key.toUtf8());
}
