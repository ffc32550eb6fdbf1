#pragma once

#include <QJsonObject>
#include <QString>

// One command from the web UI with the fields every action may read.
struct Command
{
    // The object of one command file; it must outlive the command.
    static Command from(const QJsonObject &object);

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
