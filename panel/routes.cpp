#include "panel/routes.h"

#include "config/config.h"
#include "config/jsonread.h"
#include "config/keys.h"
#include "config/paths.h"
#include "config/safefile.h"
#include "panel/checks.h"
#include "panel/devices.h"
#include "panel/dropfile.h"
#include "panel/exchangeview.h"
#include "panel/historyapi.h"
#include "panel/password.h"
#include "panel/ratelimit.h"
#include "panel/requestguard.h"
#include "panel/requests.h"
#include "panel/sessions.h"
#include "panel/settingkeys.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const char kCookie[] = "vokar_panel";
// Each open page holds one of the server's threads with its stream.
constexpr int kMaxStreams = 4;

struct Panel
{
    explicit Panel(const PanelConfig &c)
        : config(c), sessions(monotonicMs, qint64(c.sessionIdleS) * 1000), limiter(monotonicMs)
    {
    }
    PanelConfig config;
    SessionStore sessions;
    LoginLimiter limiter;
    ExchangeView view;
    std::mutex namerMutex;
    CommandNamer namer;
    // Panel logins are checked one at a time: each check costs 64 MiB.
    std::mutex passwordMutex;
    // The configuration code keeps process-wide state of its own.
    std::mutex configMutex;
    std::atomic<int> streams{0};
};

