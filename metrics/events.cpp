/*
 * Holds one tracker; a reset assigns into it, so references stay valid.
 */
#include "metrics/events.h"

namespace {
Tracker &instance()
{
    static Tracker t;
    return t;
}
} // namespace

Tracker &tracker()
{
    return instance();
}

void resetTracker()
{
    instance() = Tracker();
}
