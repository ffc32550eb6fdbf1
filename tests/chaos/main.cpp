// The chaos run: the real daemon among the project's peers for a given time,
// driven by a seeded random schedule of room traffic, operator actions and
// faults, with the gateway's invariants checked all the time.
// Usage: vokar-chaos [--minutes N] [--seed S]
#include "tests/chaos/chaos.h"

#include <QCoreApplication>

#include <sodium.h>

#include <cstdio>
#include <ctime>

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
    Chaos chaos(seed, minutes);
    const int violations = chaos.run();
    return violations == 0 ? 0 : 1;
}
