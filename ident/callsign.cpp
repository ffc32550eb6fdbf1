/*
 * Picks the callsign to send and checks its length and characters, giving the reason as text for
 * the log.
 */
#include "ident/callsign.h"

namespace {
bool sendable(QChar c)
{
    const ushort u = c.unicode();
    // Plain ASCII ranges, because QChar::isLetter() would also admit letters such as "Ä" that the
    // Morse table does not hold.
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '/';
}
} // namespace

QString callsignProblem(const QString &callsign)
{
    if (callsign.size() > kIdentCallsignMaxLength)
        return QStringLiteral("longer than %1 characters").arg(kIdentCallsignMaxLength);
    // Only the first unsuitable character is reported: "AB-1?" names "-".
    for (const QChar c : callsign) {
        if (sendable(c))
            continue;
        // A control character would break the log line it is quoted in.
        const QString shown = c.isPrint() ? QStringLiteral("\"%1\"").arg(c)
                                          : QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        return QStringLiteral("%1 is not a letter, a digit or \"/\"").arg(shown);
    }
    return QString();
}

QString sentCallsign(const QString &configured, const QString &login)
{
    return (configured.isEmpty() ? login : configured).toUpper();
}
