/*
 * Blocks the event loop for good from a timer when the environment sets a delay.
 */
#include "app/loophang.h"

#include <QTimer>

#include <cstdlib>
#include <unistd.h>

void armLoopHang()
{
    const char *value = std::getenv("VOKAR_TEST_HANG_LOOP_AFTER_MS");
    if (!value || !*value)
        return;
    QTimer::singleShot(std::atoi(value), [] {
        for (;;)
            ::pause();
    });
}
