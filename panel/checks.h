#pragma once

#include "panel/settingkeys.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

// Checks of what the operator types, before anything is written. Each
// returns an empty string when the value may go, else the message the page
// shows beside the field.

// A value for one configuration key of the table. soundNames are the names
// the sound card field may take besides the card-addressing forms (the
// system's defined ALSA names).
QString checkSetting(const SettingKey &key, const QJsonValue &value, const QStringList &soundNames = {});

// Room names travel in control lines, some of them quoted: no line break,
// no double quote, no other control character (C0, DEL, C1); not empty, at most 64.
QString checkRoomName(const QString &room);
QString checkCallsign(const QString &callsign);
// The network password goes into the login trigger only; a line break would
// end the login line, a space shift its fields.
QString checkNetworkPassword(const QString &password);
// A password an administrator sets for an account: sent quoted, so a space may go.
QString checkAccountPassword(const QString &password);
// The panel's own password: at least 8 characters.
QString checkPanelPassword(const QString &password);
// Profile and account fields, sent quoted to the server.
QString checkProfileText(const QString &text);
QString checkHost(const QString &host);
QString checkSerialPort(const QString &path);
QString checkSoundCard(const QString &name, const QStringList &definedNames);
// Empty (no events) or an mqtt:// or mqtts:// URL the daemon takes.
QString checkMqttUrl(const QString &url);
