/* Every pin the board uses, in one place. Arduino Nano/Uno names in brackets. */
#ifndef VOKAR_BOARD_PINS_H
#define VOKAR_BOARD_PINS_H

#include <avr/io.h>

/* D2 and D3 (INT0, INT1) are left free: the simulator of the firmware tests
 * polls them every cycle while they read low, which slows the tests fiftyfold. */

/* Squelch (COS) input [D4]: from the level shifter; no internal pull-up, the
 * shifter's pull-down holds the line at its inactive level when the radio is
 * unplugged. */
#define COS_PORT PORTD
#define COS_DDR DDRD
#define COS_PIN PIND
#define COS_BIT PD4

/* PTT output [D5]: drives the optocoupler. An external pull resistor holds the
 * released level while the pin is high-impedance (reset, bootloader, blank chip). */
#define PTT_PORT PORTD
#define PTT_DDR DDRD
#define PTT_BIT PD5

/* Status LED [D13], the on-board LED of a Nano or Uno. */
#define LED_PORT PORTB
#define LED_DDR DDRB
#define LED_BIT PB5

#endif
