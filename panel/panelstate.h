#pragma once

#include "panel/exchangeview.h"
#include "panel/panelconfig.h"
#include "panel/ratelimit.h"
#include "panel/requests.h"
#include "panel/sessions.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the handlers share across requests. The HTTP layer serves requests on
// several threads at once, so every member is thread-safe or has its mutex.
struct PanelState
{
    explicit PanelState(const PanelConfig &c, PanelClock clock = monotonicMs);

    PanelConfig config;
    // The names besides IP literals and "localhost" that a request's Host may
    // carry: the board's own and those of the configuration; fixed at start.
    std::vector<std::string> knownHostNames;
    SessionStore sessions;
    LoginLimiter limiter;
    ExchangeView view;
    std::mutex namerMutex;
    CommandNamer namer;
    // Panel logins are checked one at a time: each check costs 64 MiB.
    std::mutex passwordMutex;
    // The configuration code keeps process-wide state of its own.
    std::mutex configMutex;
    // Open event streams; each holds one of the server's threads.
    std::atomic<int> streams{0};
    // Keys taken only at the daemon's start, with the time of their last
    // save (UTC ms): pending until a daemon started later.
    std::mutex restartMutex;
    std::map<QString, qint64> restartSaves;
};

// At most this many pages keep a stream open at once.
constexpr int kMaxStreams = 4;

// Writes one command file for the daemon; its name, or nothing and why.
std::optional<QString> dropCommand(PanelState &state, const QJsonObject &command, QString *error);
