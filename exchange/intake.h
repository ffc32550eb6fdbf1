#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

// Command files: the web UI's requests ("vokar-cmd-*.json" in the exchange
// directory) are taken in name order, each read once and deleted; each that
// holds a JSON object goes to `run` before the next file is taken.
void takeCommandFiles(const std::function<void(const QJsonObject &)> &run);

// "vokar-cmd-*.json", case-insensitive; "*" may be empty.
bool isCommandFileName(const QString &name);

// The command file names in a directory (no directories among them), sorted
// in plain character-code order: "1" < "10" < "2", "B" < "a".
QStringList commandFileNames(const QString &dir);
