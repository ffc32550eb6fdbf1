// The administrator's actions: each becomes one line to the server, which
// decides and answers on its own; the daemon keeps nothing of it.

#include "app/dispatch.h"
#include "control/tcpclient.h"
#include "exchange/command.h"
#include "state/gateway.h"
#include "state/members.h"

#include <QDebug>

namespace {

enum Need { Client = 0, Id = 1, Online = 2 };

bool satisfied(const Command &c, int needs)
{
    if (!tcpClient)
        return false;
    if ((needs & Id) && c.userId <= 0)
        return false;
    if ((needs & Online) && !gw.serverConnected)
        return false;
    return true;
}

// Each action returns false when one of its values may not go into the line,
// which drops the command with the warning.

bool move(const Command &c)
{
    // The trimmed room is what goes into the line, so it is what is checked.
    const QString room = c.room.trimmed();
    if (room.isEmpty()) {
        qWarning() << "[Appliance] Admin MOVE: room kosong, diabaikan";
        return true;
    }
    if (!tcpClient->moveUser(c.userId, room))
        return false;
    qInfo() << "[Admin] Pindah" << displayNameFor(c.userId) << "ke room:" << room;
    return true;
}

bool resetHwid(const Command &c)
{
    const QString callsign = c.text("callsign");
    if (callsign.isEmpty())
        return true;
    if (!tcpClient->resetHwid(callsign))
        return false;
    qInfo() << "[Admin] Reset HWID:" << callsign;
    return true;
}

bool createRoom(const Command &c)
{
    const QString name = c.text("name");
    if (!tcpClient->createRoom(name, c.number("max", 50)))
        return false;
    qInfo() << "[Admin] Buat room:" << name;
    return true;
}

bool deleteRoom(const Command &c)
{
    const QString name = c.text("name");
    if (!tcpClient->deleteRoom(name))
        return false;
    qInfo() << "[Admin] Hapus room:" << name;
    return true;
}

bool editRoom(const Command &c)
{
    const QString oldName = c.text("old");
    const QString newName = c.text("new");
    if (!tcpClient->editRoom(oldName, newName, c.number("max", 50)))
        return false;
    qInfo() << "[Admin] Rename room:" << oldName << "→" << newName;
    return true;
}

bool setRoomOrder(const Command &c)
{
    if (!tcpClient->setRoomOrder(c.text("order")))
        return false;
    qDebug() << "[Admin] Room order updated";
    return true;
}

bool setAudioQuality(const Command &c)
{
    const QString preset = c.text("preset", QStringLiteral("standard"));
    if (!tcpClient->setAudioQuality(preset))
        return false;
    qInfo() << "[Admin] Audio quality:" << preset;
    return true;
}

bool updateUser(const Command &c)
{
    AccountUpdate u;
    u.userId = c.userId;
    u.name = c.text("name");
    u.responsibleCallsign = c.text("responsible_callsign");
    u.status = c.text("status", QStringLiteral("active"));
    u.gatewayName = c.text("gateway_name");
    u.frequency = c.text("frequency");
    u.location = c.text("location");
    u.email = c.text("email");
    u.whatsapp = c.text("whatsapp");
    // Whole numbers only: a JSON true is no number and counts as 0.
    u.approved = c.number("approved");
    u.isAdmin = c.number("is_admin");
    u.licenseExpiry = c.text("license_expiry");
    if (!tcpClient->updateUser(u))
        return false;
    qInfo() << "[Admin] Update user:" << displayNameFor(c.userId);
    return true;
}

bool resetPassword(const Command &c)
{
    const QString password = c.text("password");
    if (password.isEmpty())
        return true;
    if (!tcpClient->resetPassword(c.userId, password))
        return false;
    qInfo() << "[Admin] Reset password for uid:" << c.userId;
    return true;
}

// The lines that are always formed.
template <void (TcpClient::*send)(int)> bool withId(const Command &c)
{
    (tcpClient->*send)(c.userId);
    return true;
}

template <bool muted> bool mute(const Command &c)
{
    tcpClient->muteUser(c.userId, muted);
    return true;
}

struct AdminAction
{
    const char *name;
    int needs;
    bool (*run)(const Command &);
};

const AdminAction actions[] = {
    {"admin_approve", Id, withId<&TcpClient::approveUser>},
    {"admin_revoke", Id, withId<&TcpClient::unapproveUser>},
    {"admin_mute", Id | Online, mute<true>},
    {"admin_unmute", Id | Online, mute<false>},
    {"admin_kick", Id, withId<&TcpClient::kickUser>},
    {"admin_ban", Id,
     [](const Command &c) {
         // The server has no ban line of its own: a ban is a kick.
         tcpClient->kickUser(c.userId);
         qInfo() << "[Admin] BAN:" << displayNameFor(c.userId);
         return true;
     }},
    {"admin_move", Id | Online, move},
    {"admin_delete_user", Id,
     [](const Command &c) {
         tcpClient->deleteUser(c.userId);
         qInfo() << "[Admin] Hapus user:" << displayNameFor(c.userId);
         return true;
     }},
    {"admin_reset_hwid", Client, resetHwid},
    {"admin_create_room", Online, createRoom},
    {"admin_delete_room", Online, deleteRoom},
    {"admin_edit_room", Online, editRoom},
    {"admin_set_room_order", Online, setRoomOrder},
    {"admin_set_audio_quality", Online, setAudioQuality},
    {"admin_update_user", Id | Online, updateUser},
    {"admin_reset_password", Id | Online, resetPassword},
    {"admin_refresh", Client,
     [](const Command &) {
         tcpClient->requestAccounts();
         return true;
     }},
    {"admin_pending", Online,
     [](const Command &) {
         tcpClient->requestPendingUsers();
         qDebug() << "[Admin] Get pending users";
         return true;
     }},
};

} // namespace

bool runAdminCommand(const Command &c)
{
    for (const AdminAction &action : actions) {
        if (c.action != QLatin1String(action.name))
            continue;
        if (satisfied(c, action.needs) && !action.run(c))
            refuseCommand(c);
        return true;
    }
    return false;
}
