#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What one line from the board means to the daemon.
enum class BoardEvent {
    CosActive,   // "COS:1"
    CosInactive, // "COS:0"
    Ready,       // "ARDUINO:READY"
    PttOn,       // "PTT_ON": the board keyed PTT
    PttOff,      // "PTT_OFF": the board released PTT, asked or on its own
    Ignored,     // PONG, empty lines, anything else
};

// Lines are compared exactly after trimming: case and trailing words count.
BoardEvent parseBoardLine(const QString &line);

// Collects the bytes of successive reads and hands out every line ended by a
// line feed, decoded from UTF-8 and trimmed of surrounding white space. A
// line that grows past kMaxLineBytes without a line feed is dropped whole,
// up to its line feed; takeOverflow() tells once per such line.
class BoardLineBuffer
{
public:
    static constexpr int kMaxLineBytes = 256;

    QStringList feed(const QByteArray &bytes);
    QByteArray pending() const { return m_pending; }
    // True once after a line was dropped as too long.
    bool takeOverflow();
    void clear();

private:
    QByteArray m_pending;
    int m_scanned = 0;       // bytes of m_pending known to hold no line feed
    int m_lineBytes = 0;     // bytes of the unfinished line
    bool m_dropping = false; // inside a line that was too long
    bool m_overflow = false;
};

// Pairs the board's answers with the PTT lines sent: the firmware answers
// each in order, "PTT_OFF" also to a "PTT:1" its key-down limit refuses, and
// sends "PTT_OFF" by itself when its own guard releases. A board that does
// not answer leaves at most kMaxWaiting lines waiting.
class PttAnswers
{
public:
    static constexpr int kMaxWaiting = 8;

    void sent(bool keyed);
    // An answer: true when it says the board is released although the
    // daemon asked it keyed (a refused "PTT:1", or a release on its own
    // while the last line asked keyed).
    bool answered(bool keyedNow, bool lastAskedKeyed);
    // The board reset or the port went: no answer is owed any more.
    void clear() { m_waiting.clear(); }
    int waiting() const { return m_waiting.size(); }

private:
    QList<bool> m_waiting;
};

// The lines the daemon writes to the board, each ended by a line feed.
QByteArray pttLine(bool enable);
QByteArray cosHighLine(bool cosLogicHigh);
QByteArray pttInvertLine(bool pttInvert);
QByteArray pingLine();
