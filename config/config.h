#pragma once

#include "config/keys.h"

#include <QJsonObject>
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
// set, changed or removed since the last load or save override the file; every
// other key keeps the file's value. Returns false (file untouched) on failure.
bool saveConfig(QJsonObject &object);

// <root>/config/config.json; creates the configuration directory when missing.
QString configFilePath();

// Tests only: empties config() and reads the file again, as a fresh process would.
void reloadConfig();

// Tests only: how often and how far apart a save tries the lock (the daemon
// uses 500 attempts 10 ms apart).
void setConfigLockAttempts(int attempts, int sleepMs);
