#pragma once

#include "panel/sessions.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>

// Failed panel logins per client address: at most maxFailures within
// windowMs; further tries wait until the oldest failure leaves the window.
// A success forgets the address. Thread-safe.
class LoginLimiter
{
public:
    LoginLimiter(PanelClock clock, int maxFailures = 5, long long windowMs = 60000);

    // 0 when the address may try now, else how long it has to wait.
    long long waitMs(const std::string &address);
    // waitMs, and when it is 0 the try is counted as a failure at once, before
    // the password is checked: tries that run side by side cannot all pass
    // the check before the first of them fails. A success forgets it.
    long long attempt(const std::string &address);
    void failed(const std::string &address);
    void succeeded(const std::string &address);

private:
    void prune(long long now);

    PanelClock m_clock;
    int m_max;
    long long m_windowMs;
    std::mutex m_mutex;
    std::map<std::string, std::deque<long long>> m_failures;
};
