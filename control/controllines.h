#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Every line the daemon sends to the server is formed here, without I/O.
// Values go into lines without escaping, so they are checked first: a CR or
// LF would end the line and start another command, and a double quote would
// close a quoted field early. A formatter returns nothing when a value is not
// allowed where it goes. A value that fills a placeholder carries no control
// character at all (C0, DEL, C1): a terminal or log that shows it would act
// on it.
bool lineValueAllowed(const QString &value);
bool quotedValueAllowed(const QString &value);
bool hasControlCharacter(const QString &value);

// The LOGIN line's fields are separated by spaces and never quoted: the
// callsign and the password may hold no space or control character. Empty
// when both may go, else why not.
QString loginValuesRefusal(const QString &callsign, const QString &password);

// Fills a line format whose placeholders are %1 .. %N (N = values.size(), at
// most 99). Every placeholder is replaced exactly once by its own value in a
// single pass, so a value holding "%3" goes out as it is. A placeholder that
// stands between two double quotes in the format is a quoted field.
std::optional<QString> fillControlLine(const QString &format, const QStringList &values);

// The twelve fields of the account update line shared by the administrator's
// edit of any account and the gateway's edit of its own profile.
struct AccountUpdate
{
    int userId = 0;
    QString name;
    QString responsibleCallsign;
    QString status;
    QString gatewayName;
    QString frequency;
    QString location;
    QString email;
    QString whatsapp;
    int approved = 0;
    int isAdmin = 0;
    QString licenseExpiry;
};

// Session, rooms and transmission.
std::optional<QString> loginLine(const QString &callsign, const QString &password, const QString &hwid);
std::optional<QString> joinLine(const QString &room);
// The room is the one the server's join answer named: it goes out as the
// server wrote it, and a stop is never refused for a character in it.
QString transmitStartLine(const QString &room);
QString transmitStopLine(const QString &room);
std::optional<QString> userInfoLine(const QString &callsign);

// Accounts.
QString approveUserLine(int userId);
QString unapproveUserLine(int userId);
QString kickUserLine(int userId);
QString deleteUserLine(int userId);
QString muteUserLine(int userId, bool muted);
std::optional<QString> moveUserLine(int userId, const QString &room);
std::optional<QString> resetHwidLine(const QString &callsign);
std::optional<QString> resetPasswordLine(int userId, const QString &password);
std::optional<QString> accountUpdateLine(const AccountUpdate &update);

// Rooms and audio quality.
std::optional<QString> createRoomLine(const QString &name, int capacity);
std::optional<QString> deleteRoomLine(const QString &name);
std::optional<QString> editRoomLine(const QString &oldName, const QString &newName, int capacity);
std::optional<QString> roomOrderLine(const QString &order);
std::optional<QString> audioQualityLine(const QString &preset);
