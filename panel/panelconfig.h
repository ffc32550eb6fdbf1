#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The panel's own small configuration, a JSON object; every key optional:
//   "address"        listening address, default "0.0.0.0"
//   "port"           listening port, default 80 (0: any free one)
//   "root"           the gateway's root, default "/opt/vokar-appliance"
//   "password_file"  the panel password's hash, default /var/lib/vokar-panel/password
//   "www_dir"        the pages, default the installed directory
//   "history_file"   the daemon's history, read only, default /var/lib/vokar-appliance/history.sqlite
//   "session_idle_s" inactivity before a session ends, default 1800
//   "tls_cert", "tls_key"  PEM files; both set: HTTPS instead of HTTP
//   "metrics_enabled" serve GET /metrics, default true
//   "metrics_token"   when set, /metrics needs "Authorization: Bearer <token>"
//   "host_names"     names the panel answers to besides IP literals, "localhost"
//                    and the board's own host name (a reverse proxy's, the club's DNS name)
struct PanelConfig
{
    QString address = QStringLiteral("0.0.0.0");
    int port = 80;
    QString root = QStringLiteral("/opt/vokar-appliance");
    QString passwordFile = QStringLiteral("/var/lib/vokar-panel/password");
    QString wwwDir;
    QString historyFile = QStringLiteral("/var/lib/vokar-appliance/history.sqlite");
    int sessionIdleS = 1800;
    QString tlsCert;
    QString tlsKey;
    bool metricsEnabled = true;
    QString metricsToken;
    QStringList hostNames;

    bool tls() const { return !tlsCert.isEmpty() && !tlsKey.isEmpty(); }
};

inline constexpr const char defaultPanelConfigPath[] = "/etc/vokar-panel/panel.json";

// A missing file gives the defaults; a file that does not parse, or a key of
// the wrong type or range, gives nothing and the reason.
std::optional<PanelConfig> parsePanelConfig(const QByteArray &json, const QString &defaultWwwDir,
                                            QString *error);
std::optional<PanelConfig> loadPanelConfig(const QString &path, const QString &defaultWwwDir, QString *error);
