#include "exchange/linkstate.h"

#include "exchange/status.h"
#include "state/gateway.h"

namespace {
template <typename T> void store(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    writeStatusFile();
}
} // namespace

void setLoggedIn(bool loggedIn)
{
    store(gw.loggedIn, loggedIn);
}
void setLoginError(const QString &text)
{
    store(gw.loginError, text);
}
void setReconnectBlocked(bool blocked)
{
    store(gw.reconnectBlocked, blocked);
}
void setUdpReady(bool ready)
{
    store(gw.udpReady, ready);
}
void setBoardOpen(bool open)
{
    store(gw.boardOpen, open);
}
void setBoardReady(bool ready)
{
    store(gw.boardReady, ready);
}
void setPttKeyed(bool keyed)
{
    store(gw.pttKeyed, keyed);
}
void setCosOpen(bool open)
{
    store(gw.cosOpen, open);
}
