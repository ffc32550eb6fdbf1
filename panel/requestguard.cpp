#include "panel/requestguard.h"

#include <sodium.h>

bool originMatches(const std::string &origin, const std::string &host, bool tls)
{
    if (origin.empty() || host.empty())
        return false;
    return origin == std::string(tls ? "https://" : "http://") + host;
}

bool tokensEqual(const std::string &a, const std::string &b)
{
    if (a.empty() || a.size() != b.size())
        return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string cookieValue(const std::string &cookieHeader, const std::string &name)
{
    std::size_t pos = 0;
    while (pos < cookieHeader.size()) {
        std::size_t end = cookieHeader.find(';', pos);
        if (end == std::string::npos)
            end = cookieHeader.size();
        std::size_t start = cookieHeader.find_first_not_of(' ', pos);
        if (start < end) {
            const std::string item = cookieHeader.substr(start, end - start);
            const std::size_t eq = item.find('=');
            if (eq != std::string::npos && item.compare(0, eq, name) == 0)
                return item.substr(eq + 1);
        }
        pos = end + 1;
    }
    return std::string();
}
