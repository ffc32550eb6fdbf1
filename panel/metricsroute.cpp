/*
 * Answers a scrape in two steps: serveMetrics collects the daemon's file and its age, and
 * metricsReply decides on the answer from these values alone, without touching disk or clock. The
 * refusals have a fixed order: turned off (404), wrong token (401), nothing published (503). A
 * caller without the token therefore does not learn whether figures exist.
 */
#include "panel/metricsroute.h"

#include "config/paths.h"
#include "config/safefile.h"
#include "metrics/exposition.h"
#include "panel/requestguard.h"

#include <QDateTime>
#include <QFileInfo>

MetricsReply metricsReply(const PanelConfig &config, const std::string &authorization,
                          const std::optional<QByteArray> &published, qint64 ageMs)
{
    MetricsReply reply;
    reply.contentType = "text/plain; charset=utf-8";
    if (!config.metricsEnabled) {
        reply.status = 404;
        reply.body = "Metrics are turned off in the panel's configuration.\n";
        return reply;
    }
    // An empty token in the configuration opens the route to everyone. Otherwise the whole header
    // value is compared: for the token "abc" it must be exactly "Bearer abc".
    if (!config.metricsToken.isEmpty() &&
        !tokensEqual("Bearer " + config.metricsToken.toStdString(), authorization)) {
        reply.status = 401;
        reply.askForToken = true;
        reply.body = "A bearer token is needed.\n";
        return reply;
    }
    if (!published) {
        reply.status = 503;
        reply.body = "The daemon has published no figures yet.\n";
        return reply;
    }
    // A clock set back can make the file look newer than now; such a negative age counts as 0. An
    // age of 1500 ms is reported as 1.5.
    const MetricFamily age{QStringLiteral("vokar_metrics_age_seconds"),
                           QStringLiteral("Age of the figures the daemon last published."),
                           MetricType::Gauge,
                           {{{}, double(qMax<qint64>(0, ageMs)) / 1000.0}}};
    reply.contentType = kExpositionContentType;
    reply.body = *published + exposition({age});
    return reply;
}

MetricsReply serveMetrics(const PanelConfig &config, const std::string &authorization)
{
    const QString path = metricsFilePath();
    const std::optional<QByteArray> file =
        config.metricsEnabled ? readPlainFile(path, kMaxReadBackBytes) : std::nullopt;
    // For a missing file this number means nothing, but metricsReply returns 503 before it uses
    // the age.
    const qint64 age =
        QDateTime::currentMSecsSinceEpoch() - QFileInfo(path).lastModified().toMSecsSinceEpoch();
    return metricsReply(config, authorization, file, age);
}
