#pragma once

#include <QString>

// What a refused login means for the daemon, read from the server's text of
// "LOGIN_FAILED". The server words its refusals itself; only a device it does
// not know for the account is told apart, because dialling again cannot
// change that until the web UI gives new credentials.
struct LoginRefusal
{
    enum Kind {
        DeviceRefused, // the text holds "Perangkat" or "tidak terdaftar" (case as written)
        Other,         // any other wording: an ordinary refusal
    };
    Kind kind = Other;
    QString text; // the server's message, for the log and the status file
};

LoginRefusal loginRefusalFrom(const QString &message);
