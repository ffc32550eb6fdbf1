#include "radio/portlock.h"

#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

bool lockPortExclusively(int fd, QString *error)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        *error = err == EWOULDBLOCK ? QStringLiteral("in use by another program")
                                    : QString::fromLocal8Bit(std::strerror(err));
        return false;
    }
    // Best effort: a device that does not know it is still locked above.
    ::ioctl(fd, TIOCEXCL);
    return true;
}
