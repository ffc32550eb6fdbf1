#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <initializer_list>

// Reading the user records of the server's lists. A missing key reads as the
// empty string, 0 or false; a text is a number only when it is a decimal
// integer, and false only when it is empty, "0" or "false" in any case.

// The value of the first of the keys that the record contains, even when that
// value is empty; an invalid QVariant when it contains none.
QVariant firstPresent(const QVariantMap &record, std::initializer_list<const char *> keys);

QString variantText(const QVariant &value);
int variantInt(const QVariant &value);
bool variantBool(const QVariant &value);

inline QString recordText(const QVariantMap &record, const char *key)
{
    return variantText(record.value(QLatin1String(key)));
}
inline int recordInt(const QVariantMap &record, const char *key)
{
    return variantInt(record.value(QLatin1String(key)));
}
inline bool recordBool(const QVariantMap &record, const char *key)
{
    return variantBool(record.value(QLatin1String(key)));
}
