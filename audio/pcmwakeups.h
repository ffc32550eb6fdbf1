#pragma once

#include "audio/devices.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

// The loop's wake-ups from a device's poll descriptors: one notifier per
// descriptor, waiting for data to read (capture) or room to write
// (playback). A device without descriptors gets none; a timer paces it.
class PcmWakeups
{
public:
    PcmWakeups();
    ~PcmWakeups();

    // Notifiers for the handle's descriptors, enabled or not; ready runs
    // (with context alive) whenever the device says it is ready.
    void watch(PcmHandle &handle, PcmStream stream, bool enabled, QObject *context,
               std::function<void()> ready);
    void setEnabled(bool on);
    void clear();
    bool isEmpty() const { return m_fds.empty(); }

private:
    PcmHandle *m_handle = nullptr;
    std::vector<PcmPollFd> m_fds;
    std::vector<std::unique_ptr<QSocketNotifier>> m_notifiers;
};
