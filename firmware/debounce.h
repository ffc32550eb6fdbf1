/* Debounce of the squelch: the reported state follows the input once the input
 * has held a new level for DEBOUNCE_MS consecutive ticks. Plain C. */
#ifndef VOKAR_BOARD_DEBOUNCE_H
#define VOKAR_BOARD_DEBOUNCE_H

#include <stdint.h>

typedef struct
{
    uint8_t state; /* reported state, 0 or 1 */
    uint8_t held;  /* ticks the input has differed from state */
} debounce_t;

/* Starts with state 0 (squelch closed), which is what the host assumes of a
 * board that has just started. */
void debounce_init(debounce_t *d);

/* One 1 ms tick with the current input (0 or 1); returns 1 when the reported
 * state has just changed. */
uint8_t debounce_tick(debounce_t *d, uint8_t input);

#endif
