/*
 * Runs a throwaway MQTT broker process for tests, and a client that records what it receives.
 * MqttBroker keeps its keys, password file, configuration and log in a temporary directory.
 * makeCertificates() has to come before the first start(), because the configuration is written
 * once and names the TLS listener only if the certificates exist by then. MqttSubscriber has no
 * thread of its own: messages are taken in while waitFor() turns the client's loop.
 */
#include "tests/e2e/broker.h"

#include "tests/support/peers/serverpeer.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <mosquitto.h>
#include <unistd.h>

namespace {

int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// True needs a start, an end within 30 s and exit code 0, so a program that is not installed gives
// false as well.
bool run(const QString &program, const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool connectable(int port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    return s.waitForConnected(200);
}

} // namespace

MqttBroker::MqttBroker()
{
    mosquitto_lib_init();
}

MqttBroker::~MqttBroker()
{
    stop();
}

bool MqttBroker::makeCertificates()
{
    const QString d = m_dir.path();
    m_tls = run("openssl",
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA",
                 "-keyout", "ca.key", "-out", "ca.pem"},
                d) &&
            run("openssl",
                {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
                 "-out", "server.csr"},
                d);
    // Clients reach the server by IP address, so the certificate carries it as a subjectAltName,
    // which openssl reads from this file when signing. Closing the file first puts the buffered
    // text on disk.
    QFile ext(m_dir.filePath("san.ext"));
    m_tls = m_tls && ext.open(QIODevice::WriteOnly) && ext.write("subjectAltName=IP:127.0.0.1\n") > 0;
    ext.close();
    m_tls = m_tls && run("openssl",
                         {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                          "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.pem"},
                         d);
    return m_tls;
}

bool MqttBroker::start()
{
    // Ports and configuration outlive stop(), so a restarted broker comes back at the same address
    // for clients that reconnect.
    if (!m_port) {
        m_port = freePort();
        m_tlsPort = freePort();
        if (!run("mosquitto_passwd", {"-c", "-b", "passwd", kUser, kPassword}, m_dir.path()))
            return false;
        QFile conf(m_dir.filePath("mosquitto.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        QString text = QStringLiteral("per_listener_settings false\nallow_anonymous false\n"
                                      "password_file %1\npersistence false\n"
                                      "listener %2 127.0.0.1\n")
                           .arg(m_dir.filePath("passwd"))
                           .arg(m_port);
        if (m_tls)
            text += QStringLiteral("listener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\n")
                        .arg(m_tlsPort)
                        .arg(caFile(), m_dir.filePath("server.pem"), m_dir.filePath("server.key"));
        // Started by root, the broker would drop to its own user, who cannot
        // read the test's private directory.
        if (::geteuid() == 0)
            text += QStringLiteral("user root\n");
        conf.write(text.toUtf8());
    }
    m_process.setStandardOutputFile(m_dir.filePath("broker.log"), QIODevice::Append);
    m_process.setStandardErrorFile(m_dir.filePath("broker.log"), QIODevice::Append);
    m_process.start("mosquitto", {"-c", m_dir.filePath("mosquitto.conf")});
    if (!m_process.waitForStarted(5000))
        return false;
    // A started process may not be listening yet, so the plain port is tried until it accepts a
    // connection.
    return ServerPeer::waitUntil([this] { return connectable(m_port); }, 5000);
}

void MqttBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Killed outright, the broker cannot take leave of its clients; with persistence off, its
    // retained messages are gone on the next start.
    m_process.kill();
    m_process.waitForFinished(5000);
}

MqttSubscriber::MqttSubscriber()
{
    mosquitto_lib_init();
    // With no client id the library makes one up, which it permits only for a clean session
    // (true). `this` comes back as `self` in onMessage().
    m_mosq = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(m_mosq, &MqttSubscriber::onMessage);
}

MqttSubscriber::~MqttSubscriber()
{
    mosquitto_disconnect(m_mosq);
    mosquitto_destroy(m_mosq);
}

bool MqttSubscriber::connectTo(int port, const QString &filter, const QString &caFile)
{
    mosquitto_username_pw_set(m_mosq, MqttBroker::kUser, MqttBroker::kPassword);
    if (!caFile.isEmpty() &&
        mosquitto_tls_set(m_mosq, caFile.toUtf8().constData(), nullptr, nullptr, nullptr, nullptr) != 0)
        return false;
    if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        return false;
    // True means that the requests were handed over, not that the broker granted them: its answers
    // are read later, by the loop in waitFor().
    return mosquitto_subscribe(m_mosq, nullptr, filter.toUtf8().constData(), 1) == MOSQ_ERR_SUCCESS;
}

bool MqttSubscriber::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    return ServerPeer::waitUntil(
        [&] {
            // onMessage() runs inside this call, on the caller's thread, so `messages` needs no
            // lock and the condition sees what has just arrived.
            mosquitto_loop(m_mosq, 0, 10);
            return condition();
        },
        timeoutMs);
}

bool MqttSubscriber::waitForPayload(const QString &topic, const QByteArray &payload, int timeoutMs)
{
    return waitFor([&] { return payloadsOf(topic).contains(payload); }, timeoutMs);
}

QVector<QByteArray> MqttSubscriber::payloadsOf(const QString &topic) const
{
    QVector<QByteArray> out;
    for (const ReceivedMessage &m : messages)
        if (m.topic == topic)
            out.append(m.payload);
    return out;
}

void MqttSubscriber::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    // The library frees the message after the callback, so topic and payload are copied. The
    // explicit length keeps zero bytes within a payload.
    static_cast<MqttSubscriber *>(self)->messages.append(
        {QString::fromUtf8(message->topic),
         QByteArray(static_cast<const char *>(message->payload), message->payloadlen), message->retain});
}
