#include "panel/routes.h"

const std::vector<Route> &panelRoutes()
{
    static const std::vector<Route> routes{
        {Method::Get, "/api/session", Gate::Open, handleSession},
        {Method::Post, "/api/setup", Gate::SameOrigin, handleSetup},
        {Method::Post, "/api/login", Gate::SameOrigin, handleLogin},
        {Method::Post, "/api/logout", Gate::Change, handleLogout},

        {Method::Get, "/api/live", Gate::Watch, handleLive},
        {Method::Get, "/api/stream", Gate::Watch, handleStream},
        {Method::Get, "/api/lists", Gate::Watch, handleLists},
        {Method::Get, "/api/pending", Gate::Watch, handlePending},
        {Method::Post, "/api/command", Gate::Change, handleCommand},
        {Method::Post, "/api/network-login", Gate::Change, handleNetworkLogin},

        {Method::Get, "/api/settings", Gate::Session, handleGetSettings},
        {Method::Post, "/api/settings", Gate::Change, handlePostSettings},

        {Method::Get, "/api/history", Gate::Session, handleHistoryPage},
        {Method::Get, "/api/history.csv", Gate::Session, handleHistoryCsv},
        {Method::Get, "/api/history/activity", Gate::Session, handleHistoryActivity},

        {Method::Get, "/metrics", Gate::Open, handleMetrics},
    };
    return routes;
}

ApiResponse serveRoute(PanelState &state, const Route &route, const ApiRequest &request)
{
    if (std::optional<ApiResponse> refused = gateRefusal(state, request, route.gate))
        return std::move(*refused);
    return route.handler(state, request);
}
