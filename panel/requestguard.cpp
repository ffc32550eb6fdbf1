/*
 * Checks on header values and tokens that work on their arguments alone and keep no state between
 * calls, so threads may run them side by side. Empty or malformed input is refused: cookieValue
 * gives an empty text for a missing cookie, and tokensEqual never accepts one.
 */
#include "panel/requestguard.h"

#include <arpa/inet.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

bool hostKnown(const std::string &host, const std::vector<std::string> &knownNames)
{
    std::string name = host;
    // An IPv6 literal stands in brackets: for "[::1]:8080" the part "::1" is tested. After the
    // bracket only a colon may follow, so "[::1]x" is refused.
    if (!name.empty() && name.front() == '[') {
        const std::size_t close = name.find(']');
        if (close == std::string::npos || (close + 1 < name.size() && name[close + 1] != ':'))
            return false;
        in6_addr v6{};
        return ::inet_pton(AF_INET6, name.substr(1, close - 1).c_str(), &v6) == 1;
    }
    // Cuts off the port. An IPv6 address without brackets, such as "::1", becomes empty here and
    // is refused.
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos)
        name.resize(colon);
    if (name.empty())
        return false;
    in_addr v4{};
    if (::inet_pton(AF_INET, name.c_str(), &v4) == 1)
        return true;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (name.back() == '.') // the absolute form of the same name
        name.pop_back();
    if (name == "localhost")
        return true;
    return std::find(knownNames.begin(), knownNames.end(), name) != knownNames.end();
}

std::vector<std::string> machineHostNames()
{
    char buffer[256] = {};
    // One byte is held back because gethostname() need not end a shortened name with a zero.
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return {};
    std::string name(buffer);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return {name, name + ".local"};
}

bool originMatches(const std::string &origin, const std::string &host, bool tls)
{
    if (origin.empty() || host.empty())
        return false;
    return origin == std::string(tls ? "https://" : "http://") + host;
}

bool tokensEqual(const std::string &a, const std::string &b)
{
    // sodium_memcmp reads the same number of bytes from both sides, so the lengths must agree
    // first.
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
        // For "a=1; sid=x" the second round starts at the blank and skips to "sid=x". A part with
        // nothing in it fails this test, also when start is npos.
        if (start < end) {
            const std::string item = cookieHeader.substr(start, end - start);
            const std::size_t eq = item.find('=');
            // The whole name must match, so "sid2" is not taken for "sid". Only the first equals
            // sign splits the item, which keeps later ones in the value; the first match wins.
            if (eq != std::string::npos && item.compare(0, eq, name) == 0)
                return item.substr(eq + 1);
        }
        pos = end + 1;
    }
    return std::string();
}
