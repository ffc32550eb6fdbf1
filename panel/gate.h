#pragma once

#include "panel/api.h"
#include "panel/panelstate.h"

#include <optional>
#include <string>

// What a request must show before its handler runs. Every route of the
// table names its gate; the table's dispatch applies it, so no handler
// checks for itself.
enum class Gate {
    Open,       // anyone: whether a session exists
    SameOrigin, // the ways in (first password, login): from this panel's page
    Session,    // what the operator asked to see: a live session, counted as activity
    Watch,      // what the page fetches on its own: a live session, not counted, so
                // an open page keeps no session alive
    Change,     // anything that changes something: from this panel's page, with a
                // live session and that session's own token
};

inline constexpr const char sessionCookieName[] = "vokar_panel";

// The session token the request's cookie carries, or "".
std::string sessionToken(const ApiRequest &request);

// 421 when the Host header names none of the names the panel answers to
// (state.knownHostNames); every request passes this first.
std::optional<ApiResponse> hostRefusal(const PanelState &state, const std::string &host);

// The refusal (421, 403, 401) when the request does not pass the gate, else nothing.
std::optional<ApiResponse> gateRefusal(PanelState &state, const ApiRequest &request, Gate gate);
