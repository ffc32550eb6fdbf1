#pragma once

#include <QJsonObject>
#include <QString>

// Typed reads of one key. A key that is missing or holds another JSON type
// yields the default; for jsonInt so does a number that is not whole or lies
// outside the int range.
QString jsonString(const QJsonObject &object, const QString &key, const QString &def = QString());
int jsonInt(const QJsonObject &object, const QString &key, int def = 0);
bool jsonBool(const QJsonObject &object, const QString &key, bool def = false);
double jsonNumber(const QJsonObject &object, const QString &key, double def = 0.0);
