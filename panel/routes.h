#pragma once

#include "panel/api.h"
#include "panel/gate.h"
#include "panel/handlers.h"
#include "panel/panelstate.h"

#include <vector>

enum class Method { Get, Post };

// One route of the JSON interface: what it answers, the gate a request
// passes first, the handler.
struct Route
{
    Method method;
    const char *path;
    Gate gate;
    Handler handler;
};

// Every route of the interface; the HTTP layer binds exactly these.
const std::vector<Route> &panelRoutes();

// Every method but GET changes something, and must pass Gate::Change (or,
// for the ways in, Gate::SameOrigin).
inline bool changesSomething(const Route &route)
{
    return route.method != Method::Get;
}

// The route's gate, then its handler.
ApiResponse serveRoute(PanelState &state, const Route &route, const ApiRequest &request);
