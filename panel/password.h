#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

// The panel password is kept only as a libsodium crypto_pwhash_str hash, in
// a file that only the panel's user may read (mode 0600).

std::optional<std::string> hashPanelPassword(const QByteArray &password);
bool verifyPanelPassword(const std::string &hash, const QByteArray &password);

// The stored hash, or nothing when the file is missing or holds no hash.
std::optional<std::string> readPasswordFile(const QString &path);
// Replaces the file completely (temporary file, then rename). With
// onlyIfMissing the write fails when a hash exists already: the first
// visit may set the password, never change it.
bool writePasswordFile(const QString &path, const std::string &hash, bool onlyIfMissing, QString *error);
