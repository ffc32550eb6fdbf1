#pragma once

// The interface board's firmware running in the AVR simulator (simavr): its
// UART, the squelch input and the PTT and LED outputs, with simulated time.
//
// Two ways to drive it. A test steps it itself with runMs() and talks to the
// UART with send() and lines(). Or the board joins a pseudo-terminal and runs
// on a thread of its own, paced to real time (or as fast as it can, for long
// stretches of simulated time), so that the daemon opens it as its serial port.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct avr_t;
struct avr_irq_t;
struct elf_firmware_t;

class BoardSim
{
public:
    enum class Pin { Low, High, Floating };

    struct Line
    {
        std::string text; // without the line feed
        uint64_t atUs;    // simulated time of its line feed
    };

    explicit BoardSim(const std::string &elfPath);
    ~BoardSim();
    BoardSim(const BoardSim &) = delete;
    BoardSim &operator=(const BoardSim &) = delete;

    bool ok() const { return m_avr != nullptr; }
    const std::string &error() const { return m_error; }

    // Simulated time since the simulator started, in microseconds.
    uint64_t nowUs() const;
    // Runs the board for this much simulated time (not while the thread runs).
    void runMs(double ms);

    // Bytes for the board's UART receiver, delivered at the line speed.
    void send(const std::string &bytes);
    // Lines the board has sent; clearLines() forgets those seen so far.
    std::vector<Line> lines() const;
    bool hasLine(const std::string &text) const;
    int count(const std::string &text) const;
    void clearLines();

    // Level of the squelch input (the level shifter's output).
    void setSquelch(bool high);
    Pin ptt() const;
    Pin led() const;
    uint8_t eeprom(unsigned address) const;

    // A reset as by the reset button or a power cycle: EEPROM is kept.
    void reset();
    // The main loop stops in an endless loop while the interrupts run on.
    void hang();

    // Joins the UART to a new pseudo-terminal; returns its slave path, empty
    // on failure. With resetOnOpen, the board resets when someone opens the
    // slave, as an Arduino does when the port's DTR line rises.
    std::string openPty(bool resetOnOpen = true);
    bool ptyConnected() const;
    // Lines the board has received through the pty, in order.
    std::vector<std::string> hostLines() const;
    void clearHostLines();
    // Runs the board on its own thread, paced to real time unless fast.
    void start();
    void stop();
    void setFast(bool fast);
    // Waits (in real time, at most timeoutMs) until the simulated clock has
    // reached the given time.
    bool waitUntilUs(uint64_t us, int timeoutMs);

private:
    static void onUartByte(avr_irq_t *irq, uint32_t value, void *param);
    static void onXon(avr_irq_t *irq, uint32_t value, void *param);
    static void onXoff(avr_irq_t *irq, uint32_t value, void *param);
    void stepLocked(uint64_t untilCycle);
    void feedUartLocked();
    void pollPtyLocked();
    Pin pinLocked(char port, int bit) const;
    void threadMain();

    avr_t *m_avr = nullptr;
    std::unique_ptr<elf_firmware_t> m_firmware; // its symbols stay in the simulator's use
    std::string m_error;
    mutable std::mutex m_mutex;
    std::condition_variable m_clock;

    std::deque<uint8_t> m_input;
    bool m_xon = false;
    std::string m_partial;
    std::vector<Line> m_lines;
    bool m_squelch = false;

    std::string m_hostPartial;
    std::vector<std::string> m_hostLines;
    int m_master = -1;
    bool m_slaveOpen = false;
    bool m_resetOnOpen = true;

    std::thread m_thread;
    bool m_running = false;
    bool m_fast = false;
};
