// vokar-board-sim: the interface board's firmware in the AVR simulator on a
// pseudo-terminal, paced to real time. Prints the slave path as its first
// line on stdout (give it to the daemon as serial_port); the board resets when
// the port is opened, as a Nano does. Commands on stdin, one a line:
//   cos 1 | cos 0   squelch input high or low
//   reset           reset the board
//   hang            hang the firmware's main loop (the AVR watchdog resets it)
//   fast 1 | fast 0 run simulated time as fast as possible, or in real time
//   quit
// Reports on stdout: lines the board sends ("board> "), lines it receives
// ("host> "), and every change of the PTT pin ("ptt high|low|floating").

#include "tests/support/sim/boardsim.h"

#include <cstdio>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

const char *name(BoardSim::Pin p)
{
    return p == BoardSim::Pin::Low ? "low" : p == BoardSim::Pin::High ? "high" : "floating";
}

} // namespace

int main(int argc, char *argv[])
{
    BoardSim sim(argc > 1 ? argv[1] : VOKAR_FIRMWARE_ELF);
    if (!sim.ok()) {
        std::fprintf(stderr, "vokar-board-sim: %s\n", sim.error().c_str());
        return 1;
    }
    const std::string pty = sim.openPty();
    if (pty.empty()) {
        std::fprintf(stderr, "vokar-board-sim: no pseudo-terminal\n");
        return 1;
    }
    std::printf("%s\n", pty.c_str());
    std::fflush(stdout);
    sim.start();

    size_t boardSeen = 0, hostSeen = 0;
    BoardSim::Pin ptt = sim.ptt();
    std::string input;
    for (;;) {
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        if (::poll(&pfd, 1, 50) > 0) {
            char buf[256];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0)
                break;
            input.append(buf, size_t(n));
        }
        size_t lf;
        while ((lf = input.find('\n')) != std::string::npos) {
            const std::string cmd = input.substr(0, lf);
            input.erase(0, lf + 1);
            if (cmd == "cos 1" || cmd == "cos 0")
                sim.setSquelch(cmd == "cos 1");
            else if (cmd == "reset")
                sim.reset();
            else if (cmd == "hang")
                sim.hang();
            else if (cmd == "fast 1" || cmd == "fast 0")
                sim.setFast(cmd == "fast 1");
            else if (cmd == "quit")
                return 0;
            else if (!cmd.empty())
                std::fprintf(stderr, "vokar-board-sim: unknown command: %s\n", cmd.c_str());
        }
        const auto lines = sim.lines();
        for (; boardSeen < lines.size(); ++boardSeen)
            std::printf("board> %s\n", lines[boardSeen].text.c_str());
        const auto host = sim.hostLines();
        for (; hostSeen < host.size(); ++hostSeen)
            std::printf("host> %s\n", host[hostSeen].c_str());
        if (sim.ptt() != ptt) {
            ptt = sim.ptt();
            std::printf("ptt %s\n", name(ptt));
        }
        std::fflush(stdout);
    }
    return 0;
}
