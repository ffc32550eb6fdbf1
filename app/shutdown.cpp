#include "app/shutdown.h"

#include "app/history.h"
#include "app/overtracker.h"
#include "app/ptt.h"
#include "app/routing.h"
#include "control/tcpclient.h"
#include "radio/arduinocontroller.h"
#include "state/gateway.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalFds[2] = {-1, -1};
// Lives as long as the process; held here so that it stays reachable.
QSocketNotifier *signalNotifier = nullptr;

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] ssize_t n = ::write(signalFds[0], &byte, 1);
}

constexpr int kFlushMs = 1000;

void releasePtt()
{
    pttStop();
    if (arduino && arduino->isPortOpen())
        arduino->flush(kFlushMs);
}

// The loop runs on while the connection closes; the owner keys nothing any
// more (the release went out at the signal), and the last line has to reach
// the board before the exit.
void finish()
{
    if (arduino && arduino->isPortOpen())
        arduino->flush(kFlushMs);
    stopHistory();
    QCoreApplication::exit(0);
}

// The orderly end, for a signal and a restart alike.
void endAppliance()
{
    overTracker().endAll(EndReason::Shutdown);
    // Never leave the transmitter keyed behind a stopped service.
    releasePtt();
    if (!tcpClient || !gw.serverConnected) {
        finish();
        return;
    }
    if (gw.transmitting && !gw.currentRoom.isEmpty())
        tcpClient->stopTransmit(gw.currentRoom);
    setTransmitting(false, "stop");
    // The graceful close flushes "TX_STOP" and "QUIT" before the socket
    // reports disconnected; exit then, or after a second at the latest.
    QObject::connect(tcpClient, &TcpClient::disconnected, finish);
    QTimer::singleShot(kFlushMs, finish);
    tcpClient->disconnectFromServer();
}

} // namespace

void stopAppliance()
{
    qInfo() << "[Appliance] Signal diterima — menghentikan appliance";
    endAppliance();
}

void restartAppliance()
{
    qInfo() << "[Appliance] Restart requested from the web UI — ending cleanly, the service manager starts "
               "it again";
    endAppliance();
}

void installTerminationHandler()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalFds) != 0) {
        qWarning() << "[Appliance] Cannot install signal handler";
        return;
    }
    signalNotifier = new QSocketNotifier(signalFds[1], QSocketNotifier::Read);
    QObject::connect(signalNotifier, &QSocketNotifier::activated, [] {
        char buf[16];
        [[maybe_unused]] ssize_t n = ::read(signalFds[1], buf, sizeof buf);
        signalNotifier->setEnabled(false);
        stopAppliance();
    });

    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
