#include "exchange/linkstate.h"

#include "exchange/status.h"
#include "metrics/events.h"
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
    reportStateChanged();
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
    reportLink(LinkKind::Voice, ready);
}
void setBoardOpen(bool open)
{
    store(gw.boardOpen, open);
    reportLink(LinkKind::Board, open);
}
void setBoardReady(bool ready)
{
    store(gw.boardReady, ready);
}
void setPttKeyed(bool keyed)
{
    store(gw.pttKeyed, keyed);
    reportPtt(keyed);
}
void setCosOpen(bool open)
{
    store(gw.cosOpen, open);
    reportSquelch(open);
}
