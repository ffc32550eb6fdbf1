#include "control/controllines.h"

bool lineValueAllowed(const QString &value)
{
    return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n'));
}

bool quotedValueAllowed(const QString &value)
{
    return lineValueAllowed(value) && !value.contains(QLatin1Char('"'));
}

bool hasControlCharacter(const QString &value)
{
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            return true;
    }
    return false;
}

QString loginValuesRefusal(const QString &callsign, const QString &password)
{
    auto separates = [](const QString &value) {
        for (const QChar c : value)
            if (c.isSpace())
                return true;
        return hasControlCharacter(value);
    };
    if (separates(callsign))
        return QStringLiteral("the callsign holds a space or a control character");
    if (separates(password))
        return QStringLiteral("the password holds a space or a control character, "
                              "which the LOGIN line cannot carry");
    return QString();
}

std::optional<QString> fillControlLine(const QString &format, const QStringList &values)
{
    QString line;
    const int length = format.size();
    for (int i = 0; i < length; ++i) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%') || i + 1 >= length || !format.at(i + 1).isDigit()) {
            line += c;
            continue;
        }
        // Two digits when they name a value, else one: "%10" is the tenth.
        int end = i + 2;
        int number = format.at(i + 1).digitValue();
        if (end < length && format.at(end).isDigit()) {
            const int twoDigits = number * 10 + format.at(end).digitValue();
            if (twoDigits <= values.size()) {
                number = twoDigits;
                ++end;
            }
        }
        if (number < 1 || number > values.size()) {
            line += format.mid(i, end - i);
            i = end - 1;
            continue;
        }
        const QString &value = values.at(number - 1);
        const bool quoted = i > 0 && format.at(i - 1) == QLatin1Char('"') && end < length &&
                            format.at(end) == QLatin1Char('"');
        if (!(quoted ? quotedValueAllowed(value) : lineValueAllowed(value)) || hasControlCharacter(value))
            return std::nullopt;
        line += value;
        i = end - 1;
    }
    return line;
}

namespace {
QString withId(const char *keyword, int userId)
{
    return QLatin1String(keyword) + QLatin1Char(' ') + QString::number(userId);
}

QString withQuotedRoom(const char *keyword, const QString &room)
{
    return QLatin1String(keyword) + QStringLiteral(" \"") + room + QLatin1Char('"');
}
} // namespace

std::optional<QString> loginLine(const QString &callsign, const QString &password, const QString &hwid)
{
    if (!loginValuesRefusal(callsign, password).isEmpty())
        return std::nullopt;
    if (hwid.isEmpty())
        return fillControlLine(QStringLiteral("LOGIN %1 %2"), {callsign, password});
    return fillControlLine(QStringLiteral("LOGIN %1 %2 %3"), {callsign, password, hwid});
}

std::optional<QString> joinLine(const QString &room)
{
    return fillControlLine(QStringLiteral("JOIN %1"), {room});
}

QString transmitStartLine(const QString &room)
{
    return withQuotedRoom("TX_START", room);
}

QString transmitStopLine(const QString &room)
{
    return withQuotedRoom("TX_STOP", room);
}

std::optional<QString> userInfoLine(const QString &callsign)
{
    return fillControlLine(QStringLiteral("USER_GET_INFO %1"), {callsign});
}

QString approveUserLine(int userId)
{
    return withId("ADMIN_APPROVE_USER", userId);
}

QString unapproveUserLine(int userId)
{
    return withId("ADMIN_UNAPPROVE_USER", userId);
}

QString kickUserLine(int userId)
{
    return withId("ADMIN_KICK", userId);
}

QString deleteUserLine(int userId)
{
    return withId("ADMIN_DELETE_USER", userId);
}

QString muteUserLine(int userId, bool muted)
{
    return withId("ADMIN_MUTE", userId) + (muted ? QStringLiteral(" 1") : QStringLiteral(" 0"));
}

std::optional<QString> moveUserLine(int userId, const QString &room)
{
    return fillControlLine(QStringLiteral("ADMIN_MOVE %1 %2"), {QString::number(userId), room});
}

std::optional<QString> resetHwidLine(const QString &callsign)
{
    return fillControlLine(QStringLiteral("ADMIN_RESET_HWID %1"), {callsign});
}

std::optional<QString> resetPasswordLine(int userId, const QString &password)
{
    return fillControlLine(QStringLiteral("ADMIN_RESET_PASSWORD %1 \"%2\""),
                           {QString::number(userId), password});
}

std::optional<QString> accountUpdateLine(const AccountUpdate &u)
{
    static const QString format = QStringLiteral(
        "ADMIN_UPDATE_USER %1 \"%2\" \"%3\" \"%4\" \"%5\" \"%6\" \"%7\" \"%8\" \"%9\" %10 %11 \"%12\"");
    return fillControlLine(format,
                           {QString::number(u.userId), u.name, u.responsibleCallsign, u.status, u.gatewayName,
                            u.frequency, u.location, u.email, u.whatsapp, QString::number(u.approved),
                            QString::number(u.isAdmin), u.licenseExpiry});
}

std::optional<QString> createRoomLine(const QString &name, int capacity)
{
    return fillControlLine(QStringLiteral("ADMIN_CREATE_ROOM \"%1\" %2"), {name, QString::number(capacity)});
}

std::optional<QString> deleteRoomLine(const QString &name)
{
    return fillControlLine(QStringLiteral("ADMIN_DELETE_ROOM \"%1\""), {name});
}

std::optional<QString> editRoomLine(const QString &oldName, const QString &newName, int capacity)
{
    return fillControlLine(QStringLiteral("ADMIN_EDIT_ROOM \"%1\" \"%2\" %3 \"\""),
                           {oldName, newName, QString::number(capacity)});
}

std::optional<QString> roomOrderLine(const QString &order)
{
    return fillControlLine(QStringLiteral("ADMIN_SET_ROOM_ORDER %1"), {order});
}

std::optional<QString> audioQualityLine(const QString &preset)
{
    return fillControlLine(QStringLiteral("ADMIN_SET_AUDIO_QUALITY %1"), {preset});
}
