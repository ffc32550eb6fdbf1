/*
 * Keeps a UDP voice link to the server: handshake, audio both ways, keepalives and rebuilding.
 * enableUdp records the target and calls startLink, which resolves the host, replaces the socket
 * and sends PING; PONG is answered with the token, and a confirmation, or silence after the token,
 * makes the link ready. Then sendAudio sends, onReadyRead emits received frames and checkHealth
 * watches for silence. Failures past the empty-host check go through fail, which schedules a retry
 * if a token was given. A change of m_generation voids a rebuild that is still waiting.
 */
#include "transport/udpaudio.h"

#include "transport/datagram.h"

#include <QDateTime>
#include <QDebug>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>

#include <utility>

namespace {
constexpr int kSocketBufferSize = 65536;
constexpr int kSkipLogLimit = 5;

// Frames offered before the link is ready are only reported at the start of
// the process's life; later drops would flood the log.
int skipLogCount = 0;
} // namespace

UdpAudio::UdpAudio(QObject *parent)
    : UdpAudio(
          UdpIntervals(), [] { return QDateTime::currentMSecsSinceEpoch(); }, parent)
{
}

// The clock stamps received datagrams and measures silence against them, so its readings need only
// be comparable with each other. They should be above 0, because checkHealth takes 0 or less as
// nothing received yet.
UdpAudio::UdpAudio(const UdpIntervals &intervals, Clock now, QObject *parent)
    : QObject(parent), m_intervals(intervals), m_now(std::move(now)), m_socket(new QUdpSocket(this)),
      m_handshakeTimer(new QTimer(this)), m_healthTimer(new QTimer(this)), m_retryTimer(new QTimer(this)),
      m_backoff(intervals.retryInitialMs, intervals.retryMaxMs)
{
    connect(m_socket, &QUdpSocket::readyRead, this, &UdpAudio::onReadyRead);
    m_handshakeTimer->setSingleShot(true);
    connect(m_handshakeTimer, &QTimer::timeout, this, &UdpAudio::onHandshakeTimeout);
    connect(m_healthTimer, &QTimer::timeout, this, &UdpAudio::checkHealth);
    // Runs from construction on, with or without a link; checkHealth returns at once while the
    // link is not ready.
    m_healthTimer->start(m_intervals.healthCheckMs);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &UdpAudio::retry);
}

UdpAudio::~UdpAudio()
{
    close();
}

void UdpAudio::setUserId(qint32 id)
{
    // The id is read when a datagram is built, so a change shows in the next token or audio
    // datagram but does not register again by itself.
    m_userId = id;
}

quint16 UdpAudio::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

bool UdpAudio::enableUdp(const QString &host, quint16 port, const QString &token)
{
    // An empty host leaves the previous target and its retries as they were; startLink then only
    // reports the failure.
    if (!host.isEmpty()) {
        ++m_generation;
        m_retryTimer->stop();
        m_backoff.reset();
        // Without a token a failure is still signalled, but no retry follows.
        m_retrying = !token.isEmpty();
        m_retryHost = host;
        m_retryPort = port;
        m_retryToken = token;
    }
    return startLink(host, port, token);
}

void UdpAudio::stopRetrying()
{
    m_retrying = false;
    m_retryTimer->stop();
}

bool UdpAudio::retryPending() const
{
    return m_retryTimer->isActive();
}

void UdpAudio::retry()
{
    if (!m_retrying || m_ready)
        return;
    qDebug() << "[UDP] Retrying voice link...";
    // Calls startLink rather than enableUdp, so the back-off is not reset between attempts.
    startLink(m_retryHost, m_retryPort, m_retryToken);
}

void UdpAudio::fail()
{
    // Emitted before the state is checked, so if a directly connected handler closes or restarts
    // the link, the check below sees the result. A retry timer already running is left alone, so
    // repeated failures do not push the retry back.
    emit udpFailed();
    if (!m_retrying || m_ready || m_retryTimer->isActive())
        return;
    m_retryTimer->start(m_backoff.next(*QRandomGenerator::global()));
}

