/*
 * Judges what an operator typed and returns an empty string for a pass or the message to show.
 * checkSetting chooses the check in two steps, by the key's kind and then, for texts, by its rule;
 * rules without a complete check of their own end in checkProfileText. Within a check the tests
 * run in order and the first failure gives the message, so an earlier test can rely on nothing
 * later. Apart from patterns compiled on first use, no state is kept between calls.
 */
#include "panel/checks.h"
#include "mqtt/settings.h"

#include "audio/devicename.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// C0, DEL and C1 (U+0080-U+009F): none belongs in a name or a field, and a
// terminal showing the log would act on some.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            return true;
    return false;
}

// An empty text passes, so a caller that needs content tests for it first. The length counts
// UTF-16 units, as QString does: a character outside the basic plane counts as two.
QString lineSafe(const QString &text, const QString &what, int maxLength)
{
    if (text.size() > maxLength)
        return QStringLiteral("%1 may have at most %2 characters.").arg(what).arg(maxLength);
    if (hasControlCharacter(text))
        return QStringLiteral("%1 may not contain line breaks or control characters.").arg(what);
    if (text.contains(QLatin1Char('"')))
        return QStringLiteral("%1 may not contain a double quote (\").").arg(what);
    return QString();
}

// JSON numbers are doubles, so whole means equal to its own floor: 5.0 passes, 5.5 does not. *out
// is written only on success.
QString wholeNumber(const QJsonValue &value, double min, double max, int *out)
{
    const double d = value.toDouble(std::nan(""));
    if (!value.isDouble() || std::floor(d) != d)
        return QStringLiteral("Enter a whole number.");
    // The range is tested before the conversion, because converting a double that does not fit an
    // int is undefined; the bounds must therefore fit an int themselves.
    if (d < min || d > max)
        return QStringLiteral("Enter a number from %1 to %2.").arg(min).arg(max);
    *out = int(d);
    return QString();
}

} // namespace

QString checkRoomName(const QString &room)
{
    // Trimming serves this test only: a name of nothing but spaces is refused, while spaces around
    // other characters stay in the name.
    if (room.trimmed().isEmpty())
        return QStringLiteral("Enter a room name.");
    return lineSafe(room, QStringLiteral("A room name"), 64);
}

QString checkCallsign(const QString &callsign)
{
    // Anchoring makes the whole text count. Without it "YB1ABC x" would pass, because its first
    // six characters fit.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9/-]{3,16}")));
    if (!pattern.match(callsign).hasMatch())
        return QStringLiteral("A callsign has 3 to 16 letters, digits, \"/\" or \"-\".");
    return QString();
}

QString checkAccountPassword(const QString &password)
{
    if (password.isEmpty())
        return QStringLiteral("Enter the password of the network account.");
    if (password.size() > 128)
        return QStringLiteral("The password may have at most 128 characters.");
    if (hasControlCharacter(password))
        return QStringLiteral("The password may not contain line breaks or control characters.");
    return QString();
}

QString checkNetworkPassword(const QString &password)
{
    // isSpace covers tabs, line breaks and Unicode spaces too, so those get this message and not
    // the one about control characters. An empty password skips the loop and is refused by the
    // call below.
    for (const QChar c : password)
        if (c.isSpace())
            return QStringLiteral("The network password may not contain a space: the server's login "
                                  "line separates its fields by spaces.");
    return checkAccountPassword(password);
}

QString checkPanelPassword(const QString &password)
{
    // Only the length is judged here; 8 and 256 characters themselves still pass.
    if (password.size() < 8)
        return QStringLiteral("The panel password needs at least 8 characters.");
    if (password.size() > 256)
        return QStringLiteral("The panel password may have at most 256 characters.");
    return QString();
}

QString checkProfileText(const QString &text)
{
    return lineSafe(text, QStringLiteral("This field"), 128);
}

QString checkHost(const QString &host)
{
    // The first character must be a letter or digit, so a leading "-", "." or ":" is refused. With
    // up to 252 more, a host has at most 253 characters.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]([A-Za-z0-9.:-]{0,252})")));
    if (!pattern.match(host).hasMatch())
        return QStringLiteral("Enter a host name or an IP address (letters, digits, \".\", \"-\", \":\").");
    return QString();
}

