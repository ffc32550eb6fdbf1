/*
 * Counts consecutive ticks that differ from the reported state; one tick that agrees starts the
 * count again.
 */
#include "debounce.h"

#include "timing.h"

void debounce_init(debounce_t *d)
{
    d->state = 0;
    d->held = 0;
}

uint8_t debounce_tick(debounce_t *d, uint8_t input)
{
    if ((input != 0) == (d->state != 0)) {
        d->held = 0;
        return 0;
    }
    if (++d->held < DEBOUNCE_MS)
        return 0;
    d->state = input != 0;
    d->held = 0;
    return 1;
}
