#include "app/roster.h"

#include "app/gateway.h"
#include "app/members.h"
#include "config/config.h"
#include "config/paths.h"
#include "control/records.h"
#include "radio/arduinocontroller.h"
#include "webui/exchange.h"
#include "webui/linkstate.h"
#include "webui/listjson.h"

#include <QDebug>
#include <QHash>
#include <QSet>

namespace {

QSet<QString> previousCallsigns;
bool virtualKeyed = false;
QString talker;

bool boardUsable()
{
    return arduino && arduino->isPortOpen();
}

} // namespace

void resetRoster()
{
    setMemberNames({});
    previousCallsigns.clear();
    virtualKeyed = false;
    talker.clear();
}

void onRoomUsers(const QList<QVariantMap> &users)
{
    const QString own = getCallsign(config());

    QSet<QString> current;
    for (const QVariantMap &u : users) {
        const QString cs = u.value(QStringLiteral("callsign")).toString();
        if (!cs.isEmpty() && cs != own)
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
        const int id = variantInt(u.contains(QStringLiteral("user_id")) ? u.value(QStringLiteral("user_id"))
                                                                        : u.value(QStringLiteral("id")));
        QString gateway;
        if (u.contains(QStringLiteral("gateway_name")))
            gateway = u.value(QStringLiteral("gateway_name")).toString();
        else if (u.contains(QStringLiteral("name")))
            gateway = u.value(QStringLiteral("name")).toString();
        const QString cs = u.value(QStringLiteral("callsign")).toString();
        if (id > 0 && !cs.isEmpty())
            names.insert(id, gateway.isEmpty() ? cs : cs + QStringLiteral(" - ") + gateway);
    }
    setMemberNames(names);

    gw.roomUserCount = users.size();
    writeExchangeFile(roomUsersFilePath(), roomUsersJson(users));

    bool someoneTalking = false;
    QString current_talker;
    for (const QVariantMap &u : users) {
        const QString cs = u.value(QStringLiteral("callsign")).toString();
        if (variantBool(u.value(QStringLiteral("is_transmitting"))) && cs != own) {
            someoneTalking = true;
            current_talker = cs;
        }
    }

    if (boardUsable()) {
        if (someoneTalking) {
            if (!gw.pttKeyed && !gw.speakerMutedByOperator) {
                arduino->setPtt(true);
                setPttKeyed(true);
                talker = current_talker;
                qInfo() << "[TX]" << talker << "TX";
            }
        } else if (gw.pttKeyed) {
            arduino->setPtt(false);
            setPttKeyed(false);
            qInfo() << "[TX]" << talker << "RX";
            talker.clear();
        }
    } else {
        if (someoneTalking) {
            if (!virtualKeyed) {
                qInfo() << "[TX]" << current_talker << "TX";
                virtualKeyed = true;
            }
            talker = current_talker;
        } else if (virtualKeyed) {
            qInfo() << "[TX]" << talker << "RX";
            talker.clear();
            virtualKeyed = false;
        }
    }
    gw.downlinkActive = someoneTalking;
}

void releasePttOnConnectionLoss()
{
    // Without a connection nobody in the room is known to talk; a talker left
    // behind would let unmuting the speaker key PTT with no list to release it.
    gw.downlinkActive = false;
    if (!gw.pttKeyed)
        return;
    if (arduino)
        arduino->setPtt(false);
    setPttKeyed(false);
    qInfo() << "[TX]" << talker << "RX — koneksi server terputus, PTT dilepas";
    talker.clear();
}

void clearRoomUsers()
{
    gw.roomUserCount = 0;
    writeExchangeFile(roomUsersFilePath(), roomUsersJson({}));
}
