#include "exchange/logintrigger.h"

#include "config/config.h"
#include "config/hwid.h"
#include "config/jsonread.h"
#include "config/paths.h"
#include "control/controllines.h"
#include "control/tcpclient.h"
#include "exchange/linkstate.h"
#include "exchange/requestfile.h"
#include "state/gateway.h"

#include <QDebug>
#include <QJsonDocument>

namespace {

// Credentials of the trigger, or nothing when the file is void.
struct Credentials
{
    QString callsign;
    QString password;
};

std::optional<Credentials> credentialsFrom(const QByteArray &content)
{
    if (content.isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = parseJsonDocument(content, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    if (jsonString(o, QStringLiteral("action")) != QLatin1String("login"))
        return std::nullopt;
    Credentials c{jsonString(o, QStringLiteral("callsign")).toUpper(),
                  jsonString(o, QStringLiteral("password"))};
    if (c.callsign.isEmpty() || c.password.isEmpty())
        return std::nullopt;
    return c;
}

// Read once, deleted at once; a trigger that cannot be deleted is acted on
// only once while it stays unchanged.
TakenRequest takeTrigger()
{
    static RequestFileTaker taker;
    return taker.take(loginTriggerPath());
}

} // namespace

void pollLoginTrigger()
{
    const TakenRequest taken = takeTrigger();
    switch (taken.status) {
    case TakenRequest::Missing:
    case TakenRequest::Seen:
        return;
    case TakenRequest::Unreadable:
        qWarning() << "[Appliance] Cannot read login trigger:" << taken.error;
        return;
    case TakenRequest::Refused:
        qWarning() << "[Appliance] Login trigger refused, not a regular file";
        return;
    case TakenRequest::TooLarge:
        qWarning() << "[Appliance] Login trigger refused, larger than 64 KiB";
        return;
    case TakenRequest::Taken:
        break;
    }
    if (taken.undeletable)
        qWarning() << "[Appliance] Cannot delete login trigger, it is used only once while unchanged";

    const std::optional<Credentials> credentials = credentialsFrom(taken.content);
    if (!credentials)
        return;
    // A space would shift the LOGIN line's fields, a line break end it early.
    const QString refused = loginValuesRefusal(credentials->callsign, credentials->password);
    if (!refused.isEmpty() || !loginLine(credentials->callsign, credentials->password, QString())) {
        qWarning().noquote() << "[Appliance] Login trigger refused:" << refused;
        return;
    }
    qDebug() << "[Appliance] Login trigger:" << credentials->callsign;

    // The server's verdict on these decides whether they stay (connection.cpp).
    gw.triggerCallsign = credentials->callsign;
    gw.refusedLoginCallsign.clear();
    gw.keptLoginCallsign.clear();
    QJsonObject &cfg = config();
    setCallsign(cfg, credentials->callsign);
    setPassword(cfg, credentials->password);
    setSetupCompleted(cfg, true);
    if (getHwid(cfg).isEmpty())
        setHwid(cfg, computeHwid());
    // New credentials lift the block that a refused device set.
    setReconnectBlocked(false);
    saveConfig(cfg);
    qDebug() << "[Appliance] Credentials saved to config";

    if (!gw.currentRoom.isEmpty()) {
        gw.rejoinRoom = gw.currentRoom;
        qDebug() << "[Appliance] Saving current room for rejoin after re-login:" << gw.rejoinRoom;
    }
    if (!tcpClient)
        return;
    // Only a stored hardware id can still be refused now; the connection logs that.
    if (gw.serverConnected)
        (void)tcpClient->login(credentials->callsign, credentials->password, getHwid(cfg));
    else if (tcpClient->state() != QAbstractSocket::UnconnectedState)
        qDebug() << "[Appliance] Already connecting — login will proceed after connected";
    else
        tcpClient->connectToServer(getServerAddress(cfg), quint16(getServerPort(cfg)));
}
