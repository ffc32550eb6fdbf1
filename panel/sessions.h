#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Milliseconds of a monotonic clock; injected so tests drive time.
using PanelClock = std::function<long long()>;
long long monotonicMs();

// Random text of 2 * bytes hexadecimal digits from the system's generator.
std::string randomHex(int bytes);

// Logged-in browsers: a random token for the cookie and a per-session token
// that every change must carry. A session ends after idleMs without a
// request, or at logout. Thread-safe.
class SessionStore
{
public:
    SessionStore(PanelClock clock, long long idleMs, std::size_t maxSessions = 16);

    struct Created
    {
        std::string token;
        std::string csrf;
    };
    // The oldest session gives way when the store is full.
    Created create();
    // The session's CSRF token when the session is alive; an operator's
    // request, so it counts as activity.
    std::optional<std::string> touch(const std::string &token);
    // Whether the session is alive, without counting as activity: what the
    // page fetches on its own keeps no session open.
    bool alive(const std::string &token);
    void remove(const std::string &token);
    std::size_t size();

private:
    struct Session
    {
        std::string csrf;
        long long lastSeen;
    };
    void dropExpired(long long now);

    PanelClock m_clock;
    long long m_idleMs;
    std::size_t m_max;
    std::mutex m_mutex;
    std::map<std::string, Session> m_sessions;
};
