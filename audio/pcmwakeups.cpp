/*
 * Turns activity on a device's descriptors into calls of ready, which runs only if the handle's
 * pollReady confirms the event. The handle is borrowed, so clear() must run before it is
 * destroyed.
 */
#include "audio/pcmwakeups.h"

#include <QSocketNotifier>

#include <poll.h>

PcmWakeups::PcmWakeups() = default;

// Defined here because destroying the unique_ptrs needs the complete QSocketNotifier type.
PcmWakeups::~PcmWakeups() = default;

void PcmWakeups::watch(PcmHandle &handle, PcmStream stream, bool enabled, QObject *context,
                       std::function<void()> ready)
{
    clear();
    m_handle = &handle;
    m_fds = handle.pollDescriptors();
    const short wanted = stream == PcmStream::Capture ? POLLIN : POLLOUT;
    for (size_t index = 0; index < m_fds.size(); ++index) {
        // A descriptor that cannot signal what the stream waits for is
        // watched for the other event.
        const PcmPollFd &fd = m_fds[index];
        const bool canSignal = wanted == POLLIN ? fd.read : fd.write;
        // The XOR swaps the two bits: for playback, POLLOUT becomes POLLIN.
        const short event = canSignal ? wanted : short(wanted ^ (POLLIN | POLLOUT));
        auto notifier = std::make_unique<QSocketNotifier>(
            qintptr(fd.fd), event == POLLIN ? QSocketNotifier::Read : QSocketNotifier::Write);
        notifier->setEnabled(enabled);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, context, [this, index, event, ready] {
            if (index >= m_fds.size() || !m_handle)
                return;
            // Each activation reports one descriptor, so flags from earlier wake-ups are wiped
            // before the handle judges the whole set.
            for (PcmPollFd &f : m_fds)
                f.revents = 0;
            m_fds[index].revents = event;
            if (m_handle->pollReady(m_fds))
                ready();
        });
        m_notifiers.push_back(std::move(notifier));
    }
}

// Pausing keeps handle and descriptors, so isEmpty() is unaffected and resuming needs no new
// watch().
void PcmWakeups::setEnabled(bool on)
{
    for (auto &notifier : m_notifiers)
        notifier->setEnabled(on);
}

void PcmWakeups::clear()
{
    m_notifiers.clear();
    m_fds.clear();
    m_handle = nullptr;
}
