#pragma once

#include <QtGlobal>

// Delays of the control logic, in milliseconds. The daemon uses these values
// as they stand; tests shorten them so that nothing waits for real seconds.
struct AppTiming
{
    int firstConnectMs = 500;
    int reconnectMs = 5000;
    int joinDelayMs = 1000;
    int roomsAfterJoinMs = 1500;
    int roomsWhenInRoomMs = 500;
    int userInfoDelayMs = 2000;
    int onlineUsersAfterJoinMs = 500;
    int retryInitialMs = 5000; // first retry of a failed connect attempt
    int retryMaxMs = 60000;
    // The identification: how often its scheduler is asked, and how long PTT
    // stays keyed after its last sample was handed to the card (which holds
    // about 60 ms of it), within the 300 ms allowed.
    int identTickMs = 1000;
    int identTailMs = 200;
};

AppTiming &appTiming();

// Milliseconds on a clock that never jumps, from the first call; the
// default clock of the rules that tests drive with their own.
qint64 monotonicMs();
