#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include "config/backoff.h"

#include <functional>

class QTimer;
class QUdpSocket;
enum class UdpReply;

// Timings of the voice link. The defaults are the production values; tests
// shorten or drive them.
struct UdpIntervals
{
    int handshakeStepMs = 3000;      // per handshake step (PONG, then confirmation)
    int healthCheckMs = 30000;       // period of the health check
    qint64 keepaliveAfterMs = 20000; // silence after which the check sends KEEPALIVE
    qint64 silenceLimitMs = 90000;   // silence after which the link is rebuilt
    int rebuildDelayMs = 200;        // delay between a failed check and the rebuild
    int retryInitialMs = 5000;       // first retry after a failed handshake or rebuild
    int retryMaxMs = 60000;          // the retry delay doubles up to this
};

// The UDP voice link to the central server: handshake, keep-alive, health
// check and one datagram per audio frame in both directions.
class UdpAudio : public QObject
{
    Q_OBJECT

public:
    // Milliseconds since the Unix epoch.
    using Clock = std::function<qint64()>;

    explicit UdpAudio(QObject *parent = nullptr);
    UdpAudio(const UdpIntervals &intervals, Clock now, QObject *parent = nullptr);
    ~UdpAudio() override;

    void setUserId(qint32 id);
    bool isReady() const { return m_ready; }

    // Resolves the host (blocking for a name), binds a fresh socket and starts
    // the handshake. Returns false, after emitting udpFailed(), on any failure.
    // With a token, a link that fails or cannot be rebuilt is tried again with
    // a growing delay until it is ready; a later call starts afresh and makes
    // any retry or rebuild still pending for the earlier one void.
    bool enableUdp(const QString &host, quint16 port, const QString &token);
    // The login has ended: no further retries.
    void stopRetrying();
    bool retryPending() const;

    // One payload (sealed or plain frame) as one datagram, own id in front.
    void sendAudio(const QByteArray &payload);
    void sendKeepalive();
    // Also ends the retries.
    void close();

    // The periodic check of the health timer; callable directly.
    void checkHealth();

    // Read-only views for tests and diagnostics.
    int handshakeStep() const { return m_handshakeStep; }
    qint64 lastReceivedAt() const { return m_lastReceivedAt; }
    QHostAddress serverAddress() const { return m_serverAddress; }
    quint16 serverPort() const { return m_serverPort; }
    quint16 localPort() const;

signals:
    void audioReceived(QByteArray data);
    void audioReceivedFrom(uint userId, QByteArray data);
    void udpReady();
    void udpFailed();

private slots:
    void onReadyRead();
    void onHandshakeTimeout();

private:
    bool startLink(const QString &host, quint16 port, const QString &token);
    void fail();
    void retry();
    void startHandshake();
    void handleReply(UdpReply reply);
    void markReady();
    void reinitialise(qint64 silent);
    void sendToServer(const QByteArray &datagram);

    UdpIntervals m_intervals;
    Clock m_now;

    QUdpSocket *m_socket = nullptr;
    QHostAddress m_serverAddress;
    quint16 m_serverPort = 8082;
    qint32 m_userId = 0;
    bool m_ready = false;
    QTimer *m_handshakeTimer = nullptr;
    int m_handshakeStep = 0;
    QTimer *m_healthTimer = nullptr;
    qint64 m_lastReceivedAt = 0;
    QString m_token;

    // Retries of the latest enableUdp; the host becomes the literal address
    // once resolved, so that retries need no name lookup.
    QTimer *m_retryTimer = nullptr;
    Backoff m_backoff;
    bool m_retrying = false;
    QString m_retryHost;
    quint16 m_retryPort = 0;
    QString m_retryToken;
    quint64 m_generation = 0; // counts enableUdp calls; a pending rebuild of an older one does nothing
};
