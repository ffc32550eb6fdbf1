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

namespace {
void (*squelchWatcher)() = nullptr;
}

void applySquelchSetting(const SquelchSetting &setting)
{
    gw.squelch.setTiming({qint64(setting.timeoutSeconds) * 1000, setting.minMs, setting.hangMs});
    if (squelchWatcher)
        squelchWatcher();
}

void setSquelchWatcher(void (*watcher)())
{
    squelchWatcher = watcher;
}

void resetGatewayState()
{
    resetPtt();
    gw = GatewayState();
}
