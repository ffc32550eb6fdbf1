/* The board's time constants, in milliseconds of its 1 ms tick. */
#ifndef VOKAR_BOARD_TIMING_H
#define VOKAR_BOARD_TIMING_H

/* A squelch change is reported once the input has held it this long. */
#define DEBOUNCE_MS 20u

/* The host sends a line at least every 5 s; this much silence while keyed
 * means the host is gone, and PTT is released. */
#define HOST_TIMEOUT_MS 15000ul

/* Hard limit of one key-down, whatever the host asks: above the longest
 * downlink time-out the host can be set to (180 s). */
#define KEYDOWN_LIMIT_MS 300000ul

/* Serial speed, 8N1. */
#ifndef BOARD_BAUD
#define BOARD_BAUD 9600ul
#endif

#endif
