#pragma once

#include "panel/panelconfig.h"

#include <QByteArray>

#include <optional>
#include <string>

// GET /metrics: the daemon's figures as it last published them, for a
// Prometheus server. No session; a bearer token when the panel's
// configuration names one.
struct MetricsReply
{
    int status = 200;
    std::string contentType;
    QByteArray body;
    bool askForToken = false; // 401: tell the scraper how to authenticate
};

// `published` is the daemon's file (nothing when missing), `ageMs` its age.
// The reply adds vokar_metrics_age_seconds, so that an alert sees a daemon
// that stopped publishing while the panel still answers.
MetricsReply metricsReply(const PanelConfig &config, const std::string &authorization,
                          const std::optional<QByteArray> &published, qint64 ageMs);

// Reads the daemon's file from the exchange directory and answers.
MetricsReply serveMetrics(const PanelConfig &config, const std::string &authorization);
