/*
 * Runs an ATmega328P firmware in simavr and links its UART to a queue, to recorded lines and, if
 * asked, to a pseudo-terminal. Input from send() or the terminal waits in m_input until the
 * simulated receiver accepts it; output comes back byte by byte through a callback and is cut into
 * lines. Time advances either in runMs() or in one-millisecond slices on the thread, where the
 * terminal is polled too. One mutex guards the simulator and the queues; methods ending in Locked,
 * and the UART callbacks, expect it to be held already.
 */
#include "tests/support/sim/boardsim.h"
#include "tests/support/peers/rawpty.h"

extern "C" {
#include <avr_eeprom.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
}

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Every time conversion here divides by this: 16 cycles make a microsecond, 16000 a millisecond.
constexpr uint32_t kFrequency = 16000000;
constexpr char kSquelchPort = 'D';
constexpr int kSquelchBit = 4;
constexpr char kPttPort = 'D';
constexpr int kPttBit = 5;
constexpr char kLedPort = 'B';
constexpr int kLedBit = 5;
// A flash word outside the firmware, where hang() plants its endless loop.
constexpr uint32_t kHangAddress = 0x7000;

// Simulated time passes as fast as the simulator can run it; pacing to real
// time is the thread's business.
void noSleep(avr_t *, avr_cycle_count_t) {}

// simavr's own messages would fill the test's output.
void quietLogger(avr_t *, const int level, const char *format, va_list args)
{
    // A lower level is more severe in simavr, so errors pass and warnings or traces do not.
    if (level <= LOG_ERROR)
        vfprintf(stderr, format, args);
}

} // namespace

// m_avr is assigned only when setup is nearly done, so a failure on the way leaves it null, ok()
// false and the reason in m_error.
BoardSim::BoardSim(const std::string &elfPath)
{
    m_firmware = std::make_unique<elf_firmware_t>();
    elf_firmware_t &fw = *m_firmware;
    // The struct comes from C and holds raw pointers; zeroed, the destructor can free them even if
    // the file could not be read.
    std::memset(&fw, 0, sizeof fw);
    avr_global_logger_set(quietLogger);
    if (elf_read_firmware(elfPath.c_str(), &fw) != 0) {
        m_error = "cannot read " + elfPath;
        return;
    }
    avr_t *avr = avr_make_mcu_by_name("atmega328p");
    if (!avr) {
        m_error = "simavr lacks the atmega328p";
        return;
    }
    avr_init(avr);
    avr->frequency = kFrequency;
    avr->sleep = noSleep;
    avr->log = LOG_ERROR;
    avr_load_firmware(avr, &fw);
    // Set again because loading may replace it with a clock named in the firmware; the conversions
    // rely on kFrequency.
    avr->frequency = kFrequency;

    uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    // With this flag on, simavr would also echo the UART's output itself.
    flags &= ~AVR_UART_FLAG_STDIO;
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), onUartByte,
                            this);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON), onXon, this);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF), onXoff, this);
    m_avr = avr;
    // Starts the pin low, in step with m_squelch.
    avr_raise_irq(avr_io_getirq(m_avr, AVR_IOCTL_IOPORT_GETIRQ(kSquelchPort), kSquelchBit), 0);
}

// The thread uses both the core and the master descriptor, so it is joined before either goes. The
// unique_ptr frees only the firmware struct; its buffers were allocated in C and need free().
BoardSim::~BoardSim()
{
    stop();
    if (m_master >= 0)
        ::close(m_master);
    if (m_avr) {
        avr_terminate(m_avr);
        free(m_avr); // avr_terminate frees what the core holds, not the core
    }
    if (m_firmware) {
        free(m_firmware->flash);
        free(m_firmware->eeprom);
        free(m_firmware->fuse);
        free(m_firmware->lockbits);
        for (uint32_t i = 0; i < m_firmware->symbolcount; ++i)
            free(m_firmware->symbol[i]);
        free(m_firmware->symbol);
    }
}

uint64_t BoardSim::nowUs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_avr ? m_avr->cycle / (kFrequency / 1000000) : 0;
}

void BoardSim::runMs(double ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Fractions work: 1.5 ms is 24000 cycles.
    if (m_avr)
        stepLocked(m_avr->cycle + avr_cycle_count_t(ms * (kFrequency / 1000)));
}

