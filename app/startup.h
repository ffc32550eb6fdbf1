#pragma once

// The daemon's start-up sequence and event loop; returns the exit status.
// `beforeLoop`, when given, runs right before the loop (the local build's
// test hooks).
int runAppliance(int argc, char *argv[], void (*beforeLoop)() = nullptr);

// Creates the control connection and connects its signals to the handlers.
void setupNetwork();
