#include "audio/devicename.h"

#include <QRegularExpression>

namespace {

// An argument is a card index or id, a device or subdevice number, either
// positional or as KEY=value. Quotes, braces, slashes and other punctuation
// never belong to one.
const QRegularExpression &cardAddressPattern()
{
    // Anchored as a whole: "$" alone would let a trailing newline through.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("(default|hw|plughw|sysdefault|front|dmix|dsnoop)"
                       ":((CARD|DEV|SUBDEV)=)?[A-Za-z0-9_-]{1,32}"
                       "(,((CARD|DEV|SUBDEV)=)?[A-Za-z0-9_-]{1,32}){0,2}")));
    return pattern;
}

} // namespace

bool isSelectableDeviceName(const QString &name, const QStringList &definedNames)
{
    if (name == QLatin1String("default"))
        return true;
    if (cardAddressPattern().match(name).hasMatch())
        return true;
    // A defined id only on its own: arguments to a configured definition
    // could reach its file or program parameters.
    static const QRegularExpression plainId(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.-]+")));
    return plainId.match(name).hasMatch() && definedNames.contains(name);
}
