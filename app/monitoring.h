#pragma once

#include "metrics/families.h"
#include "mqtt/messages.h"

// The gateway as a fleet's monitoring sees it: the Prometheus figures,
// rewritten into the exchange directory (and for the node exporter, when
// its folder exists) every period and at once when a state gauge changes,
// and the events and state sent to an MQTT broker when one is configured.
struct MonitoringIntervals
{
    int metricsMs = 5000;
};

void startMonitoring(const MonitoringIntervals &intervals = {});

// The gauges and the broker's state snapshot as the gateway stands now.
GaugeValues currentGauges();
MqttState currentMqttState();
// Writes vokar-metrics.prom (and vokar.prom for the node exporter).
void writeMetricsFiles();
