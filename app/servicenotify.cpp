#include "app/servicenotify.h"

#include <QDebug>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <systemd/sd-daemon.h>

namespace {

// The manager wants a ping at least every half period; a quarter leaves the
// loop room for its blocking calls and for timer slack.
constexpr std::uint64_t kPingsPerPeriod = 4;

void onLoopRunning()
{
    sd_notify(0, "READY=1");
    std::uint64_t periodUs = 0;
    if (sd_watchdog_enabled(0, &periodUs) <= 0 || periodUs == 0)
        return;
    const std::uint64_t intervalMs = periodUs / kPingsPerPeriod / 1000;
    auto *ping = new QTimer; // lives until the process ends
    QObject::connect(ping, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
    ping->start(int(qBound<std::uint64_t>(1, intervalMs, INT32_MAX)));
    qInfo() << "[Appliance] Watchdog ping every" << ping->interval() << "ms";
}

} // namespace

void startServiceNotify()
{
    if (!std::getenv("NOTIFY_SOCKET"))
        return;
    // Ready only once the loop dispatches: the first event proves it runs.
    QTimer::singleShot(0, onLoopRunning);
}
