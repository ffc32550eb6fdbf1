/*
 * Builds control lines out of checked values and corrects the operator's numbers, with no state of
 * its own. accountUpdateLine hands its twelve fields to fillControlLine, which picks one of the
 * two value checks for each field from the quotes around its placeholder. An empty result means
 * that one value was not allowed, and no partly filled line comes out.
 */
#include "webui/commandline.h"

bool lineValueAllowed(const QString &value)
{
    return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n'));
}

bool quotedValueAllowed(const QString &value)
{
    return lineValueAllowed(value) && !value.contains(QLatin1Char('"'));
}

std::optional<QString> fillControlLine(const QString &format, const QStringList &values)
{
    QString line;
    const int length = format.size();
    for (int i = 0; i < length; ++i) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%') || i + 1 >= length || !format.at(i + 1).isDigit()) {
            line += c;
            continue;
        }
        // Two digits when they name a value, else one: "%10" is the tenth.
        int end = i + 2;
        int number = format.at(i + 1).digitValue();
        // With twelve values "%12" gives number 1, then twoDigits 12, and both digits are used.
        // With five values it is value 1 followed by a plain "2".
        if (end < length && format.at(end).isDigit()) {
            const int twoDigits = number * 10 + format.at(end).digitValue();
            if (twoDigits <= values.size()) {
                number = twoDigits;
                ++end;
            }
        }
        // "%0" or a number past the list stays in the line as text. i stops at end - 1 because the
        // loop's ++i then lands on the first character after the placeholder.
        if (number < 1 || number > values.size()) {
            line += format.mid(i, end - i);
            i = end - 1;
            continue;
        }
        const QString &value = values.at(number - 1);
        const bool quoted = i > 0 && format.at(i - 1) == QLatin1Char('"') && end < length &&
                            format.at(end) == QLatin1Char('"');
        if (!(quoted ? quotedValueAllowed(value) : lineValueAllowed(value)))
            return std::nullopt;
        line += value;
        i = end - 1;
    }
    return line;
}

std::optional<QString> accountUpdateLine(const AccountUpdate &u)
{
    static const QString format = QStringLiteral(
        "ADMIN_UPDATE_USER %1 \"%2\" \"%3\" \"%4\" \"%5\" \"%6\" \"%7\" \"%8\" \"%9\" %10 %11 \"%12\"");
    return fillControlLine(format,
                           {QString::number(u.userId), u.name, u.responsibleCallsign, u.status, u.gatewayName,
                            u.frequency, u.location, u.email, u.whatsapp, QString::number(u.approved),
                            QString::number(u.isAdmin), u.licenseExpiry});
}

int clampGain(int percent)
{
    return qBound(0, percent, 200);
}

int supportedTimeout(int seconds)
{
    // The length must match exactly: 75 becomes 0 and is not rounded to 60 or 90.
    switch (seconds) {
    case 60:
    case 90:
    case 120:
    case 180:
        return seconds;
    default:
        return 0;
    }
}
