#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Values from command files go into control lines without escaping, so they
// are checked first: a CR or LF would end the line and start another command,
// and a double quote would close a quoted field early.
bool lineValueAllowed(const QString &value);
bool quotedValueAllowed(const QString &value);

// Fills a line format whose placeholders are %1 .. %N (N = values.size(), at
// most 99). Every placeholder is replaced exactly once by its own value in a
// single pass, so a value holding "%3" goes out as it is. A placeholder that
// stands between two double quotes in the format is a quoted field. Returns
// nothing when a value is not allowed where it goes.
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

std::optional<QString> accountUpdateLine(const AccountUpdate &update);

// Operator values that are corrected instead of refused.
int clampGain(int percent);        // 0..200
int supportedTimeout(int seconds); // 0, 60, 90, 120 or 180; anything else is 0 (unlimited)
