#include "radio/boardlines.h"

BoardEvent parseBoardLine(const QString &line)
{
    if (line == QLatin1String("COS:1"))
        return BoardEvent::CosActive;
    if (line == QLatin1String("COS:0"))
        return BoardEvent::CosInactive;
    if (line == QLatin1String("ARDUINO:READY"))
        return BoardEvent::Ready;
    return BoardEvent::Ignored;
}

QStringList BoardLineBuffer::feed(const QByteArray &bytes)
{
    // A board starting up may put zero bytes on the line. They are dropped
    // rather than ending the read, so a line after them is not lost.
    for (char c : bytes) {
        if (c != '\0')
            m_pending.append(c);
    }

    QStringList lines;
    int start = 0;
    for (int lf = m_pending.indexOf('\n'); lf >= 0; lf = m_pending.indexOf('\n', start)) {
        lines.append(QString::fromUtf8(m_pending.constData() + start, lf - start).trimmed());
        start = lf + 1;
    }
    m_pending.remove(0, start);
    return lines;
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
