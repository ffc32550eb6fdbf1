// The chaos run: the real daemon among the project's peers for a given time,
// driven by a seeded random schedule of room traffic, operator actions and
// faults, with the gateway's invariants checked all the time.
// Usage: vokar-chaos [--minutes N] [--seed S] [--no-card-faults]
// --no-card-faults leaves out the sound card going away: on the JACK test
// card that ends its sound server, and the JACK client library then crashes
// now and then when the stream is closed (inside jack_deactivate), a crash of
// the test card's library that says nothing about the gateway.
#include "tests/long/chaos/chaos.h"

#include <QCoreApplication>

#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// An interrupted run takes its daemon with it: a daemon left behind would
// log in to the next run's server from the same root. The test card's
// sound server ends with its last client, this process.
void interrupted(int signal)
{
    const qint64 pid = Rig::runningDaemonPid.load();
    if (pid > 0)
        ::kill(pid_t(pid), SIGKILL);
    _exit(128 + signal);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char *name, qint64 fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toLongLong() : fallback;
    };
    const int minutes = int(option("--minutes", 60));
    const quint32 seed = quint32(option("--seed", qint64(std::time(nullptr)) & 0xffffffff));
    if (minutes < 1) {
        std::fprintf(stderr, "chaos: --minutes must be at least 1\n");
        return 2;
    }
    if (sodium_init() < 0)
        return 2;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        std::signal(s, interrupted);
    Chaos chaos(seed, minutes);
    if (args.contains(QLatin1String("--no-card-faults")))
        chaos.leaveOut(Action::SoundCardMissing);
    const int violations = chaos.run();
    return violations == 0 ? 0 : 1;
}
