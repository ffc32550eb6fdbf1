/*
 * Turns raw serial bytes into board events and builds the lines that go back. feed() cuts the
 * bytes into lines and keeps an unfinished one for the next call; parseBoardLine() then classifies
 * a finished line. PTT requests queue in sent() and answered() takes the oldest off, so sent() has
 * to follow the order in which the lines are written.
 */
#include "radio/boardlines.h"

#include <algorithm>

BoardEvent parseBoardLine(const QString &line)
{
    if (line == QLatin1String("COS:1"))
        return BoardEvent::CosActive;
    if (line == QLatin1String("COS:0"))
        return BoardEvent::CosInactive;
    if (line == QLatin1String("ARDUINO:READY"))
        return BoardEvent::Ready;
    if (line == QLatin1String("PTT_ON"))
        return BoardEvent::PttOn;
    if (line == QLatin1String("PTT_OFF"))
        return BoardEvent::PttOff;
    return BoardEvent::Ignored;
}

QStringList BoardLineBuffer::feed(const QByteArray &bytes)
{
    QStringList lines;
    for (char c : bytes) {
        // A board starting up may put zero bytes on the line. They are
        // dropped rather than ending the read, so a line after them is not lost.
        if (c == '\0')
            continue;
        if (m_dropping) {
            m_dropping = c != '\n';
            continue;
        }
        if (c == '\n') {
            m_lineBytes = 0;
        } else if (++m_lineBytes > kMaxLineBytes) {
            // The current byte was counted but not appended: at byte 257 the 256 already stored
            // are removed, and finished lines before them stay.
            m_pending.chop(m_lineBytes - 1);
            // Without this, 200 bytes scanned in an earlier read would make the search start past
            // a short line that follows the dropped one.
            m_scanned = std::min(m_scanned, int(m_pending.size()));
            m_lineBytes = 0;
            m_dropping = true;
            m_overflow = true;
            continue;
        }
        m_pending.append(c);
    }

    // Only what arrived since the last search can hold a new line feed.
    int start = 0;
    for (int lf = m_pending.indexOf('\n', m_scanned); lf >= 0; lf = m_pending.indexOf('\n', start)) {
        lines.append(QString::fromUtf8(m_pending.constData() + start, lf - start).trimmed());
        start = lf + 1;
    }
    m_pending.remove(0, start);
    m_scanned = m_pending.size();
    return lines;
}

bool BoardLineBuffer::takeOverflow()
{
    const bool overflow = m_overflow;
    m_overflow = false;
    return overflow;
}

void BoardLineBuffer::clear()
{
    m_pending.clear();
    m_scanned = 0;
    m_lineBytes = 0;
    m_dropping = false;
    m_overflow = false;
}

void PttAnswers::sent(bool keyed)
{
    // Answers that never came are not waited for forever.
    if (m_waiting.size() >= kMaxWaiting)
        m_waiting.clear();
    m_waiting.append(keyed);
}

bool PttAnswers::answered(bool keyedNow, bool lastAskedKeyed)
{
    if (!m_waiting.isEmpty()) {
        // After requests 1 and 0, a first PTT_OFF answers the 1 and counts as a refusal, although
        // the last request was 0.
        const bool asked = m_waiting.takeFirst();
        return asked && !keyedNow;
    }
    return !keyedNow && lastAskedKeyed;
}

QByteArray pttLine(bool enable)
{
    return enable ? QByteArrayLiteral("PTT:1\n") : QByteArrayLiteral("PTT:0\n");
}

QByteArray cosHighLine(bool cosLogicHigh)
{
    return cosLogicHigh ? QByteArrayLiteral("CONFIG:COS_HIGH:1\n") : QByteArrayLiteral("CONFIG:COS_HIGH:0\n");
}

QByteArray pttInvertLine(bool pttInvert)
{
    return pttInvert ? QByteArrayLiteral("CONFIG:PTT_INVERT:1\n")
                     : QByteArrayLiteral("CONFIG:PTT_INVERT:0\n");
}

QByteArray pingLine()
{
    return QByteArrayLiteral("PING\n");
}
