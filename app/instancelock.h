#pragma once

#include <QString>

// One daemon per radio: an exclusive flock on a file in the daemon's runtime
// directory, which every process on the board sees, also from inside the
// service's confinement. The lock lives as long as the descriptor, so a
// crashed daemon leaves no stale lock behind.
struct InstanceLock
{
    enum Result { Acquired, Held, Failed };
    Result result = Failed;
    qint64 holderPid = 0; // Held: the running instance, 0 when it could not be read
    QString error;        // Failed: why
    int fd = -1;          // Acquired: kept open for the life of the process
};

// The daemon's own runtime directory: the service's under /run for the
// installed daemon, inside the root for the others, so that builds do not
// lock each other out. Linked in by the executable beside appRoot().
QString runtimeDir();
QString instanceLockPath(); // <runtime>/vokar-appliance.lock

// Creates the directory when missing, takes the lock and writes our pid into it.
InstanceLock takeInstanceLock(const QString &path);
void releaseInstanceLock(InstanceLock &lock);
