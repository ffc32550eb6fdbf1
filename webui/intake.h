#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Command files: every 500 ms the web UI's requests ("vokar-cmd-*.json" in the
// exchange directory) are taken in name order, each read once and deleted, and
// executed by handleCommand.
void pollCommandFiles();
void handleCommand(const QJsonObject &command);

// "vokar-cmd-*.json", case-insensitive; "*" may be empty.
bool isCommandFileName(const QString &name);

// The command file names in a directory (no directories among them), sorted
// in plain character-code order: "1" < "10" < "2", "B" < "a".
QStringList commandFileNames(const QString &dir);
