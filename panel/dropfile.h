#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Places a file in the exchange directory complete: the bytes go to a hidden
// temporary file beside it (a name the daemon never reads), which is then
// renamed to its final name, so the daemon never reads a half-written file.
bool dropFile(const QString &dir, const QString &name, const QByteArray &bytes, mode_t mode, QString *error);

// Prefix of the panel's temporary files in the exchange directory.
inline constexpr const char panelTempPrefix[] = ".panel-tmp-";
