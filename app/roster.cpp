/*
 * Turns a room's member list into the join and leave log, the table of names by user id, the
 * member count and the room users file, then hands the talkers to the PTT owner. The log compares
 * each list with the callsigns kept from the previous one.
 */
#include "app/roster.h"

#include "app/keying.h"
#include "app/ptt.h"
#include "config/config.h"
#include "config/paths.h"
#include "control/tcpclient.h"
#include "exchange/exchange.h"
#include "exchange/listjson.h"
#include "state/gateway.h"
#include "state/members.h"

#include <QDebug>
#include <QHash>
#include <QSet>

namespace {

QSet<QString> previousCallsigns;

} // namespace

void resetRoster()
{
    setMemberNames({});
    previousCallsigns.clear();
    resetPtt();
}

void onRoomUsers(const QString &room, const QList<QVariantMap> &users)
{
    const QString own = getCallsign(config());
    const int ownId = tcpClient ? tcpClient->userId() : 0;

    // A set, so a callsign listed twice is logged once; the gateway's own entry is left out.
    QSet<QString> current;
    for (const QVariantMap &u : users) {
        const QString cs = u.value(QStringLiteral("callsign")).toString();
        if (!cs.isEmpty() && !isOwnEntry(recordUserId(u), cs, ownId, own))
            current.insert(cs);
    }
    for (const QString &cs : current)
        if (!previousCallsigns.contains(cs))
            qInfo() << "[Room]" << cs << "join";
    for (const QString &cs : previousCallsigns)
        if (!current.contains(cs))
            qInfo() << "[Room]" << cs << "left";
    previousCallsigns = current;

    QHash<int, QString> names;
    for (const QVariantMap &u : users) {
        const int id = recordUserId(u);
        QString gateway;
        // Presence decides, not content: an empty gateway_name does not fall back to name, and the
        // callsign then stands alone. Otherwise "AB1" and "Hill" give "AB1 - Hill".
        if (u.contains(QStringLiteral("gateway_name")))
            gateway = u.value(QStringLiteral("gateway_name")).toString();
        else if (u.contains(QStringLiteral("name")))
            gateway = u.value(QStringLiteral("name")).toString();
        const QString cs = u.value(QStringLiteral("callsign")).toString();
        if (id > 0 && !cs.isEmpty())
            names.insert(id, gateway.isEmpty() ? cs : cs + QStringLiteral(" - ") + gateway);
    }
    setMemberNames(names);

    // Counts every entry, the gateway's own included.
    gw.roomUserCount = users.size();
    writeExchangeFile(roomUsersFilePath(), roomUsersJson(users));

    pttRoomList(room, talkersOf(users, ownId, own));
}

void clearRoomUsers()
{
    gw.roomUserCount = 0;
    writeExchangeFile(roomUsersFilePath(), roomUsersJson({}));
}
