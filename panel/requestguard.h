#pragma once

#include <string>
#include <vector>

// Checks against cross-site requests, for every request that changes
// something: the browser's Origin header must name this panel as the
// browser reached it (scheme and Host), and the request must carry the
// session's own token, which no other site can read.
// Against DNS rebinding, where a foreign name resolves to the board: the Host
// header must be an IP literal (rebinding needs a name), "localhost" or one
// of knownNames (lower case); its port does not count.
bool hostKnown(const std::string &host, const std::vector<std::string> &knownNames);
// The names the board itself goes by: its host name and <name>.local.
std::vector<std::string> machineHostNames();

bool originMatches(const std::string &origin, const std::string &host, bool tls);
// Compares in constant time; empty tokens never match.
bool tokensEqual(const std::string &a, const std::string &b);

// The session token from a Cookie header ("name=value; ..."), or "".
std::string cookieValue(const std::string &cookieHeader, const std::string &name);
