/*
 * Keeps the times of recent failures for each address, oldest first, and derives the waiting time
 * from them. Each public method takes the mutex; prune relies on its caller holding it, and runs
 * before the counting so that only failures inside the window count. A login normally goes through
 * attempt, which books a failure in advance, and then succeeded, which clears it.
 */
#include "panel/ratelimit.h"

LoginLimiter::LoginLimiter(PanelClock clock, int maxFailures, long long windowMs)
    : m_clock(std::move(clock)), m_max(maxFailures), m_windowMs(windowMs)
{
}

long long LoginLimiter::waitMs(const std::string &address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const long long now = m_clock();
    prune(now);
    const auto it = m_failures.find(address);
    if (it == m_failures.end() || int(it->second.size()) < m_max)
        return 0;
    // With a window of 60000 and the oldest failure at 1000, a call at 21000 gives 40000. After
    // pruning the result is above zero.
    return it->second.front() + m_windowMs - now;
}

long long LoginLimiter::attempt(const std::string &address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const long long now = m_clock();
    prune(now);
    std::deque<long long> &times = m_failures[address];
    if (int(times.size()) >= m_max)
        return times.front() + m_windowMs - now;
    times.push_back(now);
    return 0;
}

void LoginLimiter::failed(const std::string &address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const long long now = m_clock();
    prune(now);
    std::deque<long long> &times = m_failures[address];
    times.push_back(now);
    // Keeps the newest m_max times. A failure recorded at the limit pushes out the oldest, which
    // lengthens the wait.
    while (int(times.size()) > m_max)
        times.pop_front();
}

void LoginLimiter::succeeded(const std::string &address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures.erase(address);
}

// Old failures go, and so do addresses without any: the map cannot grow
// with addresses that tried once long ago.
void LoginLimiter::prune(long long now)
{
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        std::deque<long long> &times = it->second;
        // The queue is in time order, so the first entry still inside the window ends the search.
        // One exactly windowMs old has left it.
        while (!times.empty() && now - times.front() >= m_windowMs)
            times.pop_front();
        it = times.empty() ? m_failures.erase(it) : std::next(it);
    }
}
