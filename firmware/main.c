/* Interface board firmware: reports the radio's squelch and keys its PTT for
 * the gateway daemon over a serial line, and releases PTT on its own when the
 * host goes silent or a key-down lasts too long. ATmega328P at 16 MHz. */
#include "debounce.h"
#include "lineparser.h"
#include "pins.h"
#include "pttguard.h"
#include "timing.h"

#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>
#include <util/atomic.h>

/* EEPROM: the two polarities, valid only behind the marker. */
#define EE_MARKER ((uint8_t *)0)
#define EE_COS_HIGH ((uint8_t *)1)
#define EE_PTT_INVERT ((uint8_t *)2)
#define EE_MARKER_VALUE 0x56

/* Defaults of an unconfigured board, the same as the host's. */
#define DEFAULT_COS_HIGH 1
#define DEFAULT_PTT_INVERT 0

#define RX_SIZE 64 /* powers of two */
#define TX_SIZE 64

static volatile uint8_t rxBuf[RX_SIZE];
static volatile uint8_t rxHead, rxTail;
static volatile uint8_t txBuf[TX_SIZE];
static volatile uint8_t txHead, txTail;
static volatile uint8_t pendingTicks;

static uint8_t cosHigh;
static uint8_t pttInvert;
static line_parser_t parser;
static debounce_t cos;
static ptt_guard_t guard;
static uint16_t ledPhase;

static uint8_t stored(uint8_t *addr, uint8_t fallback)
{
    if (eeprom_read_byte(EE_MARKER) != EE_MARKER_VALUE)
        return fallback;
    const uint8_t v = eeprom_read_byte(addr);
    return v <= 1 ? v : fallback;
}

static void store(void)
{
    eeprom_update_byte(EE_COS_HIGH, cosHigh);
    eeprom_update_byte(EE_PTT_INVERT, pttInvert);
    eeprom_update_byte(EE_MARKER, EE_MARKER_VALUE);
}

/* Output level first, then direction: the pin never shows the keyed level on
 * its way from high impedance to driven. */
static void drivePtt(uint8_t keyed, uint8_t invert)
{
    if (keyed ^ invert)
        PTT_PORT |= _BV(PTT_BIT);
    else
        PTT_PORT &= ~_BV(PTT_BIT);
    PTT_DDR |= _BV(PTT_BIT);
}

/* Runs before the C runtime sets up its variables: a watchdog reset leaves the
 * watchdog running, and the transmitter must be released before anything else. */
void earlyInit(void) __attribute__((naked, used, section(".init3")));
void earlyInit(void)
{
    MCUSR = 0;
    wdt_disable();
    drivePtt(0, stored(EE_PTT_INVERT, DEFAULT_PTT_INVERT));
}

ISR(USART_RX_vect)
{
    const uint8_t c = UDR0;
    const uint8_t next = (rxHead + 1) & (RX_SIZE - 1);
    if (next != rxTail) { /* a full buffer drops the byte; the line then fails to match */
        rxBuf[rxHead] = c;
        rxHead = next;
    }
}

ISR(USART_UDRE_vect)
{
    if (txHead == txTail) {
        UCSR0B &= ~_BV(UDRIE0);
        return;
    }
    UDR0 = txBuf[txTail];
    txTail = (txTail + 1) & (TX_SIZE - 1);
}

ISR(TIMER0_COMPA_vect)
{
    if (pendingTicks < 255)
        ++pendingTicks;
}

static void sendLine(const char *text)
{
    for (const char *p = text;; ++p) {
        const uint8_t c = *p ? (uint8_t)*p : '\n';
        const uint8_t next = (txHead + 1) & (TX_SIZE - 1);
        while (next == txTail) /* drains within a few ms at any supported speed */
            ;
        txBuf[txHead] = c;
        txHead = next;
        UCSR0B |= _BV(UDRIE0);
        if (!*p)
            break;
    }
}

