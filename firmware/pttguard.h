/* The board's own rules for PTT, the last line of defence when the host
 * cannot release the transmitter:
 *  - host watchdog: keyed and no command from the host for HOST_TIMEOUT_MS,
 *    PTT is released; it keys again only on a new "PTT:1";
 *  - key-down limit: keyed for KEYDOWN_LIMIT_MS, PTT is released, and stays
 *    released, whatever the host sends, until the host has sent "PTT:0".
 * Plain C. */
#ifndef VOKAR_BOARD_PTTGUARD_H
#define VOKAR_BOARD_PTTGUARD_H

#include <stdint.h>

typedef struct
{
    uint8_t keyed;
    uint8_t lockout;    /* the key-down limit tripped; cleared by "PTT:0" */
    uint32_t silenceMs; /* since the host's last command */
    uint32_t keyedMs;   /* since this key-down began */
} ptt_guard_t;

void ptt_guard_init(ptt_guard_t *g);

/* A command arrived from the host. */
void ptt_guard_host_line(ptt_guard_t *g);

/* The host asks for PTT on or off; returns the resulting state. A repeated
 * "PTT:1" does not restart the key-down limit. */
uint8_t ptt_guard_request(ptt_guard_t *g, uint8_t on);

/* One 1 ms tick; returns 1 when the guard has just released PTT on its own. */
uint8_t ptt_guard_tick(ptt_guard_t *g);

#endif
