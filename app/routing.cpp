#include "app/routing.h"

#include "app/overtracker.h"
#include "app/ptt.h"
#include "audio/engine.h"
#include "config/config.h"
#include "control/tcpclient.h"
#include "exchange/linkstate.h"
#include "exchange/status.h"
#include "metrics/events.h"
#include "state/gateway.h"
#include "transport/udpaudio.h"

#include <QDebug>

#include <limits>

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

void onCosChanged(bool active)
{
    const QString callsign = getCallsign(config());
    const bool linkUp = tcpClient && gw.serverConnected;
    // Each branch below rewrites the status file.
    gw.cosOpen = active;
    reportSquelch(active);

    if (!active) {
        setTransmitting(false);
        gw.cosPending = false;
        writeStatusFile();
        if (linkUp && !gw.currentRoom.isEmpty()) {
            qInfo() << "[TX]" << callsign << "RX";
            tcpClient->stopTransmit(gw.currentRoom);
        }
        return;
    }

    if (!gw.currentRoom.isEmpty()) {
        setTransmitting(true);
        gw.cosPending = false;
        writeStatusFile();
        if (linkUp) {
            qInfo() << "[TX]" << callsign << "TX —" << gw.currentRoom;
            tcpClient->startTransmit(gw.currentRoom);
        }
        return;
    }

    qWarning() << "[COS] ACTIVE — room belum join, TX pending";
    setTransmitting(false);
    gw.cosPending = true;
    writeStatusFile();
}

void onEncodedFrame(const QByteArray &data)
{
    if (!gw.transmitting)
        return;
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

void onDownlinkTimeout()
{
    reportTimeout(Direction::Downlink);
    pttDownlinkTimeout(audioEngine ? audioEngine->totUserId() : 0);
}

void onOverEnded()
{
    pttOverEnded();
    // The over's downlink figures (loss, concealment, the playout's target).
    writeStatusFile();
}

void onRoomKey(const QString &key)
{
    if (!audioEngine)
        return;
    audioEngine->clearBuffers();
    audioEngine->resetDecoder();
    audioEngine->setRoomKey(key.toUtf8());
}
