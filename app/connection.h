#pragma once

#include <QString>

// Handlers of the control connection: login, rooms, reconnect.
void onServerConnected();
void onServerDisconnected();
void onLoginResult(bool success, const QString &message);
void onJoinResult(bool success, const QString &room);
void onLeaveResult(bool success, const QString &room);
void onPingUpdated(float latencyMs);

// A socket error of the control connection. A connect attempt that failed
// before the connection was established is retried with a growing delay.
void onServerError(const QString &error);

// Delay of the next retry after a failed attempt, before jitter, and whether
// a retry is waiting.
int connectRetryDelayMs();
bool connectRetryPending();
void cancelConnectRetry();

// Connects to the configured server when the control connection is idle.
void connectToConfiguredServer();
