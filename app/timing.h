#pragma once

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
};

AppTiming &appTiming();
