#pragma once

// Intervals of the engine's timers. The defaults are the daemon's; tests
// shorten or stretch them so that they can drive the slots themselves.
struct EngineTiming
{
    int capturePollMs = 10;
    int outputTickMs = -1;      // below 0: one frame duration
    int playbackRetryMs = 3000; // also the period of retries after a failed playback open
    int captureRetryMs = 3000;
    int reopenDelayMs = 100;
    // A card with a clock that is open but goes this long without a frame
    // captured (or, during an over, without taking a period) has gone away
    // under us (a USB card unplugged, a sound server ended): it is closed
    // and retried like a device that failed to open. 0: never.
    int deviceStallMs = 2000;
    // Holds the playout to the system clock on devices without a clock;
    // tests whose fake card plays only when told switch it off.
    bool throttleToClock = true;
};
