#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The files the panel asks the daemon with, built from what the page sent
// and checked field by field; no I/O here.

// A command file's content for one of the operator or administrator actions
// the panel offers. Fields are taken from `fields` by the action's own list,
// converted to the JSON types the daemon reads; anything else is dropped.
// Nothing, with the message, when the action is unknown or a value fails
// its check.
std::optional<QJsonObject> buildCommand(const QJsonObject &fields, QString *error);

// The login trigger: action "login", callsign and password, checked.
std::optional<QJsonObject> buildLoginTrigger(const QString &callsign, const QString &password,
                                             QString *error);

// The commands that carry settings the daemon takes at once (gains, AGC,
// time-out, tone, squelch, uplink squelch timing and PTT lines) to the running daemon, for the keys
// of `after` whose value differs from `before`; a command whose keys come
// in a group (the three tone bands, the two board lines) takes the others
// from `before`.
QList<QJsonObject> settingCommands(const QJsonObject &before, const QJsonObject &after);

// Fixed-width names in the order given: a stamp that grows with every call,
// whatever the clock does, then the action.
class CommandNamer
{
public:
    QString next(qint64 nowMs, const QString &action);

private:
    qint64 m_last = 0;
};
