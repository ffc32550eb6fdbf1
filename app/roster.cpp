/*
 * Turns each member list from the server into log lines, a JSON file for the web interface and the
 * keying of PTT. Every list is taken as the complete membership, so joins, departures and the end
 * of a transmission are found by comparing it with what was remembered from the one before. With
 * an open board the keyed state is gw.pttKeyed; without one a local flag follows the talker for
 * logging only. Losing the connection releases PTT separately, since that release otherwise
 * depends on a further list.
 */
#include "app/roster.h"

#include "app/gateway.h"
#include "config/config.h"
#include "config/paths.h"
#include "radio/arduinocontroller.h"
#include "webui/exchange.h"
#include "webui/records.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

// Account id to display name, rebuilt from each list; displayNameFor() falls back to the bare id
// for accounts not in it.
QHash<int, QString> userNames;
QSet<QString> previousCallsigns;
// Stands in for gw.pttKeyed when no board is open, so that each change between talking and silence
// is logged once.
bool virtualKeyed = false;
// Kept after the talker stops, because the list that ends a transmission no longer says who was
// talking.
QString talker;

bool boardUsable()
{
    return arduino && arduino->isPortOpen();
}

} // namespace

QString displayNameFor(int id)
{
    const auto it = userNames.constFind(id);
    if (it != userNames.constEnd())
        return it.value();
    return QStringLiteral("user %1").arg(id);
}

void resetRoster()
{
    userNames.clear();
    previousCallsigns.clear();
    virtualKeyed = false;
    talker.clear();
}

// Fields beyond these six are left out. An empty member list gives an empty array, so the file
// remains valid JSON.
QByteArray roomUsersJson(const QList<QVariantMap> &users)
{
    QJsonArray array;
    for (const QVariantMap &u : users) {
        QJsonObject o;
        o.insert(QStringLiteral("user_id"), variantInt(u.value(QStringLiteral("user_id"))));
        o.insert(QStringLiteral("callsign"), u.value(QStringLiteral("callsign")).toString());
        o.insert(QStringLiteral("name"), u.value(QStringLiteral("name")).toString());
        o.insert(QStringLiteral("is_transmitting"), variantBool(u.value(QStringLiteral("is_transmitting"))));
        o.insert(QStringLiteral("approved"), variantBool(u.value(QStringLiteral("approved"))));
        o.insert(QStringLiteral("is_muted"), variantBool(u.value(QStringLiteral("is_muted"))));
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

void onRoomUsers(const QList<QVariantMap> &users)
{
    userNames.clear();
    const QString own = getCallsign(config());

    QSet<QString> current;
    for (const QVariantMap &u : users) {
        const QString cs = u.value(QStringLiteral("callsign")).toString();
        // The gateway's own entry is left out, so it does not log its own joins. The comparison is
        // case-sensitive.
        if (!cs.isEmpty() && cs != own)
            current.insert(cs);
    }
    // Example: with A and B before and B and C now, C is logged as joined and A as left.
    for (const QString &cs : current)
        if (!previousCallsigns.contains(cs))
            qInfo() << "[Room]" << cs << "join";
    for (const QString &cs : previousCallsigns)
        if (!current.contains(cs))
            qInfo() << "[Room]" << cs << "left";
    previousCallsigns = current;

    for (const QVariantMap &u : users) {
        const int id = variantInt(u.contains(QStringLiteral("user_id")) ? u.value(QStringLiteral("user_id"))
                                                                        : u.value(QStringLiteral("id")));
        QString gateway;
        // The presence of gateway_name decides, not its content: if it is there but empty, name is
        // not consulted and the callsign stands alone.
        if (u.contains(QStringLiteral("gateway_name")))
            gateway = u.value(QStringLiteral("gateway_name")).toString();
        else if (u.contains(QStringLiteral("name")))
            gateway = u.value(QStringLiteral("name")).toString();
        const QString cs = u.value(QStringLiteral("callsign")).toString();
        if (id > 0 && !cs.isEmpty())
            userNames.insert(id, gateway.isEmpty() ? cs : cs + QStringLiteral(" - ") + gateway);
    }

    gw.roomUserCount = users.size();
    writeExchangeFile(roomUsersFilePath(), roomUsersJson(users));

    bool someoneTalking = false;
    QString current_talker;
    for (const QVariantMap &u : users) {
        const QString cs = u.value(QStringLiteral("callsign")).toString();
        // The gateway's own transmission must not count, or it would key its own radio. If several
        // members transmit, the last in the list is taken as the talker.
        if (variantBool(u.value(QStringLiteral("is_transmitting"))) && cs != own) {
            someoneTalking = true;
            current_talker = cs;
        }
    }

    if (boardUsable()) {
        if (someoneTalking) {
            // PTT is set only on the change to talking, so repeated lists do not send it again.
            // The operator's mute prevents keying, but the release below does not depend on it.
            if (!gw.pttKeyed && !gw.speakerMutedByOperator) {
                arduino->setPtt(true);
                gw.pttKeyed = true;
                talker = current_talker;
                qInfo() << "[TX]" << talker << "TX";
            }
        } else if (gw.pttKeyed) {
            arduino->setPtt(false);
            gw.pttKeyed = false;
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
    // Recorded even when the mute kept PTT off, so the state still tells that somebody is talking.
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
    gw.pttKeyed = false;
    qInfo() << "[TX]" << talker << "RX — koneksi server terputus, PTT dilepas";
    talker.clear();
}
