#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

// The member list of `room` (the list's own room field): roster, join/leave
// log, room users file, and the talkers reported to the PTT owner.
void onRoomUsers(const QString &room, const QList<QVariantMap> &users);

// Out of the room (a leave, a lost connection): the room users file becomes
// an empty list and the member count 0, so that nothing stale is shown.
void clearRoomUsers();

// Back to the initial roster state (tests only).
void resetRoster();
