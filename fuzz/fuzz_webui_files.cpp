// What the web UI drops into the exchange directory: the login trigger and
// command files, taken by the daemon's polls with the long-lived objects
// present (control connection logged in on a loopback server that records
// its lines, an engine on fake devices, the board on a pseudo-terminal).
#include "app/dispatch.h"
#include "app/ptt.h"
#include "audio/engine.h"
#include "config/config.h"
#include "config/paths.h"
#include "control/tcpclient.h"
#include "exchange/logintrigger.h"
#include "fuzz/fuzzsupport.h"
#include "radio/arduinocontroller.h"
#include "state/gateway.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/fakes/testroot.h"
#include "tests/support/peers/boardpeer.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

constexpr int kMaxFiles = 4;
constexpr int kKeptBytes = 64 * 1024;

const QByteArray baseConfig = R"({"callsign": "YB1GW", "password": "pw", "gateway_name": "GW",
    "hwid": "0123456789abcdef0123456789abcdef", "server_address": "127.0.0.1", "server_port": 1})";

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(bytes);
}

struct Harness
{
    QTemporaryDir root;
    QTcpServer server;
    QTcpSocket *serverSide = nullptr;
    QByteArray received; // the latest lines the daemon sent, bounded
    TcpClient client;
    FakeBackend backend;
    AudioEngine engine{backend};
    BoardPeer board;
    ArduinoController controller;

    Harness()
        : root((QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath()) +
               QStringLiteral("/vokar-fuzz-webui-XXXXXX"))
    {
        if (!root.isValid() || !server.listen(QHostAddress::LocalHost))
            std::abort();
        setTestRoot(root.path());
        QDir().mkpath(exchangeDir());
        QDir().mkpath(configDir());

        client.connectToServer(QStringLiteral("127.0.0.1"), server.serverPort());
        if (!pumpUntil([&] { return client.isConnected() && server.hasPendingConnections(); }, 2000))
            std::abort();
        serverSide = server.nextPendingConnection();
        client.processLine(QStringLiteral("LOGIN_OK|token||true|42"));

        if (!board.open())
            std::abort();
        BoardIntervals quiet;
        quiet.resetPreventionMs = quiet.configDelayMs = quiet.healthIntervalMs = 3600 * 1000;
        controller.setIntervals(quiet);
        if (!controller.open(board.slavePath(), 9600, true, false))
            std::abort();

        tcpClient = &client;
        audioEngine = &engine;
        arduino = &controller;
    }

    void drain()
    {
        received.append(serverSide->readAll());
        if (received.size() > kKeptBytes)
            received.remove(0, received.size() - kKeptBytes);
        board.clearLines();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness h;
    FuzzInput in(data, size);
    const uint8_t mode = in.byte();

    writeFile(configFileName(), baseConfig);
    reloadConfig();
    resetGatewayState();
    resetPtt();
    gw.serverConnected = h.client.isConnected();
    gw.currentRoom = (mode & 2) ? QStringLiteral("Lobby") : QString();
    gw.transmitting = mode & 4;

    if (mode & 1) {
        writeFile(loginTriggerPath(), in.rest());
        pollLoginTrigger();
    } else {
        for (int i = 0; i < kMaxFiles && !in.atEnd(); ++i)
            writeFile(exchangeFilePath(QStringLiteral("vokar-cmd-%1.json").arg(i)), in.chunk());
        pollCommandFiles();
    }
    // Every file the daemon took is gone, whatever it held.
    if (!QDir(exchangeDir())
             .entryList({QStringLiteral("vokar-cmd-*"), QStringLiteral("login-cred.json")}, QDir::Files)
             .isEmpty())
        std::abort();

    QCoreApplication::processEvents();
    h.drain();
    if (!h.client.isConnected())
        std::abort(); // nothing the web UI sends may end the control connection
    return 0;
}
