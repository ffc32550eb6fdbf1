/*
 * Sets up one silent Qt application object for a fuzzing run and cuts input bytes into bounded
 * reads and stream pieces.
 */
#include "fuzz/fuzzsupport.h"

#include <QtGlobal>

#include <cstdlib>

namespace {

void discardMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

void initFuzzProcess()
{
    // QCoreApplication keeps references to argc and argv, so both must outlive it.
    static int argc = 1;
    static char name[] = "vokar-fuzz";
    static char *argv[] = {name, nullptr};
    // Lives for the whole fuzzing run; libFuzzer exits the process without unwinding.
    static QCoreApplication *app = nullptr;
    if (app)
        return;
    if (!std::getenv("VOKAR_FUZZ_LOG"))
        qInstallMessageHandler(discardMessage);
    app = new QCoreApplication(argc, argv);
}

QByteArray FuzzInput::take(size_t n)
{
    if (n > remaining())
        n = remaining();
    const QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), int(n));
    m_pos += n;
    return out;
}

QList<QByteArray> splitIntoReads(const QByteArray &bytes, const QByteArray &lengths)
{
    QList<QByteArray> reads;
    int pos = 0;
    int i = 0;
    while (pos < bytes.size()) {
        // Each length is one more than its byte, so no piece is empty and the loop always
        // advances: lengths {0, 2} cut 5 bytes into 1, 3 and 1.
        const int n = lengths.isEmpty() ? bytes.size() : 1 + quint8(lengths.at(i++ % lengths.size()));
        reads.append(bytes.mid(pos, n));
        pos += n;
    }
    return reads;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initFuzzProcess();
    return 0;
}