bool UdpAudio::startLink(const QString &host, quint16 port, const QString &token)
{
    qDebug() << "[UDP] ========================================";
    qDebug() << "[UDP] enableUdp called with:";
    qDebug() << "[UDP]   host:" << host;
    qDebug() << "[UDP]   port:" << port;
    qDebug() << "[UDP]   token length:" << token.size();

    if (host.isEmpty()) {
        qDebug() << "[UDP] ERROR: host is empty!";
        emit udpFailed();
        return false;
    }

    QHostAddress address;
    if (!address.setAddress(host)) {
        // This lookup blocks the calling thread until it ends; a literal address skips it.
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.error() != QHostInfo::NoError) {
            qDebug() << "[UDP] Failed to resolve host:" << info.errorString();
            fail();
            return false;
        }
        const QList<QHostAddress> found = info.addresses();
        if (found.isEmpty()) {
            qDebug() << "[UDP] No IP addresses found for:" << host;
            fail();
            return false;
        }
        // The first address is only the fallback. IPv4 is preferred because the socket below is
        // bound to an IPv4 address.
        address = found.first();
        for (const QHostAddress &candidate : found) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                address = candidate;
                break;
            }
        }
        qDebug() << "[UDP] Resolved to:" << address.toString();
    }
    // Later retries use the resolved address and need no lookup. When called from retry, `host`
    // refers to m_retryHost itself, so after this assignment it no longer holds the original text.
    if (host == m_retryHost)
        m_retryHost = address.toString();

    m_serverAddress = address;
    m_serverPort = port;
    m_token = token;
    m_ready = false;
    m_handshakeStep = 0;
    // Silence is counted from the start of this attempt, not from the previous link's last
    // datagram.
    m_lastReceivedAt = m_now();

    // The old socket may be the sender of the signal that brought us here, so
    // it is released by the event loop rather than deleted on the spot.
    if (m_socket) {
        // Disconnected first, so the old socket cannot call onReadyRead while it waits for
        // deletion.
        m_socket->disconnect(this);
        if (m_socket->isOpen())
            m_socket->close();
        m_socket->deleteLater();
    }
    m_socket = new QUdpSocket(this);
    connect(m_socket, &QUdpSocket::readyRead, this, &UdpAudio::onReadyRead);

    if (!m_socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        qDebug() << "[UDP] Failed to bind UDP socket:" << m_socket->errorString();
        fail();
        return false;
    }
    qDebug() << "[UDP] Bound to local port:" << m_socket->localPort();
    m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSocketBufferSize);
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kSocketBufferSize);

    // Returning true means only that the handshake has begun; udpReady or udpFailed tells how it
    // ends.
    startHandshake();
    return true;
}

void UdpAudio::startHandshake()
{
    // Step 0 waits for PONG, step 1 for the answer to the token, and step 2 is confirmed. One
    // single-shot timer serves both waits.
    m_handshakeStep = 0;
    sendToServer(pingDatagram());
    m_handshakeTimer->start(m_intervals.handshakeStepMs);
}

void UdpAudio::sendToServer(const QByteArray &datagram)
{
    m_socket->writeDatagram(datagram, m_serverAddress, m_serverPort);
}

void UdpAudio::sendAudio(const QByteArray &payload)
{
    if (!m_ready) {
        if (skipLogCount < kSkipLogLimit) {
            ++skipLogCount;
            qDebug() << "[UDP] sendAudio: UDP not ready, skipping";
        }
        return;
    }
    if (payload.isEmpty() || m_serverAddress.isNull() || m_serverPort == 0)
        return;
    sendToServer(buildAudioDatagram(m_userId, payload));
}

void UdpAudio::sendKeepalive()
{
    if (m_socket && m_ready)
        sendToServer(keepaliveDatagram());
}

void UdpAudio::close()
{
    stopRetrying();
    // A rebuild scheduled by reinitialise compares this number and gives up, so a closed link is
    // not opened again behind the caller's back.
    ++m_generation;
    m_handshakeTimer->stop();
    m_ready = false;
    if (m_socket)
        m_socket->close();
}

void UdpAudio::onReadyRead()
{
    QUdpSocket *const socket = m_socket;
    // A handler of our signals may rebuild the link; the loop ends with the
    // socket it started on.
    while (socket == m_socket && socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        // Datagrams from any other address or port are dropped before the time stamp, so they
        // cannot hide the server's silence.
        if (datagram.senderAddress() != m_serverAddress || datagram.senderPort() != int(m_serverPort))
            continue;
        const QByteArray data = datagram.data();
        // Whatever the server sends counts as a sign of life, even a datagram that is ignored
        // below.
        m_lastReceivedAt = m_now();

        const UdpReply reply = classifyReply(datagramText(data));
        if (reply != UdpReply::None) {
            handleReply(reply);
            return;
        }

        quint32 speaker = 0;
        QByteArray payload;
        if (m_ready && parseAudioDatagram(data, speaker, payload)) {
            // Each frame is announced twice, without and with the speaker's id; a receiver
            // connected to both signals gets it twice.
            emit audioReceived(payload);
            emit audioReceivedFrom(speaker, payload);
        }
    }
}

