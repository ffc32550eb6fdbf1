/*
 * Cuts a byte stream that mixes text lines and binary audio into single frames. takeControlFrame
 * looks at the bytes at pos, lets takeAudio or takeLine try them, and repeats until one yields a
 * frame or needs more data. The position and the pending keyword belong to the caller and carry
 * the state from one call to the next.
 */
#include "control/framing.h"

#include <QList>

#include <cstring>

namespace {

constexpr char kAudioPrefix[] = "AUDIO ";
constexpr int kAudioPrefixSize = sizeof kAudioPrefix - 1;

// Keywords the server may send on their own line, with the payload on the next one.
bool isBareKeyword(const QString &line)
{
    return line == QLatin1String("USER_PROFILE") || line == QLatin1String("USER_INFO_RESULT") ||
           line == QLatin1String("ANNOUNCEMENTS");
}

// A prefix cut short, such as "AUD", goes to takeLine, which finds no newline and waits, so it is
// tested again once more bytes are there.
bool audioAt(const QByteArray &buffer, int pos)
{
    return buffer.size() - pos >= kAudioPrefixSize &&
           std::memcmp(buffer.constData() + pos, kAudioPrefix, kAudioPrefixSize) == 0;
}

// Frame and Skipped have moved pos forward; Incomplete leaves it alone, so the next call starts at
// the same byte.
enum class Step { Frame, Skipped, Incomplete };

Step takeAudio(const QByteArray &buffer, int &pos, ControlFrame &frame)
{
    const int headerEnd = buffer.indexOf("\r\n", pos);
    if (headerEnd < 0)
        return Step::Incomplete;
    // Example from position 0: "AUDIO 7 3\r\nabc" has its header end at 9 and its payload at 11,
    // giving user 7, payload "abc" and a new pos of 14.
    const QList<QByteArray> fields = buffer.mid(pos, headerEnd - pos).split(' ');
    const int payloadStart = headerEnd + 2;
    if (fields.size() < 3) {
        pos = payloadStart;
        return Step::Skipped;
    }
    // A length is never negative; "-5" counts as a non-number, like "abc".
    const qint64 length = fields.at(2).toUInt();
    // Once this is passed, the length fits in the buffer, so the casts to int below lose nothing.
    if (length > buffer.size() - payloadStart)
        return Step::Incomplete;
    frame.kind = ControlFrame::Audio;
    frame.userId = fields.at(1).toUInt();
    frame.payload = buffer.mid(payloadStart, int(length));
    frame.line.clear();
    pos = payloadStart + int(length);
    return Step::Frame;
}

Step takeLine(const QByteArray &buffer, int &pos, QString &pendingLine, ControlFrame &frame)
{
    const int end = buffer.indexOf('\n', pos);
    if (end < 0)
        return Step::Incomplete;
    // Trimming also removes the "\r" of a "\r\n" line end.
    QByteArray bytes = buffer.mid(pos, end - pos).trimmed();
    pos = end + 1;
    if (bytes.isEmpty())
        return Step::Skipped;
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QString line = QString::fromUtf8(bytes);

    // Whatever line follows a keyword is its payload, even one that looks like a keyword itself.
    // Audio frames in between leave pendingLine untouched.
    if (!pendingLine.isEmpty()) {
        frame.line = pendingLine + QLatin1Char('|') + line;
        pendingLine.clear();
    } else if (isBareKeyword(line)) {
        pendingLine = line;
        return Step::Skipped;
    } else {
        frame.line = line;
    }
    frame.kind = ControlFrame::Line;
    frame.payload.clear();
    frame.userId = 0;
    return Step::Frame;
}

} // namespace

bool takeControlFrame(const QByteArray &buffer, int &pos, QString &pendingLine, ControlFrame &frame)
{
    while (pos < buffer.size()) {
        const Step step =
            audioAt(buffer, pos) ? takeAudio(buffer, pos, frame) : takeLine(buffer, pos, pendingLine, frame);
        if (step == Step::Frame)
            return true;
        if (step == Step::Incomplete)
            return false;
    }
    return false;
}
