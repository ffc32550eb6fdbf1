#pragma once

// Shared pieces of the tests of the exchange directory and of the web UI's
// commands: a private root, the control connection logged in against a
// silent server peer and an audio engine on fake devices.

#include "audio/engine.h"
#include "config/config.h"
#include "control/tcpclient.h"
#include "state/gateway.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/fakes/logcapture.h"
#include "tests/support/fakes/rawcontrolline.h"
#include "tests/support/fakes/testroot.h"
#include "tests/support/peers/serverpeer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>

#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The bridge's own log lines, without the connection's chatter.
inline QStringList bridgeLog(const LogCapture &log)
{
    QStringList out;
    for (const QString &line : log.lines())
        if (!line.mid(2).startsWith(QLatin1String("[TCP]")))
            out.append(line);
    return out;
}

// A fresh root with config/ and tmp/, and the configuration read from `cfg`.
inline bool makeRoot(QTemporaryDir &root, const QJsonObject &cfg = QJsonObject())
{
    if (!root.isValid())
        return false;
    setTestRoot(root.path());
    QDir().mkpath(root.path() + "/tmp");
    QDir().mkpath(root.path() + "/config");
    QFile file(root.path() + "/config/config.json");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QJsonDocument(cfg).toJson());
    file.close();
    reloadConfig();
    return true;
}

inline QJsonObject savedConfig(const QTemporaryDir &root)
{
    QFile file(root.path() + "/config/config.json");
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The control connection on a loopback server that only records lines.
struct ServerSide
{
    ServerPeer peer;
    std::unique_ptr<TcpClient> client;

    bool connect()
    {
        peer.setSilent(true);
        if (!peer.listen())
            return false;
        client = std::make_unique<TcpClient>();
        tcpClient = client.get();
        client->connectToServer(QStringLiteral("127.0.0.1"), peer.port());
        return ServerPeer::waitUntil([&] { return client->isConnected() && peer.connectionCount() == 1; },
                                     5000);
    }
    // What the server's login answer sets on the connection.
    void login(bool admin, int userId)
    {
        client->processLine(
            QStringLiteral("LOGIN_OK|token||%1|%2").arg(admin ? "true" : "false").arg(userId));
        gw.serverConnected = true;
    }
    // The lines the action sent (pings left out); a marker line sent after it
    // shows that nothing else is still on its way.
    QStringList linesSentBy(const std::function<void()> &action)
    {
        const int before = peer.lines().size();
        action();
        RawControlLine::send(*client, QStringLiteral("MARK"));
        if (!ServerPeer::waitUntil([&] { return peer.lines().mid(before).contains(QStringLiteral("MARK")); },
                                   5000))
            return {QStringLiteral("<no marker>")};
        QStringList sent = peer.lines().mid(before);
        sent.removeAll(QStringLiteral("PING"));
        sent.removeAll(QStringLiteral("MARK"));
        return sent;
    }
    ~ServerSide()
    {
        if (tcpClient == client.get())
            tcpClient = nullptr;
    }
};

// An engine on fake devices; nothing is opened.
struct EngineSide
{
    FakeBackend backend;
    AudioEngine engine{backend};

    EngineSide() { audioEngine = &engine; }
    ~EngineSide()
    {
        if (audioEngine == &engine)
            audioEngine = nullptr;
    }
};

// A Unix socket bound at the path; open() on it fails rather than blocking.
inline bool bindSocketAt(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    if (native.size() >= int(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::copy(native.begin(), native.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Root passes every permission check; while this lives, files are accessed
// as "nobody", so that modes take effect in a run as root as well.
class AsNobody
{
public:
    AsNobody() : m_active(::geteuid() == 0)
    {
        if (m_active) {
            ::setfsgid(65534);
            ::setfsuid(65534);
        }
    }
    ~AsNobody()
    {
        if (m_active) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }

private:
    bool m_active;
};