void UdpAudio::handleReply(UdpReply reply)
{
    switch (reply) {
    case UdpReply::Pong:
        // A repeated or late PONG would otherwise send the token again and restart the timer.
        if (m_handshakeStep != 0)
            return;
        m_handshakeStep = 1;
        sendToServer(tokenDatagram(m_token, m_userId));
        // Restarting the timer replaces the PING wait, so the token gets a full step of its own.
        m_handshakeTimer->start(m_intervals.handshakeStepMs);
        return;
    case UdpReply::Registered:
        markReady();
        m_lastReceivedAt = m_now();
        emit udpReady();
        qDebug() << "[UDP] UDP is now READY - audio will use UDP!";
        return;
    case UdpReply::Confirmed:
        // Confirmations are accepted at any step, so udpReady can come more than once for one
        // link, for instance when the answer arrives after the token wait has run out.
        markReady();
        emit udpReady();
        return;
    // Nothing to do for a keepalive answer: onReadyRead has already stamped its arrival.
    case UdpReply::KeepaliveOk:
    case UdpReply::None:
        return;
    }
}

void UdpAudio::markReady()
{
    m_handshakeTimer->stop();
    m_ready = true;
    m_handshakeStep = 2;
    m_retryTimer->stop();
    m_backoff.reset();
}

void UdpAudio::onHandshakeTimeout()
{
    qDebug() << "[UDP] Handshake timeout at step" << m_handshakeStep;
    if (m_handshakeStep == 0) {
        qDebug() << "[UDP] No PONG received from server!";
    } else if (m_handshakeStep == 1) {
        // The PONG has shown that the server answers, so a missing confirmation is taken as
        // consent. The step stays at 1, and a late confirmation still passes through markReady.
        qDebug() << "[UDP] No token confirmation, but continuing anyway";
        m_ready = true;
        m_retryTimer->stop();
        m_backoff.reset();
        emit udpReady();
        return;
    }
    qDebug() << "[UDP] UDP handshake failed! Using TCP fallback";
    // The socket stays open, so a PONG arriving before the retry still carries the handshake on,
    // and markReady then cancels the retry.
    fail();
}

void UdpAudio::checkHealth()
{
    if (!m_ready || m_serverAddress.isNull() || m_serverPort == 0)
        return;
    const qint64 silent = m_now() - m_lastReceivedAt;
    const QAbstractSocket::SocketState state = m_socket->state();
    const bool broken = state == QAbstractSocket::UnconnectedState || state == QAbstractSocket::ClosingState;

    // With no usable time stamp silence cannot be judged, so only a broken socket leads to a
    // rebuild.
    if (m_lastReceivedAt <= 0) {
        if (broken)
            reinitialise(silent);
        return;
    }
    // With a keepalive threshold of 10 s and a limit of 30 s, for instance, 12 s of silence sends
    // a keepalive and 31 s rebuilds the link. Keepalives repeat at each check until something
    // arrives from the server.
    if (!broken && silent <= m_intervals.silenceLimitMs) {
        if (silent > m_intervals.keepaliveAfterMs)
            sendKeepalive();
        return;
    }
    reinitialise(silent);
}

void UdpAudio::reinitialise(qint64 silent)
{
    qWarning() << "[UDP] Socket health check FAILED —"
               << "state:" << m_socket->state() << "silent:" << silent << "ms"
               << "— reinitializing...";
    // Clearing this stops outgoing audio and makes further health checks return early, so they do
    // not schedule a second rebuild during the delay.
    m_ready = false;
    // Copied now, because the members may describe another link by the time the timer fires.
    const QString host = m_serverAddress.toString();
    const quint16 port = m_serverPort;
    const QString token = m_token;
    const quint64 generation = m_generation;
    QTimer::singleShot(m_intervals.rebuildDelayMs, Qt::PreciseTimer, this,
                       [this, generation, host, port, token] {
                           // A login since the check has its own link; this one would register
                           // the old token over it.
                           if (generation != m_generation)
                               return;
                           qDebug() << "[UDP] Reinitializing UDP socket...";
                           // Goes past enableUdp, which leaves the generation and the retry target
                           // alone; if this attempt fails, the usual retries take over.
                           startLink(host, port, token);
                       });
}
