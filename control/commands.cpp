/*
 * Formats the client's requests as text commands, with the arguments separated by single spaces.
 * The methods only send: none waits for an answer or changes the client's state. Arguments are
 * inserted as given, without escaping or checks.
 */
#include "control/tcpclient.h"

// Every line goes through sendLine. Multi-argument arg() substitutes in one
// pass, so a value holding "%2" goes out as it is.

void TcpClient::login(const QString &callsign, const QString &password, const QString &hwid)
{
    // Without a hwid the third argument is left out together with its space, so the line does not
    // end in a blank.
    if (hwid.isEmpty())
        sendLine(QStringLiteral("LOGIN %1 %2").arg(callsign, password));
    else
        sendLine(QStringLiteral("LOGIN %1 %2 %3").arg(callsign, password, hwid));
}

void TcpClient::joinRoom(const QString &room)
{
    sendLine(QStringLiteral("JOIN %1").arg(room));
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
    // The room stands in quotes here and in TX_STOP, while JOIN and ADMIN_MOVE send it bare.
    sendLine(QStringLiteral("TX_START \"%1\"").arg(room));
}

void TcpClient::stopTransmit(const QString &room)
{
    sendLine(QStringLiteral("TX_STOP \"%1\"").arg(room));
}

void TcpClient::requestAllUsers()
{
    // For a client that is not an admin this does nothing, and the caller gets no sign of it.
    if (m_isAdmin)
        sendLine(QStringLiteral("ADMIN_GET_ALL_USERS"));
}

void TcpClient::approveUser(int userId)
{
    sendLine(QStringLiteral("ADMIN_APPROVE_USER %1").arg(userId));
}

void TcpClient::unapproveUser(int userId)
{
    sendLine(QStringLiteral("ADMIN_UNAPPROVE_USER %1").arg(userId));
}

void TcpClient::resetHwid(const QString &callsign)
{
    sendLine(QStringLiteral("ADMIN_RESET_HWID %1").arg(callsign));
}

void TcpClient::kickUser(int userId)
{
    sendLine(QStringLiteral("ADMIN_KICK %1").arg(userId));
}

void TcpClient::moveUser(int userId, const QString &room)
{
    sendLine(QStringLiteral("ADMIN_MOVE %1 %2").arg(QString::number(userId), room));
}

void TcpClient::muteUser(int userId, bool muted)
{
    // The flag travels as a digit: muteUser(7, true) sends "ADMIN_MUTE 7 1".
    sendLine(QStringLiteral("ADMIN_MUTE %1 %2")
                 .arg(QString::number(userId), muted ? QStringLiteral("1") : QStringLiteral("0")));
}

void TcpClient::requestUserInfo(const QString &callsign)
{
    sendLine(QStringLiteral("USER_GET_INFO %1").arg(callsign));
}
