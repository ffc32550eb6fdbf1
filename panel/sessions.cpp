#include "panel/sessions.h"

#include <sodium.h>

#include <chrono>

long long monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string randomHex(int bytes)
{
    std::string raw(std::size_t(bytes), '\0');
    randombytes_buf(raw.data(), raw.size());
    std::string hex(raw.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
    hex.pop_back();
    return hex;
}

SessionStore::SessionStore(PanelClock clock, long long idleMs, std::size_t maxSessions)
    : m_clock(std::move(clock)), m_idleMs(idleMs), m_max(maxSessions)
{
}

SessionStore::Created SessionStore::create()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const long long now = m_clock();
    dropExpired(now);
    while (m_sessions.size() >= m_max) {
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (it->second.lastSeen < oldest->second.lastSeen)
                oldest = it;
        m_sessions.erase(oldest);
    }
    Created created{randomHex(32), randomHex(32)};
    m_sessions[created.token] = Session{created.csrf, now};
    return created;
}

std::optional<std::string> SessionStore::touch(const std::string &token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const long long now = m_clock();
    dropExpired(now);
    const auto it = m_sessions.find(token);
    if (it == m_sessions.end())
        return std::nullopt;
    it->second.lastSeen = now;
    return it->second.csrf;
}

bool SessionStore::alive(const std::string &token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    dropExpired(m_clock());
    return m_sessions.count(token) > 0;
}

void SessionStore::remove(const std::string &token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.erase(token);
}

std::size_t SessionStore::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    dropExpired(m_clock());
    return m_sessions.size();
}

void SessionStore::dropExpired(long long now)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (now - it->second.lastSeen >= m_idleMs)
            it = m_sessions.erase(it);
        else
            ++it;
    }
}
