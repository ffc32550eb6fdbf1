#pragma once

#include <QList>

// Which lists the daemon asks the server for after which event. The server
// sends the room's member list and the audio quality on its own; everything
// else the web UI shows is asked for here. When a request goes out (the delays
// after a login or a join) is the caller's to decide.
enum class ListRequest { Rooms, OnlineUsers, AllUsers, OwnInfo };

enum class ListEvent {
    LoginJoining,    // logged in, a room join is on its way
    LoginInRoom,     // logged in again while still in a room
    LoginSettled,    // a while after every login
    Joined,          // a room was joined
    Refresh,         // the periodic refresh
    AccountsChanged, // an administrator confirmation that changed accounts
    RoomsChanged,    // a room was created, deleted, edited or re-ordered
};

QList<ListRequest> listsAfter(ListEvent event, bool isAdmin);
