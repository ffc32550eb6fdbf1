#pragma once

// SIGTERM and SIGINT reach the event loop through a socket pair; the handler
// itself only writes one byte. The orderly stop then releases PTT, ends a
// running transmission and says goodbye to the server before exiting with 0.
void installTerminationHandler();

// The orderly stop itself (also called by tests).
void stopAppliance();
