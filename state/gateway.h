#pragma once

#include <QString>

class TcpClient;
class UdpAudio;
class AudioEngine;
class ArduinoController;

// The four long-lived objects. Null until start-up has created them; code
// that did not receive the object as a signal's sender checks before use.
extern TcpClient *tcpClient;
extern UdpAudio *udpAudio;
extern AudioEngine *audioEngine;
extern ArduinoController *arduino;

// The gateway state: process-wide, touched only on the event-loop thread.
struct GatewayState
{
    QString serverAddress;         // read once at start-up; the UDP host after login
    bool serverConnected = false;  // status "connected"
    bool transmitting = false;     // status "transmitting"
    bool cosPending = false;       // squelch opened before a room was joined
    QString currentRoom;           // status "room"
    QString rejoinRoom;            // room to join again after a web-UI re-login
    bool mutedByAdmin = false;     // status "admin_muted"
    float pingMs = 0.0f;           // status "ping_ms"
    int onlineUserCount = 0;       // status "users"
    int roomUserCount = 0;         // status "users_in_room"
    bool reconnectBlocked = false; // status "reconnect_blocked"
    // Written only by the PTT owner (app/ptt.h).
    bool pttKeyed = false;       // status "ptt": PTT held keyed for room audio
    QString lastTalker;          // the member whose talk started the keying
    bool downlinkActive = false; // the last list of the room showed another member talking
    bool loggedIn = false;       // status "logged_in": LOGIN_OK on the current connection
    QString loginError;          // status "login_error": last LOGIN_FAILED or JOIN_FAILED text
    // The credentials of the last login the server accepted (memory only),
    // so that a refused login from the web UI does not lose them.
    QString acceptedCallsign;
    QString acceptedPassword;
    QString triggerCallsign;      // a login trigger's callsign awaiting the server's answer
    QString refusedLoginCallsign; // status "login_refused_callsign": the trigger's, refused
    QString keptLoginCallsign;    // status "login_kept_callsign": restored in its place
    bool udpReady = false;        // status "udp_ready"
    bool boardOpen = false;       // status "board_open"
    bool boardReady = false;      // status "board_ready": "ARDUINO:READY" since the port opened
    bool cosOpen = false;         // status "cos": the squelch as the board last reported it
    bool cosTimedOut = false;     // status "cos_timeout": the uplink time-out holds the room silent
    bool speakerMutedByOperator = false;
    int droppedFrameWarnings = 0;     // never reset
    bool voiceWithheldWarned = false; // the unsealable-key warning of this over was given
    QString mqttState;                // status "mqtt": "off", "connecting", "connected", "refused"
    QString mqttError;                // status "mqtt_error": why the broker is not connected
};

extern GatewayState gw;

// Puts the gateway state back to its initial values (tests only; the four
// pointers are left alone, the daemon never calls it). The PTT owner keeps
// its own state: resetPtt() in app/ptt.h.
void resetGatewayState();
