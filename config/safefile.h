#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// File primitives for directories that the web UI's group can write into while
// the daemon runs as root: nothing here follows a symbolic link or writes
// through a second hard link, and owners and modes are set on the open
// descriptor, never on a path that could have been swapped meanwhile.

// Group id of "www-data", or nothing when the group does not exist.
std::optional<gid_t> webGroupId();

// Opens an existing or new file without following a symbolic link and accepts
// it only when it is a regular file with exactly one link. Returns the
// descriptor, or -1 with errno set (ELOOP, EMLINK, EINVAL ...).
int openPlainFile(const QString &path, int flags, mode_t mode);

// Reads from the descriptor to its end, or until more than limit bytes have
// come (the caller then knows the file is too large). False on a read error,
// with errno set.
bool readUpTo(int fd, qint64 limit, QByteArray *bytes);

// Reads a whole regular single-link file (no symbolic link followed).
// Files larger than maxBytes count as unreadable and are not read at all.
constexpr qint64 kMaxPlainFileBytes = 64 * 1024 * 1024;
// For the daemon's own published files read back from the exchange directory,
// which the web UI's group may write: far above any list the server sends.
constexpr qint64 kMaxReadBackBytes = 1024 * 1024;
std::optional<QByteArray> readPlainFile(const QString &path, qint64 maxBytes = kMaxPlainFileBytes);

// Creates a fresh file exclusively in the given directory, named after the
// prefix plus a random suffix. Returns the descriptor (and its path), or -1.
int createTempFile(const QString &dir, const QString &prefix, mode_t mode, QString *path);

// Creates the file at exactly this path, replacing whatever entry stood there
// (a stale file or a planted link is unlinked, never written through).
int createFreshFile(const QString &path, mode_t mode);

// Writes all bytes, retrying short writes; returns the number written.
qint64 writeFully(int fd, const QByteArray &bytes);

// Result of handing a descriptor to user 0 and the web group.
enum class ChownResult { Done, NoGroup, Failed };
ChownResult chownToWebGroup(int fd);

// Human-readable text of an errno value.
QString systemErrorText(int error);