// Tops up the receiver before each avr_run(), so a byte goes in as soon as there is room. The last
// run may end a little past untilCycle.
void BoardSim::stepLocked(uint64_t untilCycle)
{
    while (m_avr->cycle < untilCycle) {
        feedUartLocked();
        const int state = avr_run(m_avr);
        if (state == cpu_Done || state == cpu_Crashed) {
            // A halted core sits still; its clock goes on.
            m_avr->cycle = untilCycle;
            break;
        }
    }
}

void BoardSim::feedUartLocked()
{
    // Raising the input interrupt calls hooks at once, so onXoff can clear m_xon inside this loop
    // when the receiver is full; the rest of the queue then waits for onXon.
    while (m_xon && !m_input.empty()) {
        const uint8_t b = m_input.front();
        m_input.pop_front();
        avr_raise_irq(avr_io_getirq(m_avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT), b);
    }
}

// Runs inside avr_run(), with the mutex already held by the stepping method; locking here would
// deadlock.
void BoardSim::onUartByte(avr_irq_t *, uint32_t value, void *param)
{
    auto *self = static_cast<BoardSim *>(param);
    const char c = char(value & 0xff);
    if (self->m_master >= 0 && self->m_slaveOpen) {
        // Nobody reading the port: the byte is lost, as on a USB serial adapter.
        if (::write(self->m_master, &c, 1) < 0 && errno != EAGAIN)
            self->m_slaveOpen = false;
    }
    // The line is stamped with the cycle of its line feed: cycle 32000 gives 2000 µs. Text without
    // a line feed stays in m_partial and does not show in lines().
    if (c == '\n') {
        self->m_lines.push_back({self->m_partial, self->m_avr->cycle / (kFrequency / 1000000)});
        self->m_partial.clear();
    } else {
        self->m_partial += c;
    }
}

void BoardSim::onXon(avr_irq_t *, uint32_t, void *param)
{
    static_cast<BoardSim *>(param)->m_xon = true;
}

void BoardSim::onXoff(avr_irq_t *, uint32_t, void *param)
{
    static_cast<BoardSim *>(param)->m_xon = false;
}

void BoardSim::send(const std::string &bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input.insert(m_input.end(), bytes.begin(), bytes.end());
}

std::vector<BoardSim::Line> BoardSim::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool BoardSim::hasLine(const std::string &text) const
{
    return count(text) > 0;
}

int BoardSim::count(const std::string &text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const Line &l : m_lines)
        n += l.text == text;
    return n;
}

void BoardSim::clearLines()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

void BoardSim::setSquelch(bool high)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Remembered because a reset loses the pin level, and reset() and pollPtyLocked() put it back
    // from here.
    m_squelch = high;
    avr_raise_irq(avr_io_getirq(m_avr, AVR_IOCTL_IOPORT_GETIRQ(kSquelchPort), kSquelchBit), high ? 1 : 0);
}

BoardSim::Pin BoardSim::pinLocked(char port, int bit) const
{
    avr_ioport_state_t st;
    if (avr_ioctl(m_avr, AVR_IOCTL_IOPORT_GETSTATE(port), &st) != 0)
        return Pin::Floating;
    // A clear direction bit means an input, which the board does not drive, whatever the port bit
    // says. For bit 5 the mask is 0x20: direction 0x20 with port 0x00 reads Low.
    if (!(st.ddr & (1u << bit)))
        return Pin::Floating;
    return (st.port & (1u << bit)) ? Pin::High : Pin::Low;
}

BoardSim::Pin BoardSim::ptt() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return pinLocked(kPttPort, kPttBit);
}

BoardSim::Pin BoardSim::led() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return pinLocked(kLedPort, kLedBit);
}

uint8_t BoardSim::eeprom(unsigned address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The value of an erased cell, returned if simavr leaves the buffer untouched.
    uint8_t v = 0xff;
    avr_eeprom_desc_t d{&v, uint16_t(address), 1};
    avr_ioctl(m_avr, AVR_IOCTL_EEPROM_GET, &d);
    return d.ee ? d.ee[0] : v;
}

void BoardSim::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    avr_reset(m_avr);
    // The reset returns the port pins to inputs; the outside world still drives the squelch.
    avr_raise_irq(avr_io_getirq(m_avr, AVR_IOCTL_IOPORT_GETIRQ(kSquelchPort), kSquelchBit),
                  m_squelch ? 1 : 0);
}

