// The control stream: bytes from the server through the framing, every line
// dispatched by the control connection with each of its signals recorded.
// The same bytes framed whole and framed in pieces must give the same frames.
#include "control/framing.h"
#include "control/tcpclient.h"
#include "fuzz/fuzzsupport.h"
#include "tests/support/fakes/signalrecorder.h"

#include <cstdlib>

namespace {

struct Framed
{
    QList<ControlFrame> frames;
    QByteArray left;
};

bool sameFrame(const ControlFrame &a, const ControlFrame &b)
{
    return a.kind == b.kind && a.line == b.line && a.payload == b.payload && a.userId == b.userId;
}

// Frames the reads the way the connection does: append, take, drop what was consumed.
Framed frameReads(const QList<QByteArray> &reads)
{
    Framed out;
    QString pending;
    for (const QByteArray &read : reads) {
        out.left.append(read);
        int consumed = 0;
        ControlFrame frame;
        while (takeControlFrame(out.left, consumed, pending, frame))
            out.frames.append(frame);
        out.left.remove(0, consumed);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TcpClient client;
    static SignalRecorder recorder(&client);

    FuzzInput in(data, size);
    const QByteArray lengths = in.take(in.byte() % 16);
    const QByteArray stream = in.rest();

    const Framed whole = frameReads({stream});
    const Framed pieces = frameReads(splitIntoReads(stream, lengths));
    if (whole.frames.size() != pieces.frames.size() || whole.left != pieces.left)
        std::abort();
    for (int i = 0; i < whole.frames.size(); ++i)
        if (!sameFrame(whole.frames.at(i), pieces.frames.at(i)))
            std::abort();

    for (const ControlFrame &frame : whole.frames)
        if (frame.kind == ControlFrame::Line)
            client.processLine(frame.line);
    recorder.log.clear();
    return 0;
}
