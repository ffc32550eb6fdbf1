#pragma once

// A real mosquitto broker on 127.0.0.1 for the tests, with a password file
// and optionally a TLS listener whose CA the test makes with openssl, and a
// subscriber built straight on libmosquitto that records what arrives.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

struct mosquitto;

class MqttBroker
{
public:
    static constexpr const char *kUser = "gateway";
    static constexpr const char *kPassword = "br0ker-pw";

    MqttBroker();
    ~MqttBroker();
    bool usable() const { return m_dir.isValid(); }
    // A CA, and a server certificate for 127.0.0.1 signed by it.
    bool makeCertificates();
    // Plain listener on port(); with certificates, a TLS listener on tlsPort().
    bool start();
    void stop();
    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; }
    QString caFile() const { return m_dir.filePath("ca.pem"); }
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    int m_tlsPort = 0;
    bool m_tls = false;
};

struct ReceivedMessage
{
    QString topic;
    QByteArray payload;
    bool retained = false;
};

class MqttSubscriber
{
public:
    MqttSubscriber();
    ~MqttSubscriber();
    // Subscribes to `filter` once connected.
    bool connectTo(int port, const QString &filter, const QString &caFile = QString());
    // Runs the client's loop until `condition` holds or the time is up.
    bool waitFor(const std::function<bool()> &condition, int timeoutMs);
    bool waitForPayload(const QString &topic, const QByteArray &payload, int timeoutMs);
    QVector<ReceivedMessage> messages;
    QVector<QByteArray> payloadsOf(const QString &topic) const;

private:
    static void onMessage(mosquitto *, void *self, const struct mosquitto_message *message);
    mosquitto *m_mosq = nullptr;
};
