#include "control/tcpclient.h"

#include <QDebug>

// The lines themselves are formed in controllines.cpp; every one leaves
// through sendLine.

void TcpClient::sendFormed(const std::optional<QString> &line)
{
    if (!sendIfFormed(line))
        qWarning() << "[TCP] Baris ditolak: berisi CR/LF, tidak dikirim";
}

bool TcpClient::sendIfFormed(const std::optional<QString> &line)
{
    if (!line)
        return false;
    sendLine(*line);
    return true;
}

void TcpClient::login(const QString &callsign, const QString &password, const QString &hwid)
{
    const std::optional<QString> line = loginLine(callsign, password, hwid);
    sendFormed(line);
    if (line && m_connected)
        m_loginClock.start();
}

void TcpClient::joinRoom(const QString &room)
{
    sendFormed(joinLine(room));
}

void TcpClient::leaveRoom()
{
    sendLine(QStringLiteral("LEAVE"));
}

void TcpClient::requestRooms()
{
    sendLine(QStringLiteral("ROOMS"));
}

void TcpClient::startTransmit(const QString &room)
{
    sendLine(transmitStartLine(room));
}

void TcpClient::stopTransmit(const QString &room)
{
    sendLine(transmitStopLine(room));
}

void TcpClient::requestAllUsers()
{
    if (m_isAdmin)
        requestAccounts();
}

void TcpClient::approveUser(int userId)
{
    sendLine(approveUserLine(userId));
}

void TcpClient::unapproveUser(int userId)
{
    sendLine(unapproveUserLine(userId));
}

void TcpClient::resetHwid(const QString &callsign)
{
    sendFormed(resetHwidLine(callsign));
}

void TcpClient::kickUser(int userId)
{
    sendLine(kickUserLine(userId));
}

void TcpClient::moveUser(int userId, const QString &room)
{
    sendFormed(moveUserLine(userId, room));
}

void TcpClient::muteUser(int userId, bool muted)
{
    sendLine(muteUserLine(userId, muted));
}

void TcpClient::requestUserInfo(const QString &callsign)
{
    sendFormed(userInfoLine(callsign));
}

void TcpClient::requestOnlineUsers()
{
    sendLine(QStringLiteral("ONLINE_USERS"));
}

void TcpClient::requestAccounts()
{
    sendLine(QStringLiteral("ADMIN_GET_ALL_USERS"));
}

void TcpClient::requestPendingUsers()
{
    sendLine(QStringLiteral("ADMIN_PENDING"));
}

void TcpClient::requestList(ListRequest list, const QString &ownCallsign)
{
    switch (list) {
    case ListRequest::Rooms:
        requestRooms();
        break;
    case ListRequest::OnlineUsers:
        requestOnlineUsers();
        break;
    case ListRequest::AllUsers:
        requestAccounts();
        break;
    case ListRequest::OwnInfo:
        requestUserInfo(ownCallsign);
        break;
    }
}

void TcpClient::requestListsAfter(ListEvent event, const QString &ownCallsign)
{
    for (ListRequest list : listsAfter(event, m_isAdmin))
        requestList(list, ownCallsign);
}

void TcpClient::deleteUser(int userId)
{
    sendLine(deleteUserLine(userId));
}

bool TcpClient::updateUser(const AccountUpdate &update)
{
    return sendIfFormed(accountUpdateLine(update));
}

bool TcpClient::resetPassword(int userId, const QString &password)
{
    return sendIfFormed(resetPasswordLine(userId, password));
}

bool TcpClient::createRoom(const QString &name, int capacity)
{
    return sendIfFormed(createRoomLine(name, capacity));
}

bool TcpClient::deleteRoom(const QString &name)
{
    return sendIfFormed(deleteRoomLine(name));
}

bool TcpClient::editRoom(const QString &oldName, const QString &newName, int capacity)
{
    return sendIfFormed(editRoomLine(oldName, newName, capacity));
}

bool TcpClient::setRoomOrder(const QString &order)
{
    return sendIfFormed(roomOrderLine(order));
}

bool TcpClient::setAudioQuality(const QString &preset)
{
    return sendIfFormed(audioQualityLine(preset));
}
