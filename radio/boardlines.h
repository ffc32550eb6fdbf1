#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What one line from the board means to the daemon.
enum class BoardEvent {
    CosActive,   // "COS:1"
    CosInactive, // "COS:0"
    Ready,       // "ARDUINO:READY"
    Ignored,     // PONG, acknowledgements, empty lines, anything else
};

// Lines are compared exactly after trimming: case and trailing words count.
BoardEvent parseBoardLine(const QString &line);

// Collects the bytes of successive reads and hands out every line ended by a
// line feed, decoded from UTF-8 and trimmed of surrounding white space.
class BoardLineBuffer
{
public:
    QStringList feed(const QByteArray &bytes);
    QByteArray pending() const { return m_pending; }
    void clear() { m_pending.clear(); }

private:
    QByteArray m_pending;
};

// The lines the daemon writes to the board, each ended by a line feed.
QByteArray pttLine(bool enable);
QByteArray cosHighLine(bool cosLogicHigh);
QByteArray pttInvertLine(bool pttInvert);
QByteArray pingLine();
