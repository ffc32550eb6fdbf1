#include "control/records.h"

#include "config/jsonread.h"

QVariant firstPresent(const QVariantMap &record, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto it = record.constFind(QLatin1String(key));
        if (it != record.constEnd())
            return it.value();
    }
    return QVariant();
}

namespace {
bool isNumber(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}
} // namespace

QString variantText(const QVariant &value)
{
    if (value.userType() == QMetaType::QString || value.userType() == QMetaType::Bool || isNumber(value))
        return value.toString();
    return QString();
}

int variantInt(const QVariant &value)
{
    if (value.userType() == QMetaType::QString) {
        const QString text = value.toString();
        bool ok = false;
        const int number = text.toInt(&ok, 10);
        // toInt tolerates surrounding blanks; a decimal integer has none.
        return ok && text.trimmed() == text ? number : 0;
    }
    if (value.userType() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    if (isNumber(value))
        return wholeNumber(value.toDouble()).value_or(0);
    return 0;
}

bool variantBool(const QVariant &value)
{
    if (value.userType() == QMetaType::Bool)
        return value.toBool();
    if (value.userType() == QMetaType::QString) {
        const QString text = value.toString();
        return !(text.isEmpty() || text == QLatin1String("0") ||
                 text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
    }
    if (isNumber(value))
        return value.toDouble() != 0.0;
    return false;
}
