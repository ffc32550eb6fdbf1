#pragma once

#include <QString>

// Makes an open serial port the daemon's alone: an exclusive flock on the
// device (which every program that locks the port sees, in whatever mount
// namespace it runs) and the terminal's exclusive mode (no further open,
// except by a process with CAP_SYS_ADMIN). Neither needs a writable lock
// directory. False, with the reason, when another program holds the port.
bool lockPortExclusively(int fd, QString *error);
