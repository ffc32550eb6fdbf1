#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

// Files that the web UI drops into the exchange directory (the login trigger,
// the command files) are taken once: read, then deleted before the content is
// looked at. Only regular files are read, never through a symlink and never
// from a FIFO or device, which would block the event loop.
constexpr qint64 kMaxRequestFileSize = 64 * 1024;

struct TakenRequest
{
    enum Status {
        Missing,    // nothing there (or a directory): left alone
        Unreadable, // cannot be opened: left in place, tried again later
        Refused,    // not a regular file: removed unread
        TooLarge,   // over kMaxRequestFileSize: removed unread
        Seen,       // already taken but could not be deleted, unchanged since
        Taken,      // content read
    };
    Status status = Missing;
    QByteArray content;
    QString error;            // for Unreadable: the system's error text
    bool undeletable = false; // the file could not be deleted
};

// Remembers the files that were taken but could not be deleted, by name, inode
// and modification time, so that each is acted on once while it stays as it is.
class RequestFileTaker
{
public:
    TakenRequest take(const QString &path);
    // Forgets every remembered file that is not in the given set of paths
    // (files that were removed or replaced since).
    void forgetAllBut(const QStringList &paths);

private:
    struct Identity
    {
        ino_t inode;
        qint64 mtimeNs;
        bool operator==(const Identity &o) const { return inode == o.inode && mtimeNs == o.mtimeNs; }
    };
    static Identity identityOf(const struct stat &st);
    bool isUnchangedUndeletable(const QString &path, const Identity &identity);
    // Deletes the file; one that stays is remembered and reported in the result.
    TakenRequest dispose(const QString &path, const Identity &identity, TakenRequest r);

    QHash<QString, Identity> m_undeletable;
};
