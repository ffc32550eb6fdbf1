#pragma once

#include <QHash>
#include <QString>

// Display names of the room's members by account id, as the last member list
// gave them: "callsign - gateway", or the callsign alone.
void setMemberNames(const QHash<int, QString> &names);

// Display name of an account for log lines: "callsign - gateway" or "user <id>".
QString displayNameFor(int id);