static void onCommand(command_t c)
{
    if (c == CMD_NONE)
        return;
    ptt_guard_host_line(&guard);
    switch (c) {
    case CMD_PING:
        sendLine("PONG");
        break;
    case CMD_PTT_ON:
    case CMD_PTT_OFF: {
        const uint8_t keyed = ptt_guard_request(&guard, c == CMD_PTT_ON);
        drivePtt(keyed, pttInvert);
        /* The acknowledgement says what the pin does: a refused key-down is PTT_OFF. */
        sendLine(keyed ? "PTT_ON" : "PTT_OFF");
        break;
    }
    case CMD_COS_HIGH_0:
    case CMD_COS_HIGH_1:
        cosHigh = c == CMD_COS_HIGH_1;
        store();
        break;
    case CMD_PTT_INVERT_0:
    case CMD_PTT_INVERT_1:
        pttInvert = c == CMD_PTT_INVERT_1;
        drivePtt(guard.keyed, pttInvert);
        store();
        break;
    default:
        break;
    }
}

static void tick(void)
{
    const uint8_t level = (COS_PIN & _BV(COS_BIT)) != 0;
    if (debounce_tick(&cos, level == cosHigh))
        sendLine(cos.state ? "COS:1" : "COS:0");

    if (ptt_guard_tick(&guard)) {
        drivePtt(0, pttInvert);
        sendLine("PTT_OFF");
    }

    /* Steady while keyed, otherwise a short blink every second. */
    if (++ledPhase >= 1000)
        ledPhase = 0;
    if (guard.keyed || ledPhase < 50)
        LED_PORT |= _BV(LED_BIT);
    else
        LED_PORT &= ~_BV(LED_BIT);
}

static void setup(void)
{
    cosHigh = stored(EE_COS_HIGH, DEFAULT_COS_HIGH);
    pttInvert = stored(EE_PTT_INVERT, DEFAULT_PTT_INVERT);
    line_parser_init(&parser);
    debounce_init(&cos);
    ptt_guard_init(&guard);

    COS_DDR &= ~_BV(COS_BIT);
    COS_PORT &= ~_BV(COS_BIT); /* no pull-up: the level shifter sets the idle level */
    LED_DDR |= _BV(LED_BIT);

    /* 8N1 at double speed, which keeps the error of 9600 Bd at 16 MHz at 0.2 %. */
    UCSR0A = _BV(U2X0);
    UBRR0 = (uint16_t)(F_CPU / (8ul * BOARD_BAUD) - 1);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);

    /* 1 ms tick: 16 MHz / 64 / 250. */
    TCCR0A = _BV(WGM01);
    OCR0A = 249;
    TIMSK0 = _BV(OCIE0A);
    TCCR0B = _BV(CS01) | _BV(CS00);

    set_sleep_mode(SLEEP_MODE_IDLE);
    wdt_enable(WDTO_250MS);
}

int main(void)
{
    setup();
    sei();
    /* The empty line first ends whatever a reset cut off in the middle, so
     * that the host reads the announcement as a line of its own. */
    sendLine("");
    sendLine("ARDUINO:READY");

    for (;;) {
        /* Only the main loop feeds the watchdog: a loop that hangs resets the board,
         * even while the interrupts run on. */
        wdt_reset();

        uint8_t c;
        for (;;) {
            ATOMIC_BLOCK(ATOMIC_RESTORESTATE)
            {
                c = rxHead != rxTail;
            }
            if (!c)
                break;
            c = rxBuf[rxTail];
            rxTail = (rxTail + 1) & (RX_SIZE - 1);
            onCommand(line_parser_feed(&parser, c));
        }

        uint8_t ticks;
        ATOMIC_BLOCK(ATOMIC_RESTORESTATE)
        {
            ticks = pendingTicks;
            pendingTicks = 0;
        }
        while (ticks--)
            tick();

        /* Sleep until the next interrupt, unless one came in meanwhile. */
        cli();
        if (!pendingTicks && rxHead == rxTail) {
            sleep_enable();
            sei();
            sleep_cpu();
            sleep_disable();
        }
        sei();
    }
}
