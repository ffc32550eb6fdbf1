#pragma once

#include <QByteArray>
#include <QString>

// One unit taken off the control connection's byte stream.
struct ControlFrame
{
    enum Kind { Line, Audio };
    Kind kind = Line;
    QString line;       // Line: trimmed text, a bare keyword already joined with its payload
    QByteArray payload; // Audio: the frame's bytes
    uint userId = 0;    // Audio: the sender
};

// Takes the next complete line or binary audio frame of `buffer` at `pos` and
// moves `pos` past it. Returns false when what is left is incomplete and must
// wait for more bytes. `pendingLine` holds a bare keyword between its line and
// the payload line that follows; white-space lines and malformed frame headers
// are consumed without producing a frame. The caller removes the consumed
// bytes once per read, which keeps a burst of many lines linear.
bool takeControlFrame(const QByteArray &buffer, int &pos, QString &pendingLine, ControlFrame &frame);
