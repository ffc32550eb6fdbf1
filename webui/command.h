#pragma once

#include <QJsonObject>
#include <QString>

// One command from the web UI with the fields every action may read.
struct Command
{
    const QJsonObject &object;
    QString action;
    QString room;
    int userId = 0;
    int value = 0;

    QString text(const char *key, const QString &def = QString()) const;
    int number(const char *key, int def = 0) const;
    bool flag(const char *key, bool def) const;
    float real(const char *key) const;
};

// Each returns false when the action is not one of its own.
bool runOperatorCommand(const Command &command);
bool runAdminCommand(const Command &command);

// A value that may not go into a control line drops the whole command.
void refuseCommand(const Command &command);
