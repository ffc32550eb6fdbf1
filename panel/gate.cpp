/*
 * Decides whether a request may reach its handler: the Host header is tested first, then what the
 * gate asks for. An empty optional lets the request pass; otherwise the response in it is the
 * refusal to send.
 */
#include "panel/gate.h"

#include "panel/requestguard.h"

std::string sessionToken(const ApiRequest &request)
{
    return cookieValue(request.cookie, sessionCookieName);
}

namespace {

// The TLS setting is needed because an origin includes its scheme: http and https on one host are
// two origins.
bool sameOrigin(const PanelState &state, const ApiRequest &request)
{
    return originMatches(request.origin, request.host, state.config.tls());
}

ApiResponse foreignOrigin()
{
    return refusal(403, QStringLiteral("Refused: the request did not come from this panel's page."));
}

} // namespace

std::optional<ApiResponse> hostRefusal(const PanelState &state, const std::string &host)
{
    if (hostKnown(host, state.knownHostNames))
        return std::nullopt;
    return refusal(421, QStringLiteral("Refused: this panel does not answer to the name \"%1\"; "
                                       "add it to host_names in panel.json.")
                            .arg(QString::fromStdString(host)));
}

std::optional<ApiResponse> gateRefusal(PanelState &state, const ApiRequest &request, Gate gate)
{
    if (std::optional<ApiResponse> refused = hostRefusal(state, request.host))
        return refused;
    switch (gate) {
    case Gate::Open:
        return std::nullopt;
    case Gate::SameOrigin:
        if (!sameOrigin(state, request))
            return foreignOrigin();
        return std::nullopt;
    case Gate::Session:
    case Gate::Watch: {
        const std::string token = sessionToken(request);
        // touch counts as activity and alive only looks, which is the whole difference between the
        // two gates.
        if (gate == Gate::Session ? bool(state.sessions.touch(token)) : state.sessions.alive(token))
            return std::nullopt;
        return refusal(401, QStringLiteral("Log in to the panel first."));
    }
    case Gate::Change: {
        if (!sameOrigin(state, request))
            return foreignOrigin();
        // The origin is tested before this line, so a request from another page does not count as
        // activity in the session.
        const std::optional<std::string> csrf = state.sessions.touch(sessionToken(request));
        if (!csrf || !tokensEqual(*csrf, request.csrfToken))
            return refusal(403, QStringLiteral("Refused: log in to the panel first (or again)."));
        return std::nullopt;
    }
    }
    // Reached only with a value outside the enumeration; it is refused, not let through.
    return foreignOrigin();
}
