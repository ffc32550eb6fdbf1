#pragma once

#include <QJsonObject>

struct Command;

// Every 500 ms: the web UI's command files, each run by handleCommand.
void pollCommandFiles();
// One command: an operator action, else an administrator action; any other
// action is ignored.
void handleCommand(const QJsonObject &command);

// Each returns false when the action is not one of its own.
bool runOperatorCommand(const Command &command);
bool runAdminCommand(const Command &command);

// A value that may not go into a control line drops the whole command.
void refuseCommand(const Command &command);
