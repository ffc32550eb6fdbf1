#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

// The room's member list: roster, join/leave log, room users file and the
// keying of PTT while another member talks.
void onRoomUsers(const QList<QVariantMap> &users);

// Releases PTT held for room audio when the control connection is lost:
// no further member list would release it.
void releasePttOnConnectionLoss();

// Out of the room (a leave, a lost connection): the room users file becomes
// an empty list and the member count 0, so that nothing stale is shown.
void clearRoomUsers();

// Back to the initial roster state (tests only).
void resetRoster();
