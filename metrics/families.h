#pragma once

#include "metrics/exposition.h"
#include "metrics/figures.h"
#include "metrics/process.h"

#include <QString>

#include <vector>

// The gauges as the daemon's state shows them at the moment of writing.
struct GaugeValues
{
    bool serverConnected = false;
    bool loggedIn = false;
    bool voiceLinkReady = false;
    bool boardOpen = false;
    bool pttKeyed = false;
    bool squelchOpen = false;
    bool transmitting = false;
    bool mqttConnected = false;
    int roomMembers = 0;
    double rttSeconds = 0;
    double playoutBufferSeconds = 0;
    double inputLevelDbfs = -50;
    double outputLevelDbfs = -50;

    // The states whose change rewrites the figures at once; levels, times
    // and buffers move all the time and wait for the next period.
    bool sameState(const GaugeValues &o) const
    {
        return serverConnected == o.serverConnected && loggedIn == o.loggedIn &&
               voiceLinkReady == o.voiceLinkReady && boardOpen == o.boardOpen && pttKeyed == o.pttKeyed &&
               squelchOpen == o.squelchOpen && transmitting == o.transmitting &&
               mqttConnected == o.mqttConnected && roomMembers == o.roomMembers;
    }
};

// A level of 0..100 (linear in dB from -50 dBFS to full scale) in dBFS.
double levelToDbfs(int level);

// Every family the daemon exposes, in a fixed order.
std::vector<MetricFamily> gatewayFamilies(const QString &version, const GaugeValues &gauges,
                                          const Figures &figures, qint64 nowMs,
                                          const ProcessFigures &process);
