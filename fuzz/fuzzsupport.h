#pragma once

// Shared pieces of the fuzz targets: one application object for the whole
// run, a silent log (the daemon logs a line for many inputs, which would
// dominate the run time) and a cursor over the fuzzer's bytes.

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <memory>

// Creates the application object once (from every target's
// LLVMFuzzerInitialize, defined beside it); the log is discarded unless
// VOKAR_FUZZ_LOG is set in the environment.
void initFuzzProcess();

// Runs the event loop until `done` holds or `maxRounds` passes found nothing to do.
template <typename Pred> bool pumpUntil(Pred done, int maxRounds = 200)
{
    for (int i = 0; i < maxRounds; ++i) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

// Reads the fuzzer's input front to back; past the end every read yields 0
// or an empty array, so a target never reads out of range.
class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_pos >= m_size; }
    size_t remaining() const { return m_size - m_pos; }
    uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    quint16 u16() { return quint16(byte() << 8 | byte()); }
    QByteArray take(size_t n);
    QByteArray rest() { return take(remaining()); }
    // A chunk prefixed with a 16-bit big-endian length (cut at the end).
    QByteArray chunk() { return take(u16()); }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Splits the bytes into the pieces of successive reads, with the lengths
// drawn from `lengths` (1 to 256 bytes each, cycling), so that every target
// also sees its input arrive in pieces.
QList<QByteArray> splitIntoReads(const QByteArray &bytes, const QByteArray &lengths);
