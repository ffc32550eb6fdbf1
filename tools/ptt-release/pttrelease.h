#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <termios.h>

// The board the daemon talks to, as its configuration names it.
struct PttReleaseTarget
{
    QString portName;
    int baudRate = 9600;
};

// The board the daemon opens for this configuration file content, with the
// daemon's own defaults: nothing when the content is empty, not a JSON
// object, or names no serial port.
std::optional<PttReleaseTarget> pttReleaseTarget(const QByteArray &configContent);

// The termios speed of a baud rate; nothing when the terminal layer has none.
std::optional<speed_t> termiosSpeed(int baudRate);

// Opens the port as the daemon would (raw 8N1, no flow control), writes the
// release line and waits up to drainMs for it to leave. Only a terminal
// device is written to. False with the reason in *error otherwise.
bool sendPttRelease(const PttReleaseTarget &target, int drainMs, QString *error);

// The whole program: reads the configuration file (never through a symbolic
// link), releases PTT on the configured board. Returns the exit status:
// 0 when released or when no board is configured, 1 when it could not be
// released.
int runPttRelease(const QString &configPath);
