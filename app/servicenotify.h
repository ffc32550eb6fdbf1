#pragma once

// Talks to the service manager when there is one (NOTIFY_SOCKET set): says
// READY=1 once the event loop runs, then pings the watchdog from that loop,
// so that a loop that hangs gets the daemon killed and restarted. Without a
// service manager it does nothing.
void startServiceNotify();
