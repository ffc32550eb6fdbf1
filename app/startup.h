#pragma once

// The daemon's start-up sequence and event loop; returns the exit status.
int runAppliance(int argc, char *argv[]);

// Creates the control connection and connects its signals to the handlers.
void setupNetwork();
