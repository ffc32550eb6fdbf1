#include "app/gateway.h"

#include "app/ptt.h"

TcpClient *tcpClient = nullptr;
UdpAudio *udpAudio = nullptr;
AudioEngine *audioEngine = nullptr;
ArduinoController *arduino = nullptr;

GatewayState gw;

void resetGatewayState()
{
    resetPtt();
    gw = GatewayState();
}
