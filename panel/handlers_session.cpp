/*
 * Answers the panel's requests about its session, its first password, login and logout. Setup and
 * login both end in startSession(), which creates the session, puts its token in a cookie and
 * returns its csrf value in the JSON body; the other two handlers read the token back with
 * sessionToken(). Setup checks and writes the password file under passwordMutex, and login reads
 * it under the same mutex.
 */
#include "panel/checks.h"
#include "panel/gate.h"
#include "panel/handlers.h"
#include "panel/password.h"

#include <cstdio>

namespace {

// Reads the file anew on each call, so a password stored a moment ago counts at once. A file that
// yields no hash counts as no password.
bool hasPassword(const PanelState &state)
{
    return bool(readPasswordFile(state.config.passwordFile));
}

ApiResponse startSession(PanelState &state)
{
    const SessionStore::Created session = state.sessions.create();
    // HttpOnly hides the token from the page's scripts, which is why the csrf value travels in the
    // body instead.
    std::string cookie =
        std::string(sessionCookieName) + "=" + session.token + "; Path=/; HttpOnly; SameSite=Strict";
    // A browser sends a Secure cookie over HTTPS only, so on plain HTTP the login would not last.
    if (state.config.tls())
        cookie += "; Secure";
    ApiResponse response =
        jsonResponse(200, {{"logged_in", true}, {"csrf", QString::fromStdString(session.csrf)}});
    response.headers.emplace_back("Set-Cookie", cookie);
    return response;
}

} // namespace

ApiResponse handleSession(PanelState &state, const ApiRequest &request)
{
    const std::optional<std::string> csrf = state.sessions.touch(sessionToken(request));
    QJsonObject body{{"setup_needed", !hasPassword(state)}, {"logged_in", bool(csrf)}};
    if (csrf)
        body.insert("csrf", QString::fromStdString(*csrf));
    return jsonResponse(200, body);
}

ApiResponse handleSetup(PanelState &state, const ApiRequest &request)
{
    const std::optional<QJsonObject> body = bodyObject(request);
    const QString password = body ? body->value("password").toString() : QString();
    const QString why = checkPanelPassword(password);
    if (!why.isEmpty())
        return refusal(400, why);
    // Held from the check to the write: of two setups at the same time, the second finds the first
    // one's password and gets 403.
    std::lock_guard<std::mutex> lock(state.passwordMutex);
    if (hasPassword(state))
        return refusal(403, QStringLiteral("A panel password is set already: log in with it."));
    const std::optional<std::string> hash = hashPanelPassword(password.toUtf8());
    QString error;
    if (!hash || !writePasswordFile(state.config.passwordFile, *hash, true, &error))
        return refusal(500, QStringLiteral("The password could not be stored: ") + error);
    std::fprintf(stderr, "[Panel] Panel password chosen from %s\n", request.remoteAddr.c_str());
    return startSession(state);
}

ApiResponse handleLogin(PanelState &state, const ApiRequest &request)
{
    // Counted as a failure until the password proves right.
    const long long waitMs = state.limiter.attempt(request.remoteAddr);
    if (waitMs > 0) {
        // Rounded up, so that nobody is told to retry too early: 1 ms gives 1 s, 1500 ms gives 2
        // s.
        const long long waitS = (waitMs + 999) / 1000;
        ApiResponse response =
            refusal(429, QStringLiteral("Too many wrong passwords: try again in %1 s.").arg(waitS));
        response.headers.emplace_back("Retry-After", std::to_string(waitS));
        return response;
    }
    const std::optional<QJsonObject> body = bodyObject(request);
    const QByteArray password = body ? body->value("password").toString().toUtf8() : QByteArray();
    std::unique_lock<std::mutex> lock(state.passwordMutex);
    const std::optional<std::string> hash = readPasswordFile(state.config.passwordFile);
    if (!hash)
        return refusal(409, QStringLiteral("No panel password is set yet: choose one first."));
    const bool ok = verifyPanelPassword(*hash, password);
    lock.unlock();
    if (!ok) {
        std::fprintf(stderr, "[Panel] Wrong panel password from %s\n", request.remoteAddr.c_str());
        return refusal(403, QStringLiteral("Wrong panel password."));
    }
    // Takes back the failure counted at the top; without this, correct logins would add up to a
    // 429.
    state.limiter.succeeded(request.remoteAddr);
    std::fprintf(stderr, "[Panel] Login from %s\n", request.remoteAddr.c_str());
    return startSession(state);
}

ApiResponse handleLogout(PanelState &state, const ApiRequest &request)
{
    state.sessions.remove(sessionToken(request));
    ApiResponse response = jsonResponse(200, {{"logged_in", false}});
    // Name and path must match the login's cookie, or the browser would keep that one; Max-Age=0
    // drops it at once.
    response.headers.emplace_back("Set-Cookie", std::string(sessionCookieName) +
                                                    "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    return response;
}