void BoardSim::hang()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // rjmp . (0xcfff), little-endian.
    m_avr->flash[kHangAddress] = 0xff;
    m_avr->flash[kHangAddress + 1] = 0xcf;
    // simavr counts pc in bytes, so the flash index serves as it is. Only pc changes, so enabled
    // interrupts still fire.
    m_avr->pc = kHangAddress;
}

std::string BoardSim::openPty(bool resetOnOpen)
{
    // Raw slave: what the board writes reaches the daemon unchanged, and
    // nothing is echoed back to the board.
    std::string name;
    const int master = openRawPty(name);
    if (master < 0)
        return {};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_master = master;
    m_resetOnOpen = resetOnOpen;
    // Lets the first opening seen by pollPtyLocked() count as new and trigger the reset.
    m_slaveOpen = false;
    return name;
}

bool BoardSim::ptyConnected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slaveOpen;
}

// Works out from the master alone whether someone holds the slave, then takes in what was written.
// Called once per slice by the thread, so without start() no opening is noticed and no input read.
void BoardSim::pollPtyLocked()
{
    if (m_master < 0)
        return;
    pollfd pfd{m_master, POLLIN, 0};
    if (::poll(&pfd, 1, 0) < 0)
        return;
    // On Linux the master reports a hangup while no one has the slave open. openRawPty() has
    // opened and closed it once, so this holds from the start.
    if (pfd.revents & POLLHUP) {
        // Nobody holds the slave (the daemon has gone).
        m_slaveOpen = false;
        return;
    }
    if (!m_slaveOpen) {
        m_slaveOpen = true;
        if (m_resetOnOpen) {
            // The reset comes before the read below, so bytes sent right after opening reach the
            // restarted board.
            avr_reset(m_avr);
            avr_raise_irq(avr_io_getirq(m_avr, AVR_IOCTL_IOPORT_GETIRQ(kSquelchPort), kSquelchBit),
                          m_squelch ? 1 : 0);
        }
    }
    if (!(pfd.revents & POLLIN))
        return;
    uint8_t buf[256];
    // At most 256 bytes a slice; more stays in the terminal for the next. Each byte goes both to
    // the UART queue and to the host line record.
    const ssize_t n = ::read(m_master, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
        m_input.push_back(buf[i]);
        if (buf[i] == '\n') {
            m_hostLines.push_back(m_hostPartial);
            m_hostPartial.clear();
        } else {
            m_hostPartial += char(buf[i]);
        }
    }
}

std::vector<std::string> BoardSim::hostLines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hostLines;
}

void BoardSim::clearHostLines()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hostLines.clear();
}

void BoardSim::start()
{
    if (m_thread.joinable() || !m_avr)
        return;
    m_running = true;
    m_thread = std::thread(&BoardSim::threadMain, this);
}

// The flag is set under the lock, but the join must happen outside it: the thread needs the mutex
// to see the flag.
void BoardSim::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    if (m_thread.joinable())
        m_thread.join();
}

void BoardSim::setFast(bool fast)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fast = fast;
}

bool BoardSim::waitUntilUs(uint64_t us, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiting releases the mutex, so the thread can go on stepping and notify after each slice.
    // False means the timeout passed first.
    return m_clock.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_avr->cycle / (kFrequency / 1000000) >= us; });
}

void BoardSim::threadMain()
{
    using Clock = std::chrono::steady_clock;
    // Short slices keep the lock brief, so other callers get their turn between them.
    constexpr avr_cycle_count_t kSlice = kFrequency / 1000; // 1 ms
    Clock::time_point base = Clock::now();
    avr_cycle_count_t baseCycle = 0;
    avr_cycle_count_t ranCycles = 0;
    // Makes the first paced slice take its starting point below.
    bool wasFast = true;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_running)
                return;
            // On leaving fast mode real time and cycle count are paired afresh; otherwise an hour
            // simulated in seconds would be followed by nearly an hour of sleep.
            if (wasFast && !m_fast) {
                base = Clock::now();
                baseCycle = m_avr->cycle;
            }
            wasFast = m_fast;
            pollPtyLocked();
            stepLocked(m_avr->cycle + kSlice);
            ranCycles = m_avr->cycle - baseCycle;
        }
        m_clock.notify_all();
        // The deadline counts from base, not from the last slice, so delays do not add up: 160000
        // cycles after the base means 10 ms after it. The sleep is outside the lock.
        if (!wasFast)
            std::this_thread::sleep_until(base +
                                          std::chrono::microseconds(ranCycles / (kFrequency / 1000000)));
    }
}
