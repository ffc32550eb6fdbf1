#pragma once

#include "config/keys.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The one configuration object of the process. The first call reads the file;
// every later change is seen at once by all readers and reaches the file only
// with the next saveConfig().
QJsonObject &config();

// Fills the given empty object from the configuration file, with the loader
// defaults for keys that are missing or null.
void loadConfigFile(QJsonObject &object);

// Merges the object with the file as it is now, writes the result under the
// configuration lock and makes it the object's content. Only keys the daemon
// wrote or removed since the last load or save override the file; every other
// key keeps the file's value. A file that exists but does not load is never
// replaced: it is first renamed to "config.json.invalid-<UTC time>". Returns
// false (file untouched) on failure.
bool saveConfig(QJsonObject &object);

// Stores one key and records it as written by the daemon, so that the next
// save keeps this value even when it equals the one last saved and the web UI
// has written another meanwhile.
void setConfigValue(QJsonObject &object, const QString &key, const QJsonValue &value);

// For the web UI, another process: writes the given keys into the file under
// the same lock and the same complete-then-rename, keeping every other key of
// the file. A file that exists but does not load is left alone (false), so
// that an edit never replaces what a hand edit broke. The process's own
// configuration object is not touched.
bool saveConfigKeys(const QJsonObject &changes);

// Why the configuration file exists but does not load ("" when it loads, is
// empty or is missing): a parse error with its line and column, or why the
// entry cannot be read as a plain file. The daemon then runs on its built-in
// defaults, and the web UI's saves are refused.
QString configLoadProblem();

// <root>/config/config.json; creates the configuration directory when missing.
QString configFilePath();

// Tests only: empties config() and reads the file again, as a fresh process would.
void reloadConfig();

// Tests only: how often and how far apart a save tries the lock (the daemon
// uses 500 attempts 10 ms apart).
void setConfigLockAttempts(int attempts, int sleepMs);
