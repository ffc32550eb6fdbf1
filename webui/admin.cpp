// The administrator's actions: each becomes one line to the server, which
// decides and answers on its own; the daemon keeps nothing of it.

#include "app/gateway.h"
#include "app/members.h"
#include "control/controllines.h"
#include "control/tcpclient.h"
#include "webui/command.h"

#include <QDebug>

namespace {

// Bits to be combined: Id | Online is 3 and asks for both. Client is 0 because the client's
// presence is checked for every action anyway.
enum Need { Client = 0, Id = 1, Online = 2 };

// The one place where tcpClient is tested for null. The handlers below use it unchecked, so they
// must be reached through runAdminCommand(). An unmet need is not logged here.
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

// A line refused for one of its values drops the command with the warning.
bool sentOrRefused(const Command &c, bool sent)
{
    if (!sent)
        refuseCommand(c);
    return sent;
}

void move(const Command &c)
{
    // The trimmed room is what goes into the line, so it is what is checked.
    const QString room = c.room.trimmed();
    if (room.isEmpty()) {
        qWarning() << "[Appliance] Admin MOVE: room kosong, diabaikan";
        return;
    }
    if (!moveUserLine(c.userId, room))
        return refuseCommand(c);
    tcpClient->moveUser(c.userId, room);
    qInfo() << "[Admin] Pindah" << displayNameFor(c.userId) << "ke room:" << room;
}

void resetHwid(const Command &c)
{
    const QString callsign = c.text("callsign");
    if (callsign.isEmpty())
        return;
    if (!resetHwidLine(callsign))
        return refuseCommand(c);
    tcpClient->resetHwid(callsign);
    qInfo() << "[Admin] Reset HWID:" << callsign;
}

void createRoom(const Command &c)
{
    const QString name = c.text("name");
    if (sentOrRefused(c, tcpClient->createRoom(name, c.number("max", 50))))
        qInfo() << "[Admin] Buat room:" << name;
}

void deleteRoom(const Command &c)
{
    const QString name = c.text("name");
    if (sentOrRefused(c, tcpClient->deleteRoom(name)))
        qInfo() << "[Admin] Hapus room:" << name;
}

void editRoom(const Command &c)
{
    const QString oldName = c.text("old");
    const QString newName = c.text("new");
    if (sentOrRefused(c, tcpClient->editRoom(oldName, newName, c.number("max", 50))))
        qInfo() << "[Admin] Rename room:" << oldName << "→" << newName;
}

void setRoomOrder(const Command &c)
{
    if (sentOrRefused(c, tcpClient->setRoomOrder(c.text("order"))))
        qDebug() << "[Admin] Room order updated";
}

void setAudioQuality(const Command &c)
{
    const QString preset = c.text("preset", QStringLiteral("standard"));
    if (sentOrRefused(c, tcpClient->setAudioQuality(preset)))
        qInfo() << "[Admin] Audio quality:" << preset;
}

void updateUser(const Command &c)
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
    if (sentOrRefused(c, tcpClient->updateUser(u)))
        qInfo() << "[Admin] Update user:" << displayNameFor(c.userId);
}

void resetPassword(const Command &c)
{
    const QString password = c.text("password");
    if (password.isEmpty())
        return;
    if (sentOrRefused(c, tcpClient->resetPassword(c.userId, password)))
        qInfo() << "[Admin] Reset password for uid:" << c.userId;
}

// One row of the dispatch table. run is a plain function pointer, so a lambda used here cannot
// capture anything.
struct AdminAction
{
    const char *name;
    int needs;
    void (*run)(const Command &);
};

const AdminAction actions[] = {
    {"admin_approve", Id, [](const Command &c) { tcpClient->approveUser(c.userId); }},
    {"admin_revoke", Id, [](const Command &c) { tcpClient->unapproveUser(c.userId); }},
    {"admin_mute", Id | Online, [](const Command &c) { tcpClient->muteUser(c.userId, true); }},
    {"admin_unmute", Id | Online, [](const Command &c) { tcpClient->muteUser(c.userId, false); }},
    {"admin_kick", Id, [](const Command &c) { tcpClient->kickUser(c.userId); }},
    {"admin_ban", Id,
     [](const Command &c) {
         // The server has no ban line of its own: a ban is a kick.
         tcpClient->kickUser(c.userId);
         qInfo() << "[Admin] BAN:" << displayNameFor(c.userId);
     }},
    {"admin_move", Id | Online, move},
    {"admin_delete_user", Id,
     [](const Command &c) {
         tcpClient->deleteUser(c.userId);
         qInfo() << "[Admin] Hapus user:" << displayNameFor(c.userId);
     }},
    {"admin_reset_hwid", Client, resetHwid},
    {"admin_create_room", Online, createRoom},
    {"admin_delete_room", Online, deleteRoom},
    {"admin_edit_room", Online, editRoom},
    {"admin_set_room_order", Online, setRoomOrder},
    {"admin_set_audio_quality", Online, setAudioQuality},
    {"admin_update_user", Id | Online, updateUser},
    {"admin_reset_password", Id | Online, resetPassword},
    {"admin_refresh", Client, [](const Command &) { tcpClient->requestAccounts(); }},
    {"admin_pending", Online,
     [](const Command &) {
         tcpClient->requestPendingUsers();
         qDebug() << "[Admin] Get pending users";
     }},
};

} // namespace

// Finds the action by exact name and runs it if its needs are met. True means the name belongs to
// this table, not that anything was sent: a mute while offline or a refused room name also returns
// true. False is left for names not listed here.
bool runAdminCommand(const Command &c)
{
    for (const AdminAction &action : actions) {
        if (c.action != QLatin1String(action.name))
            continue;
        if (satisfied(c, action.needs))
            action.run(c);
        return true;
    }
    return false;
}
