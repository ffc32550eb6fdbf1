/*
 * Serves shared, mutable delays and a millisecond clock, both set up on first use.
 */
#include "app/timing.h"

#include <QElapsedTimer>

AppTiming &appTiming()
{
    static AppTiming timing;
    return timing;
}

qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}
