/*
 * Defines the process-wide pointers and state; a reset reassigns the state whole.
 */
#include "state/gateway.h"

TcpClient *tcpClient = nullptr;
UdpAudio *udpAudio = nullptr;
AudioEngine *audioEngine = nullptr;
ArduinoController *arduino = nullptr;

GatewayState gw;

void resetGatewayState()
{
    gw = GatewayState();
}