void reply(httplib::Response &res, int status, const QJsonObject &body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

void refuse(httplib::Response &res, int status, const QString &message)
{
    reply(res, status, {{"error", message}});
}

std::optional<QJsonObject> bodyObject(const httplib::Request &req)
{
    QJsonParseError error;
    const QJsonDocument doc = parseJsonDocument(QByteArray::fromStdString(req.body), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::string sessionToken(const httplib::Request &req)
{
    return cookieValue(req.get_header_value("Cookie"), kCookie);
}

bool sameOrigin(const Panel &panel, const httplib::Request &req)
{
    return originMatches(req.get_header_value("Origin"), req.get_header_value("Host"), panel.config.tls());
}

// A request that changes something: same origin, a live session, its token.
bool allowChange(Panel &panel, const httplib::Request &req, httplib::Response &res)
{
    if (!sameOrigin(panel, req)) {
        refuse(res, 403, QStringLiteral("Refused: the request did not come from this panel's page."));
        return false;
    }
    const std::optional<std::string> csrf = panel.sessions.touch(sessionToken(req));
    if (!csrf || !tokensEqual(*csrf, req.get_header_value("X-CSRF-Token"))) {
        refuse(res, 403, QStringLiteral("Refused: log in to the panel first (or again)."));
        return false;
    }
    return true;
}

// Reads the operator asked for count as activity; what the page fetches on
// its own (the live state, lists, request files) does not.
bool allowRead(Panel &panel, const httplib::Request &req, httplib::Response &res, bool activity = true)
{
    const std::string token = sessionToken(req);
    if (activity ? bool(panel.sessions.touch(token)) : panel.sessions.alive(token))
        return true;
    refuse(res, 401, QStringLiteral("Log in to the panel first."));
    return false;
}

void startSession(Panel &panel, httplib::Response &res)
{
    const SessionStore::Created session = panel.sessions.create();
    std::string cookie = std::string(kCookie) + "=" + session.token + "; Path=/; HttpOnly; SameSite=Strict";
    if (panel.config.tls())
        cookie += "; Secure";
    res.set_header("Set-Cookie", cookie);
    reply(res, 200, {{"logged_in", true}, {"csrf", QString::fromStdString(session.csrf)}});
}

bool hasPassword(const Panel &panel)
{
    return bool(readPasswordFile(panel.config.passwordFile));
}

QJsonValue readPublished(Panel &panel, const QString &path, QJsonObject *ages, const QString &name)
{
    const ExchangeView::Reading r = panel.view.read(path, QDateTime::currentMSecsSinceEpoch());
    ages->insert(name, r.ageMs);
    return r.value;
}

// The status, levels, members and rooms as the daemon last published them.
QJsonObject liveState(Panel &panel, QJsonObject *ages)
{
    return {{"status", readPublished(panel, statusFilePath(), ages, "status")},
            {"vu", readPublished(panel, vuFilePath(), ages, "vu")},
            {"members", readPublished(panel, roomUsersFilePath(), ages, "members")},
            {"rooms", readPublished(panel, roomsFilePath(), ages, "rooms")},
            {"lastheard", readPublished(panel, lastHeardFilePath(), ages, "lastheard")},
            {"login_pending", QFileInfo::exists(loginTriggerPath())}};
}

QJsonObject choicesJson(const std::vector<DeviceChoice> &choices)
{
    QJsonArray list;
    for (const DeviceChoice &c : choices)
        list.append(QJsonObject{{"value", c.value}, {"label", c.label}});
    return {{"list", list}};
}

// The configuration file's values of the table's keys as the daemon would
// read them (loader and reader defaults filled in). Never the password.
QJsonObject currentSettings(Panel &panel)
{
    QJsonObject file;
    {
        std::lock_guard<std::mutex> lock(panel.configMutex);
        loadConfigFile(file);
    }
    QJsonObject values;
    for (const SettingKey &key : settingKeys()) {
        const QByteArray name = key.key.toLatin1();
        const ConfigKey *table = findConfigKey(key.key);
        switch (table->type) {
        case KeyType::String:
            values.insert(key.key, keyString(file, name.constData()));
            break;
        case KeyType::Integer:
            values.insert(key.key, keyInt(file, name.constData()));
            break;
        case KeyType::Boolean:
            values.insert(key.key, keyBool(file, name.constData()));
            break;
        case KeyType::Number:
            values.insert(key.key, keyNumber(file, name.constData()));
            break;
        }
    }
    return values;
}

// The gateway's profile as the configuration holds it, for the profile form.
QJsonObject currentProfile(Panel &panel)
{
    QJsonObject file;
    {
        std::lock_guard<std::mutex> lock(panel.configMutex);
        loadConfigFile(file);
    }
    QJsonObject profile;
    for (const char *key : profileKeys())
        profile.insert(key, jsonString(file, QLatin1String(key)));
    return profile;
}

QJsonArray keysJson()
{
    QJsonArray keys;
    for (const SettingKey &k : settingKeys()) {
        static const char *const kinds[] = {"integer", "boolean", "number", "choice", "text"};
        keys.append(QJsonObject{{"key", k.key},
                                {"section", k.section},
                                {"label", k.label},
                                {"kind", kinds[int(k.kind)]},
                                {"min", k.minimum},
                                {"max", k.maximum},
                                {"choices", QJsonArray::fromStringList(k.choices)},
                                {"applies", applyText(k.apply)}});
    }
    return keys;
}

std::optional<QString> dropCommand(Panel &panel, const QJsonObject &command, QString *error)
{
    QString name;
    {
        std::lock_guard<std::mutex> lock(panel.namerMutex);
        name = panel.namer.next(QDateTime::currentMSecsSinceEpoch(), command.value("action").toString());
    }
    if (!dropFile(exchangeDir(), name, QJsonDocument(command).toJson(QJsonDocument::Compact), 0640, error))
        return std::nullopt;
    return name;
}

void routeSession(httplib::Server &server, const std::shared_ptr<Panel> &panel)
{
    server.Get("/api/session", [panel](const httplib::Request &req, httplib::Response &res) {
        const std::optional<std::string> csrf = panel->sessions.touch(sessionToken(req));
        QJsonObject body{{"setup_needed", !hasPassword(*panel)}, {"logged_in", bool(csrf)}};
        if (csrf)
            body.insert("csrf", QString::fromStdString(*csrf));
        reply(res, 200, body);
    });

    server.Post("/api/setup", [panel](const httplib::Request &req, httplib::Response &res) {
        if (!sameOrigin(*panel, req))
            return refuse(res, 403,
                          QStringLiteral("Refused: the request did not come from this panel's page."));
        const std::optional<QJsonObject> body = bodyObject(req);
        const QString password = body ? body->value("password").toString() : QString();
        const QString why = checkPanelPassword(password);
        if (!why.isEmpty())
            return refuse(res, 400, why);
        std::lock_guard<std::mutex> lock(panel->passwordMutex);
        if (hasPassword(*panel))
            return refuse(res, 403, QStringLiteral("A panel password is set already: log in with it."));
        const std::optional<std::string> hash = hashPanelPassword(password.toUtf8());
        QString error;
        if (!hash || !writePasswordFile(panel->config.passwordFile, *hash, true, &error))
            return refuse(res, 500, QStringLiteral("The password could not be stored: ") + error);
        std::fprintf(stderr, "[Panel] Panel password chosen from %s\n", req.remote_addr.c_str());
        startSession(*panel, res);
    });

    server.Post("/api/login", [panel](const httplib::Request &req, httplib::Response &res) {
        if (!sameOrigin(*panel, req))
            return refuse(res, 403,
                          QStringLiteral("Refused: the request did not come from this panel's page."));
        // Counted as a failure until the password proves right.
        const long long waitMs = panel->limiter.attempt(req.remote_addr);
        if (waitMs > 0) {
            res.set_header("Retry-After", std::to_string((waitMs + 999) / 1000));
            return refuse(
                res, 429,
                QStringLiteral("Too many wrong passwords: try again in %1 s.").arg((waitMs + 999) / 1000));
        }
        const std::optional<QJsonObject> body = bodyObject(req);
        const QByteArray password = body ? body->value("password").toString().toUtf8() : QByteArray();
        std::unique_lock<std::mutex> lock(panel->passwordMutex);
        const std::optional<std::string> hash = readPasswordFile(panel->config.passwordFile);
        if (!hash)
            return refuse(res, 409, QStringLiteral("No panel password is set yet: choose one first."));
        const bool ok = verifyPanelPassword(*hash, password);
        lock.unlock();
        if (!ok) {
            std::fprintf(stderr, "[Panel] Wrong panel password from %s\n", req.remote_addr.c_str());
            return refuse(res, 403, QStringLiteral("Wrong panel password."));
        }
        panel->limiter.succeeded(req.remote_addr);
        std::fprintf(stderr, "[Panel] Login from %s\n", req.remote_addr.c_str());
        startSession(*panel, res);
    });

    server.Post("/api/logout", [panel](const httplib::Request &req, httplib::Response &res) {
        if (!allowChange(*panel, req, res))
            return;
        panel->sessions.remove(sessionToken(req));
        res.set_header("Set-Cookie",
                       std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
        reply(res, 200, {{"logged_in", false}});
    });
}

void routeExchange(httplib::Server &server, const std::shared_ptr<Panel> &panel)
{
    server.Get("/api/live", [panel](const httplib::Request &req, httplib::Response &res) {
        if (!allowRead(*panel, req, res, false))
            return;
        QJsonObject ages;
        QJsonObject body = liveState(*panel, &ages);
        body.insert("age_ms", ages);
        reply(res, 200, body);
    });

    // The live state as server-sent events: a message whenever it changes
    // (checked every 100 ms), and at least every second. One connection
    // instead of a request every 200 ms.
    server.Get("/api/stream", [panel](const httplib::Request &req, httplib::Response &res) {
        const std::string token = sessionToken(req);
        if (!allowRead(*panel, req, res, false))
            return;
        if (panel->streams.fetch_add(1) >= kMaxStreams) {
            --panel->streams;
            return refuse(res, 503, QStringLiteral("Too many open pages."));
        }
        res.set_header("Cache-Control", "no-store");
        auto last = std::make_shared<std::pair<QByteArray, long long>>();
        res.set_chunked_content_provider(
            "text/event-stream",
            [panel, token, last](size_t, httplib::DataSink &sink) {
                if (!panel->sessions.alive(token)) {
                    const std::string bye = "event: logout\ndata: {}\n\n";
                    sink.write(bye.data(), bye.size());
                    sink.done();
                    return true;
                }
                QJsonObject ages;
                QJsonObject body = liveState(*panel, &ages);
                const QByteArray content = QJsonDocument(body).toJson(QJsonDocument::Compact);
                const long long now = monotonicMs();
                if (content != last->first || now - last->second >= 1000) {
                    last->first = content;
                    last->second = now;
                    body.insert("age_ms", ages);
                    const std::string event =
                        "data: " + QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString() + "\n\n";
                    if (!sink.write(event.data(), event.size()))
                        return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return sink.is_writable();
            },
            [panel](bool) { --panel->streams; });
    });

    server.Get("/api/lists", [panel](const httplib::Request &req, httplib::Response &res) {
        if (!allowRead(*panel, req, res, false))
            return;
        QJsonObject ages;
        QJsonObject body{
            {"admin_users", readPublished(*panel, adminUsersFilePath(), &ages, "admin_users")},
            {"online_users", readPublished(*panel, onlineUsersFilePath(), &ages, "online_users")},
            {"server_info", readPublished(*panel, serverInfoFilePath(), &ages, "server_info")},
            {"rooms", readPublished(*panel, roomsFilePath(), &ages, "rooms")}};
        body.insert("age_ms", ages);
        reply(res, 200, body);
    });

    // Whether a request file still waits for the daemon.
    server.Get("/api/pending", [panel](const httplib::Request &req, httplib::Response &res) {
        if (!allowRead(*panel, req, res, false))
            return;
        static const QRegularExpression name(QRegularExpression::anchoredPattern(
            QStringLiteral("vokar-cmd-[0-9]{13}-[a-z_]*\\.json|login-cred\\.json")));
        const QString file = QString::fromStdString(req.get_param_value("file"));
        if (!name.match(file).hasMatch())
            return refuse(res, 400, QStringLiteral("Not a request file of the panel."));
        reply(res, 200, {{"pending", QFileInfo::exists(exchangeFilePath(file))}});
    });

    server.Post("/api/command", [panel](const httplib::Request &req, httplib::Response &res) {
        if (!allowChange(*panel, req, res))
            return;
        const std::optional<QJsonObject> body = bodyObject(req);
        if (!body)
            return refuse(res, 400, QStringLiteral("The request is not a JSON object."));
        QString error;
        const std::optional<QJsonObject> command = buildCommand(*body, &error);
        if (!command)
            return refuse(res, 400, error);
        const std::optional<QString> file = dropCommand(*panel, *command, &error);
        if (!file)
            return refuse(res, 500, QStringLiteral("The command could not be written: ") + error);
        reply(res, 200, {{"file", *file}});
    });

    server.Post("/api/network-login", [panel](const httplib::Request &req, httplib::Response &res) {
        if (!allowChange(*panel, req, res))
            return;
        const std::optional<QJsonObject> body = bodyObject(req);
        QString error;
        const std::optional<QJsonObject> trigger =
            body ? buildLoginTrigger(body->value("callsign").toString(), body->value("password").toString(),
                                     &error)
                 : std::nullopt;
        if (!trigger)
            return refuse(res, 400, body ? error : QStringLiteral("The request is not a JSON object."));
        // The only place the network password goes: the daemon reads and deletes it.
        if (!dropFile(exchangeDir(), QFileInfo(loginTriggerPath()).fileName(),
                      QJsonDocument(*trigger).toJson(QJsonDocument::Compact), 0600, &error))
            return refuse(res, 500, QStringLiteral("The login could not be written: ") + error);
        reply(res, 200, {{"file", QFileInfo(loginTriggerPath()).fileName()}});
    });
}

void routeSettings(httplib::Server &server, const std::shared_ptr<Panel> &panel)
{
    server.Get("/api/settings", [panel](const httplib::Request &req, httplib::Response &res) {
        if (!allowRead(*panel, req, res))
            return;
        reply(res, 200,
              {{"keys", keysJson()},
               {"values", currentSettings(*panel)},
               {"profile", currentProfile(*panel)},
               {"serial_ports", choicesJson(serialPorts()).value("list")},
               {"sound_cards", choicesJson(soundCards()).value("list")}});
    });

    server.Post("/api/settings", [panel](const httplib::Request &req, httplib::Response &res) {
        if (!allowChange(*panel, req, res))
            return;
        const std::optional<QJsonObject> body = bodyObject(req);
        const QJsonObject values = body ? body->value("values").toObject() : QJsonObject();
        if (values.isEmpty())
            return refuse(res, 400, QStringLiteral("No settings in the request."));
        const QStringList soundNames = values.contains("audio_input") ? definedSoundNames() : QStringList();
        QJsonObject errors;
        QJsonObject changes;
        for (auto it = values.begin(); it != values.end(); ++it) {
            const SettingKey *key = findSettingKey(it.key());
            if (!key) {
                errors.insert(it.key(), QStringLiteral("The panel does not edit this key."));
                continue;
            }
            const QString why = checkSetting(*key, it.value(), soundNames);
            if (!why.isEmpty())
                errors.insert(it.key(), why);
            else
                changes.insert(it.key(), key->kind == SettingKind::Choice ? QJsonValue(it.value().toInt())
                                                                          : it.value());
        }
        if (!errors.isEmpty())
            return reply(res, 400,
                         {{"error", QStringLiteral("Nothing was written: correct the marked fields.")},
                          {"errors", errors}});
        const QJsonObject before = currentSettings(*panel);
        bool saved;
        {
            std::lock_guard<std::mutex> lock(panel->configMutex);
            saved = saveConfigKeys(changes);
        }
        if (!saved)
            return refuse(
                res, 503,
                QStringLiteral("Nothing was written: the configuration is locked by the daemon "
                               "for more than 5 s, or config.json does not load (fix it by hand)."));
        QJsonArray commands;
        for (const QJsonObject &command : settingCommands(before, changes)) {
            QString error;
            const std::optional<QString> file = dropCommand(*panel, command, &error);
            commands.append(
                QJsonObject{{"action", command.value("action")}, {"file", file.value_or(QString())}});
        }
        QJsonObject applies;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            applies.insert(it.key(), applyText(findSettingKey(it.key())->apply));
        reply(res, 200,
              {{"saved", QJsonArray::fromStringList(changes.keys())},
               {"commands", commands},
               {"applies", applies}});
    });
}

HistoryParam paramOf(const httplib::Request &req)
{
    return [&req](const char *key) { return QString::fromStdString(req.get_param_value(key)); };
}

// The History page: read-only answers from the daemon's history file.
void routeHistory(httplib::Server &server, const std::shared_ptr<Panel> &panel)
{
    const auto bind = [&](const char *path,
                          HistoryAnswer (*answer)(const Panel &, const httplib::Request &)) {
        server.Get(path, [panel, answer](const httplib::Request &req, httplib::Response &res) {
            if (!allowRead(*panel, req, res))
                return;
            const HistoryAnswer a = answer(*panel, req);
            res.status = a.status;
            res.set_header("Cache-Control", "no-store");
            if (!a.fileName.isEmpty())
                res.set_header("Content-Disposition",
                               "attachment; filename=\"" + a.fileName.toStdString() + "\"");
            res.set_content(a.body.toStdString(), a.contentType.toStdString());
        });
    };
    using Req = const httplib::Request &;
    bind("/api/history",
         [](const Panel &p, Req req) { return historyPageAnswer(p.config.historyFile, paramOf(req)); });
    bind("/api/history.csv",
         [](const Panel &p, Req req) { return historyCsvAnswer(p.config.historyFile, paramOf(req)); });
    bind("/api/history/activity", [](const Panel &p, Req req) {
        return historyActivityAnswer(p.config.historyFile, QDateTime::currentMSecsSinceEpoch(), paramOf(req));
    });
}

} // namespace

void installRoutes(httplib::Server &server, const PanelConfig &config)
{
    const auto panel = std::make_shared<Panel>(config);
    server.set_payload_max_length(64 * 1024);
    // An idle kept-alive connection costs the library a wake-up every 11 ms;
    // the page's requests are small and few, so each gets its own connection.
    server.set_keep_alive_max_count(1);
    server.set_default_headers({
        {"Content-Security-Policy",
         "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
         "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "same-origin"},
    });
    routeSession(server, panel);
    routeExchange(server, panel);
    routeSettings(server, panel);
    routeHistory(server, panel);
    server.set_mount_point("/", config.wwwDir.toStdString());
}