QString checkSerialPort(const QString &path)
{
    if (path.isEmpty())
        return QString(); // no board
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("/dev/[A-Za-z0-9/_.:+@=,-]{1,240}")));
    // The pattern allows dots and slashes, so "/dev/../etc/x" would fit it; the separate test for
    // ".." keeps the path under /dev.
    if (!pattern.match(path).hasMatch() || path.contains(QLatin1String("..")))
        return QStringLiteral("Choose a serial device under /dev (or leave it empty for no board).");
    return QString();
}

QString checkSoundCard(const QString &name, const QStringList &definedNames)
{
    if (!isSelectableDeviceName(name, definedNames))
        return QStringLiteral(
            "The daemon accepts \"default\", a card such as \"hw:1,0\" or "
            "\"plughw:CARD=Device,DEV=0\", or a name the system's ALSA configuration defines.");
    return QString();
}

QString checkMqttUrl(const QString &url)
{
    MqttSettings settings;
    QString error;
    // The parser's message is turned into a sentence: "no host" would become "No host." The parsed
    // settings are dropped, as only the verdict counts here.
    if (!url.isEmpty() && !parseMqttUrl(url, &settings, &error))
        return error.left(1).toUpper() + error.mid(1) + QLatin1Char('.');
    return QString();
}

QString checkSetting(const SettingKey &key, const QJsonValue &value, const QStringList &soundNames)
{
    int whole = 0;
    switch (key.kind) {
    case SettingKind::Integer:
        return wholeNumber(value, key.minimum, key.maximum, &whole);
    case SettingKind::Boolean:
        return value.isBool() ? QString() : QStringLiteral("Choose yes or no.");
    case SettingKind::Number: {
        const double d = value.toDouble(std::nan(""));
        // A value that is no number arrives as NaN, which is neither below the minimum nor above
        // the maximum, so the range test alone would let it through.
        if (!value.isDouble() || !std::isfinite(d))
            return QStringLiteral("Enter a number.");
        if (d < key.minimum || d > key.maximum)
            return QStringLiteral("Enter a number from %1 to %2.").arg(key.minimum).arg(key.maximum);
        return QString();
    }
    case SettingKind::Choice: {
        QString text;
        // Choices are kept as texts, so a whole number is compared by its digits: 9600.0 becomes
        // "9600". A string or a fraction leaves the text empty and is refused unless an empty
        // choice is listed.
        if (value.isDouble() && std::floor(value.toDouble()) == value.toDouble())
            text = QString::number(qint64(value.toDouble()));
        if (!key.choices.contains(text))
            return QStringLiteral("Choose one of %1.").arg(key.choices.join(QStringLiteral(", ")));
        return QString();
    }
    case SettingKind::Text:
        break;
    }
    if (!value.isString())
        return QStringLiteral("Enter a text.");
    const QString text = value.toString();
    switch (key.rule) {
    case TextRule::Host:
        return checkHost(text);
    case TextRule::RoomName:
        return checkRoomName(text);
    case TextRule::SerialPort:
        return checkSerialPort(text);
    case TextRule::SoundCard:
        return checkSoundCard(text, soundNames);
    case TextRule::MqttUrl:
        return checkMqttUrl(text);
    // Only the leading slash is special to a path. The break leads on to checkProfileText, which
    // still tests length, quotes and control characters.
    case TextRule::FilePath:
        if (!text.isEmpty() && !text.startsWith(QLatin1Char('/')))
            return QStringLiteral("Enter an absolute path (beginning with /), or leave it empty.");
        break;
    case TextRule::TopicPrefix:
        if (!text.isEmpty() && !validTopicPrefix(text))
            return QStringLiteral("A prefix such as vokar/YB1ABC: no + or #, no / at either end.");
        break;
    case TextRule::Secret:
    case TextRule::None:
        break;
    }
    return checkProfileText(text);
}
