/*
 * Turns the configuration's JSON into a PanelConfig: it starts from the defaults in the struct and
 * overwrites only what the keys give. A bad value does not stop the parsing; it clears ok and sets
 * the error text, so with several bad keys the last message remains. The caller gets a complete
 * configuration or none. loadPanelConfig deals with the file and leaves the checking to
 * parsePanelConfig.
 */
#include "panel/panelconfig.h"

#include "config/jsonread.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

std::optional<PanelConfig> parsePanelConfig(const QByteArray &json, const QString &defaultWwwDir,
                                            QString *error)
{
    PanelConfig config;
    config.wwwDir = defaultWwwDir;
    QJsonParseError parseError;
    const QJsonDocument doc = parseJsonDocument(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    bool ok = true;
    // An absent key keeps the default. A key set to null is present and no text, so it is refused.
    auto text = [&](const char *key, QString *out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return;
        if (!v.isString() || v.toString().isEmpty()) {
            *error = QStringLiteral("\"%1\" must be a non-empty text").arg(QLatin1String(key));
            ok = false;
            return;
        }
        *out = v.toString();
    };
    auto number = [&](const char *key, int min, int max, int *out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return;
        const double d = v.toDouble(-1);
        // JSON has one number type, so whole numbers are recognised by value: 8e1 passes as 80,
        // 80.5 does not. The range check comes before the conversion to int, which therefore
        // cannot overflow.
        if (!v.isDouble() || std::floor(d) != d || d < min || d > max) {
            *error = QStringLiteral("\"%1\" must be a whole number from %2 to %3")
                         .arg(QLatin1String(key))
                         .arg(min)
                         .arg(max);
            ok = false;
            return;
        }
        *out = int(d);
    };
    text("address", &config.address);
    number("port", 0, 65535, &config.port); // 0: any free port, printed at start
    text("root", &config.root);
    text("password_file", &config.passwordFile);
    text("www_dir", &config.wwwDir);
    text("history_file", &config.historyFile);
    number("session_idle_s", 60, 7 * 24 * 3600, &config.sessionIdleS);
    text("tls_cert", &config.tlsCert);
    text("tls_key", &config.tlsKey);
    text("metrics_token", &config.metricsToken);
    const QJsonValue names = o.value(QLatin1String("host_names"));
    if (!names.isUndefined()) {
        const QJsonArray list = names.toArray();
        // Lower case because hostKnown lowers the request's name before it compares.
        for (const QJsonValue &name : list)
            if (name.isString() && !name.toString().isEmpty())
                config.hostNames.append(name.toString().toLower());
        // The loop skips unusable entries, so a difference in size reveals them: ["a", 5] gives
        // one name for two entries. A value that is no list gives 0 and 0, hence the separate
        // isArray test.
        if (!names.isArray() || config.hostNames.size() != list.size()) {
            *error = QStringLiteral("\"host_names\" must be a list of non-empty texts");
            ok = false;
        }
    }
    const QJsonValue metrics = o.value(QLatin1String("metrics_enabled"));
    if (!metrics.isUndefined() && !metrics.isBool()) {
        *error = QStringLiteral("\"metrics_enabled\" must be true or false");
        ok = false;
    }
    config.metricsEnabled = metrics.toBool(true);
    // Checked only while ok holds, so an earlier message is kept. With just one of the two set,
    // tls() would be false and the panel would serve plain HTTP.
    if (ok && config.tlsCert.isEmpty() != config.tlsKey.isEmpty()) {
        *error = QStringLiteral("\"tls_cert\" and \"tls_key\" go together");
        ok = false;
    }
    if (!ok)
        return std::nullopt;
    return config;
}

std::optional<PanelConfig> loadPanelConfig(const QString &path, const QString &defaultWwwDir, QString *error)
{
    QFile file(path);
    if (!file.exists()) {
        PanelConfig config;
        config.wwwDir = defaultWwwDir;
        return config;
    }
    // A file that exists but cannot be opened is an error; falling back to the defaults would hide
    // the operator's settings.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    // At most 65536 bytes are read; a longer file is cut there and then normally fails to parse.
    return parsePanelConfig(file.read(64 * 1024), defaultWwwDir, error);
}
