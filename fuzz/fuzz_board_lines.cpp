// The serial line intake: what the board sends, whole and in pieces, must
// give the same lines; every line is classified.
#include "fuzz/fuzzsupport.h"
#include "radio/boardlines.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const QByteArray lengths = in.take(in.byte() % 16);
    const QByteArray bytes = in.rest();

    BoardLineBuffer whole;
    const QStringList lines = whole.feed(bytes);
    BoardLineBuffer pieces;
    QStringList pieceLines;
    for (const QByteArray &read : splitIntoReads(bytes, lengths))
        pieceLines += pieces.feed(read);
    if (lines != pieceLines || whole.pending() != pieces.pending())
        std::abort();
    for (const QString &line : lines)
        parseBoardLine(line);
    return 0;
}
