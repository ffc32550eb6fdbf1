#pragma once

#include <QString>

// Writers of the gateway-state fields that tell the web UI how far the
// gateway got (logged in, voice link, board, PTT, squelch). Each stores the
// value and rewrites the status file when the value changed.
void setLoggedIn(bool loggedIn);
void setLoginError(const QString &text);
void setReconnectBlocked(bool blocked);
void setUdpReady(bool ready);
void setBoardOpen(bool open);
void setBoardReady(bool ready);
void setPttKeyed(bool keyed);
void setCosOpen(bool open);
