#pragma once

// SIGTERM and SIGINT reach the event loop through a socket pair; the handler
// itself only writes one byte. The orderly stop then releases PTT, ends a
// running transmission, says goodbye to the server and exits with 0 once the
// connection has closed (after a second at the latest); from the stop on
// nothing keys PTT again.
void installTerminationHandler();

// The orderly stop itself, run from the event loop once a signal has arrived.
void stopAppliance();

// The web UI's "restart": the same orderly stop, logged as a restart. The
// service manager (Restart=always) starts the daemon again, which then reads
// every setting that is taken only at start.
void restartAppliance();
