#include "app/gateway.h"

#include "app/ptt.h"
#include "audio/engine.h"

TcpClient *tcpClient = nullptr;
UdpAudio *udpAudio = nullptr;
AudioEngine *audioEngine = nullptr;
ArduinoController *arduino = nullptr;

GatewayState gw;

void setTransmitting(bool on)
{
    if (on && !gw.transmitting)
        gw.voiceWithheldWarned = false;
    gw.transmitting = on;
    if (audioEngine)
        audioEngine->setUplinkWanted(on);
}

void resetGatewayState()
{
    resetPtt();
    gw = GatewayState();
}
