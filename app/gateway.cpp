#include "app/gateway.h"

#include "app/ptt.h"
#include "audio/engine.h"
#include "config/config.h"
#include "metrics/events.h"

TcpClient *tcpClient = nullptr;
UdpAudio *udpAudio = nullptr;
AudioEngine *audioEngine = nullptr;
ArduinoController *arduino = nullptr;

GatewayState gw;

void setTransmitting(bool on, const char *how)
{
    if (on && !gw.transmitting)
        gw.voiceWithheldWarned = false;
    const bool changed = on != gw.transmitting;
    gw.transmitting = on;
    if (changed && on)
        reportOverStarted(Direction::Uplink, getCallsign(config()), gw.currentRoom);
    else if (changed)
        reportOverEnded(Direction::Uplink, QLatin1String(how));
    if (audioEngine)
        audioEngine->setUplinkWanted(on);
}

void resetGatewayState()
{
    resetPtt();
    gw = GatewayState();
}
