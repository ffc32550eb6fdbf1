#include "control/listschedule.h"

QList<ListRequest> listsAfter(ListEvent event, bool isAdmin)
{
    switch (event) {
    case ListEvent::LoginJoining:
    case ListEvent::LoginInRoom:
    case ListEvent::RoomsChanged:
        return {ListRequest::Rooms};
    case ListEvent::LoginSettled:
        // Without administrator right the own account record fills the
        // gateway's details; an administrator finds them in the account list.
        return {isAdmin ? ListRequest::AllUsers : ListRequest::OwnInfo};
    case ListEvent::Joined:
        if (isAdmin)
            return {ListRequest::OnlineUsers};
        return {};
    case ListEvent::Refresh:
        if (isAdmin)
            return {ListRequest::Rooms, ListRequest::OnlineUsers, ListRequest::AllUsers};
        return {ListRequest::Rooms};
    case ListEvent::AccountsChanged:
        if (isAdmin)
            return {ListRequest::AllUsers};
        return {};
    }
    return {};
}
