#include "tools/demo/democapture.h"

#include "tools/demo/demoview.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kRate = 48000;
// 20 ms chunks: below PIPE_BUF, so every write is whole or refused.
constexpr int kChunkSamples = 960;
// Two thirds of a second at the daemon's reading speed: room for a late
// tick, and the delay of the tone behind the squelch.
constexpr int kPipeBytes = 128 * 1024;

} // namespace

CaptureFeed::CaptureFeed(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &CaptureFeed::fill);
}

CaptureFeed::~CaptureFeed()
{
    close();
}

bool CaptureFeed::open(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkfifo(name.constData(), 0600) != 0 && errno != EEXIST)
        return false;
    // Read-write, so that neither this open nor the reader's waits for the
    // other side.
    m_fd = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    ::fcntl(m_fd, F_SETPIPE_SZ, kPipeBytes);
    fill();
    m_timer.start();
    return true;
}

void CaptureFeed::close()
{
    m_timer.stop();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void CaptureFeed::fill()
{
    for (;;) {
        const QByteArray chunk = m_tone ? toneSamples(m_sample, kChunkSamples, kRate, 800.0, 1.0, 9000.0)
                                        : QByteArray(kChunkSamples * 2, '\0');
        if (::write(m_fd, chunk.constData(), size_t(chunk.size())) != chunk.size())
            return; // full
        m_sample += kChunkSamples;
    }
}
