#pragma once

#include <QByteArray>
#include <QString>

// The one writer of files in the exchange directory. The content goes to a
// fresh hidden file beside the target, gets mode 0664 and (when the group
// exists) owner 0 and group "www-data", and is then renamed over the target,
// so the web UI never reads a half-written file and a link planted at the
// target name is replaced, never written through. Failures are silent: the
// next tick simply tries again.
void writeExchangeFile(const QString &path, const QByteArray &bytes);

// Name prefix of the temporary files; it matches no name the daemon reads.
inline constexpr const char kExchangeTempPrefix[] = ".vokar-tmp-";

// Removes the temporary files that a crash between create and rename left
// behind: entries of the exchange directory with the prefix above, not
// directories, last modified more than maxAgeMs ago. Run once at start.
void removeStaleExchangeTemps(const QString &dir, qint64 maxAgeMs = 60000);
