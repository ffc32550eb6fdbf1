#pragma once

#include "panel/api.h"
#include "panel/panelstate.h"

// The handlers of the panel's JSON interface, one concern a file. Each one
// runs after its route's gate passed (routes.cpp) and answers with a status
// and JSON; none reads the connection.
using Handler = ApiResponse (*)(PanelState &, const ApiRequest &);

// handlers_session.cpp: the first password, login and logout.
ApiResponse handleSession(PanelState &state, const ApiRequest &request);
ApiResponse handleSetup(PanelState &state, const ApiRequest &request);
ApiResponse handleLogin(PanelState &state, const ApiRequest &request);
ApiResponse handleLogout(PanelState &state, const ApiRequest &request);

// handlers_live.cpp: the files the daemon publishes, and whether a request
// file still waits for it.
ApiResponse handleLive(PanelState &state, const ApiRequest &request);
ApiResponse handleStream(PanelState &state, const ApiRequest &request);
ApiResponse handleLists(PanelState &state, const ApiRequest &request);
ApiResponse handlePending(PanelState &state, const ApiRequest &request);

// handlers_commands.cpp: command files and the login trigger for the daemon.
ApiResponse handleCommand(PanelState &state, const ApiRequest &request);
ApiResponse handleNetworkLogin(PanelState &state, const ApiRequest &request);

// handlers_metrics.cpp: the daemon's figures for a Prometheus server; open,
// with the bearer token of the panel's configuration when it names one.
ApiResponse handleMetrics(PanelState &state, const ApiRequest &request);

// handlers_history.cpp: the History page, read only from the daemon's
// history file.
ApiResponse handleHistoryPage(PanelState &state, const ApiRequest &request);
ApiResponse handleHistoryCsv(PanelState &state, const ApiRequest &request);
ApiResponse handleHistoryActivity(PanelState &state, const ApiRequest &request);

// handlers_settings.cpp: the configuration keys the forms edit.
ApiResponse handleGetSettings(PanelState &state, const ApiRequest &request);
ApiResponse handlePostSettings(PanelState &state, const ApiRequest &request);
