#include "app/gateway.h"

#include "app/overtracker.h"
#include "app/ptt.h"
#include "audio/engine.h"

TcpClient *tcpClient = nullptr;
UdpAudio *udpAudio = nullptr;
AudioEngine *audioEngine = nullptr;
ArduinoController *arduino = nullptr;

GatewayState gw;

void setTransmitting(bool on)
{
    if (on && !gw.transmitting) {
        gw.voiceWithheldWarned = false;
        overTracker().uplinkStarted(gw.currentRoom);
    } else if (!on && gw.transmitting) {
        // An end with the squelch still open came from the link (lost, left
        // the room); handlers with a reason of their own reported it before.
        overTracker().uplinkEnded(gw.cosOpen ? EndReason::LinkLost : EndReason::SquelchClosed);
    }
    gw.transmitting = on;
    if (audioEngine)
        audioEngine->setUplinkWanted(on);
}

void resetGatewayState()
{
    resetPtt();
    overTracker().reset();
    gw = GatewayState();
}
