/*
 * Decides whether the transmitter may stay keyed; ptt_guard_host_line must also run for a command
 * before the next tick, or a PTT request made after a timeout is released again.
 */
#include "pttguard.h"

#include "timing.h"

void ptt_guard_init(ptt_guard_t *g)
{
    g->keyed = 0;
    g->lockout = 0;
    g->silenceMs = 0;
    g->keyedMs = 0;
}

void ptt_guard_host_line(ptt_guard_t *g)
{
    g->silenceMs = 0;
}

uint8_t ptt_guard_request(ptt_guard_t *g, uint8_t on)
{
    if (!on) {
        g->keyed = 0;
        g->lockout = 0;
    } else if (!g->lockout && !g->keyed) {
        g->keyed = 1;
        g->keyedMs = 0;
    }
    return g->keyed;
}

uint8_t ptt_guard_tick(ptt_guard_t *g)
{
    if (g->silenceMs < HOST_TIMEOUT_MS)
        ++g->silenceMs;
    if (!g->keyed)
        return 0;
    ++g->keyedMs;
    /* Tested before the silence, so the lockout is set even when both limits fall due on one tick. */
    if (g->keyedMs >= KEYDOWN_LIMIT_MS) {
        g->keyed = 0;
        g->lockout = 1;
        return 1;
    }
    if (g->silenceMs >= HOST_TIMEOUT_MS) {
        g->keyed = 0;
        return 1;
    }
    return 0;
}
