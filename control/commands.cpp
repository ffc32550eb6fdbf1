#include "control/tcpclient.h"

#include <QDebug>

// The lines themselves are formed in controllines.cpp; every one leaves
// through sendLine.

bool TcpClient::sendFormed(const std::optional<QString> &line, Refusal refusal)
{
    if (!line) {
        if (refusal == Refusal::Logged)
            qWarning() << "[TCP] Baris ditolak: berisi CR/LF, tidak dikirim";
        return false;
    }
    sendLine(*line);
    return true;
}

bool TcpClient::login(const QString &callsign, const QString &password, const QString &hwid)
{
    const QString refused = loginValuesRefusal(callsign, password);
    if (!refused.isEmpty()) {
        qWarning().noquote() << "[TCP] LOGIN not sent:" << refused;
        return false;
    }
    if (!sendFormed(loginLine(callsign, password, hwid), Refusal::Logged))
        return false;
    if (m_connected)
        m_loginClock.start();
    return true;
}

bool TcpClient::joinRoom(const QString &room)
{
    return sendFormed(joinLine(room), Refusal::Logged);
}

bool TcpClient::requestUserInfo(const QString &callsign)
{
    return sendFormed(userInfoLine(callsign), Refusal::Logged);
}

bool TcpClient::resetHwid(const QString &callsign)
{
    return sendFormed(resetHwidLine(callsign), Refusal::Quiet);
}

bool TcpClient::moveUser(int userId, const QString &room)
{
    return sendFormed(moveUserLine(userId, room), Refusal::Quiet);
}

bool TcpClient::updateUser(const AccountUpdate &update)
{
    return sendFormed(accountUpdateLine(update), Refusal::Quiet);
}

bool TcpClient::resetPassword(int userId, const QString &password)
{
    return sendFormed(resetPasswordLine(userId, password), Refusal::Quiet);
}

bool TcpClient::createRoom(const QString &name, int capacity)
{
    return sendFormed(createRoomLine(name, capacity), Refusal::Quiet);
}

bool TcpClient::deleteRoom(const QString &name)
{
    return sendFormed(deleteRoomLine(name), Refusal::Quiet);
}

bool TcpClient::editRoom(const QString &oldName, const QString &newName, int capacity)
{
    return sendFormed(editRoomLine(oldName, newName, capacity), Refusal::Quiet);
}

bool TcpClient::setRoomOrder(const QString &order)
{
    return sendFormed(roomOrderLine(order), Refusal::Quiet);
}

bool TcpClient::setAudioQuality(const QString &preset)
{
    return sendFormed(audioQualityLine(preset), Refusal::Quiet);
}

void TcpClient::leaveRoom()
{
    sendLine(QStringLiteral("LEAVE"));
}

void TcpClient::startTransmit(const QString &room)
{
    sendLine(transmitStartLine(room));
}

void TcpClient::stopTransmit(const QString &room)
{
    sendLine(transmitStopLine(room));
}

void TcpClient::approveUser(int userId)
{
    sendLine(approveUserLine(userId));
}

void TcpClient::unapproveUser(int userId)
{
    sendLine(unapproveUserLine(userId));
}

void TcpClient::kickUser(int userId)
{
    sendLine(kickUserLine(userId));
}

void TcpClient::deleteUser(int userId)
{
    sendLine(deleteUserLine(userId));
}

void TcpClient::muteUser(int userId, bool muted)
{
    sendLine(muteUserLine(userId, muted));
}

void TcpClient::requestRooms()
{
    sendLine(QStringLiteral("ROOMS"));
}

void TcpClient::requestOnlineUsers()
{
    sendLine(QStringLiteral("ONLINE_USERS"));
}

void TcpClient::requestAccounts()
{
    sendLine(QStringLiteral("ADMIN_GET_ALL_USERS"));
}

void TcpClient::requestAllUsers()
{
    if (m_isAdmin)
        requestAccounts();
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
        sendFormed(userInfoLine(ownCallsign), Refusal::Logged);
        break;
    }
}

void TcpClient::requestListsAfter(ListEvent event, const QString &ownCallsign)
{
    for (ListRequest list : listsAfter(event, m_isAdmin))
        requestList(list, ownCallsign);
}
