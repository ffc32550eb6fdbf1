/*
 * Turns the mqtt_ keys of the configuration into checked settings. mqttSetup() sets Invalid as
 * soon as there is a URL and On only after the last check, so each early return between them
 * carries an error sentence. A new check belongs between those two points.
 */
#include "mqtt/settings.h"

#include "config/keys.h"

#include <QFileInfo>
#include <QRegularExpression>

bool parseMqttUrl(const QString &url, MqttSettings *settings, QString *error)
{
    // Group 1 is the scheme, 2 the host and 5 the port digits. At most six digits keep toInt()
    // from overflowing; the range check below then turns away 0 or 99999.
    static const QRegularExpression re(QStringLiteral(
        "^(mqtts?)://(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?)(:([0-9]{1,6}))?/?$"));
    const QRegularExpressionMatch m = re.match(url);
    if (!m.hasMatch()) {
        *error = QStringLiteral("mqtt_url must read mqtt://host:port or mqtts://host:port");
        return false;
    }
    settings->tls = m.captured(1) == QLatin1String("mqtts");
    QString host = m.captured(2);
    // Drops the brackets of an IPv6 address: "[::1]" becomes "::1".
    if (host.startsWith(QLatin1Char('[')))
        host = host.mid(1, host.size() - 2);
    settings->host = host;
    settings->port = settings->tls ? 8883 : 1883;
    if (!m.captured(5).isEmpty()) {
        const int port = m.captured(5).toInt();
        // Settings are already partly written here, so they count only when the result is true.
        if (port < 1 || port > 65535) {
            *error = QStringLiteral("the port of mqtt_url must be from 1 to 65535");
            return false;
        }
        settings->port = port;
    }
    return true;
}

bool validTopicPrefix(const QString &prefix)
{
    // Measured in UTF-8 bytes, not characters; the limit leaves room for the suffixes within
    // MQTT's 65535 bytes per string.
    return !prefix.isEmpty() && !prefix.contains(QLatin1Char('+')) && !prefix.contains(QLatin1Char('#')) &&
           !prefix.contains(QChar(0)) && !prefix.startsWith(QLatin1Char('/')) &&
           !prefix.endsWith(QLatin1Char('/')) && prefix.toUtf8().size() < 60000;
}

MqttSetup mqttSetup(const QJsonObject &config)
{
    MqttSetup setup;
    const QString url = getMqttUrl(config).trimmed();
    if (url.isEmpty())
        return setup;
    setup.result = MqttSetup::Result::Invalid;
    MqttSettings &s = setup.settings;
    if (!parseMqttUrl(url, &s, &setup.error))
        return setup;
    s.username = getMqttUsername(config);
    s.password = getMqttPassword(config);
    // MQTT 3.1.1 does not allow a password without a user name.
    if (!s.password.isEmpty() && s.username.isEmpty()) {
        setup.error = QStringLiteral("mqtt_password needs mqtt_username");
        return setup;
    }
    s.caFile = getMqttCaFile(config);
    if (!s.caFile.isEmpty() && !QFileInfo(s.caFile).isFile()) {
        setup.error = QStringLiteral("mqtt_ca_file %1 does not exist").arg(s.caFile);
        return setup;
    }
    if (!s.caFile.isEmpty() && !s.tls) {
        setup.error = QStringLiteral("mqtt_ca_file needs an mqtts:// URL");
        return setup;
    }
    s.prefix = getMqttTopicPrefix(config);
    if (s.prefix.isEmpty()) {
        const QString callsign = getCallsign(config);
        // A callsign AB1 gives vokar/AB1/status and so on. This default passes through the same
        // check below as a configured prefix.
        s.prefix = QStringLiteral("vokar/") + (callsign.isEmpty() ? QStringLiteral("gateway") : callsign);
    }
    if (!validTopicPrefix(s.prefix)) {
        setup.error =
            QStringLiteral("mqtt_topic_prefix may not be empty, hold + or #, or begin or end with /");
        return setup;
    }
    setup.result = MqttSetup::Result::On;
    return setup;
}
