#include "control/tcpclient.h"

#include "control/framing.h"

#include <QDateTime>
#include <QDebug>
#include <QMetaType>
#include <QTcpSocket>
#include <QTimer>

#include <climits>

namespace {
constexpr int kHeartbeatMs = 5000;
} // namespace

TcpClient::TcpClient(QObject *parent)
    : QObject(parent), m_socket(new QTcpSocket(this)), m_heartbeatTimer(new QTimer(this))
{
    // The list signals cross QVariant machinery (spies, queued receivers).
    qRegisterMetaType<QList<QVariantMap>>("QList<QVariantMap>");

    m_heartbeatTimer->setInterval(kHeartbeatMs);
    // What the socket holds for us is bounded too: while lines wait to be
    // handled, a server that sends faster is held back by TCP's flow control.
    m_socket->setReadBufferSize(kMaxReceiveBuffer);
    connect(m_socket, &QTcpSocket::connected, this, &TcpClient::onConnected);
    connect(m_socket, &QTcpSocket::disconnected, this, &TcpClient::onDisconnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &TcpClient::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TcpClient::onError);
    connect(m_heartbeatTimer, &QTimer::timeout, this, &TcpClient::onHeartbeat);
}

TcpClient::~TcpClient()
{
    m_destroying = true;
    disconnectFromServer();
}

void TcpClient::connectToServer(const QString &host, quint16 port)
{
    qDebug() << "[TCP] Connecting to" << host << ":" << port;
    // Nothing from an earlier, broken connection may prefix the new stream.
    m_receiveBuffer.clear();
    m_framedUpTo = 0;
    m_pendingLine.clear();
    m_serverHost = host;
    m_socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void TcpClient::disconnectFromServer()
{
    if (m_connected)
        sendLine(QStringLiteral("QUIT"));
    m_heartbeatTimer->stop();
    m_socket->disconnectFromHost();
}

QHostAddress TcpClient::peerAddress() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState ? m_socket->peerAddress()
                                                                            : QHostAddress();
}

QAbstractSocket::SocketState TcpClient::state() const
{
    return m_socket ? m_socket->state() : QAbstractSocket::UnconnectedState;
}

void TcpClient::sendLine(const QString &line)
{
    if (!lineValueAllowed(line)) {
        // The line itself stays out of the log: it may carry a password.
        qWarning() << "[TCP] Baris ditolak: berisi CR/LF, tidak dikirim";
        return;
    }
    if (!m_connected)
        return;
    m_socket->write(line.toUtf8() + "\r\n");
}

void TcpClient::sendPing()
{
    m_pingClock.start();
    sendLine(QStringLiteral("PING"));
}

void TcpClient::sendAudio(const QByteArray &)
{
    qWarning() << "[TCP] sendAudio called but TCP audio not supported - drop frame";
}

void TcpClient::onConnected()
{
    m_connected = true;
    m_lastReceived.start();
    m_heartbeatTimer->start();
    qDebug() << "[TCP] Connected!";
    emit connected();
}

void TcpClient::onDisconnected()
{
    // What the server said before it closed is still heard, in order, ahead
    // of the disconnect; not so when a handler ended the connection itself.
    if (!m_framing && !m_destroying)
        frameReceived(INT_MAX);
    m_connected = false;
    m_heartbeatTimer->stop();
    m_sessionToken.clear();
    m_loginClock.invalidate();
    m_receiveBuffer.clear();
    m_framedUpTo = 0;
    m_pendingLine.clear();
    qDebug() << "[TCP] Disconnected!";
    emit disconnected();
}

void TcpClient::onError(QAbstractSocket::SocketError)
{
    const QString text = m_socket->errorString();
    qDebug() << "[TCP] Error:" << text;
    emit errorOccurred(text);
}

void TcpClient::onHeartbeat()
{
    if (!m_connected)
        return;
    if (m_lastReceived.elapsed() >= m_silenceLimitMs) {
        // Without this a login or a ping into a server that stopped answering
        // waits forever while everything looks connected.
        qWarning() << "[TCP] Server tidak menjawab selama" << m_lastReceived.elapsed() / 1000
                   << "detik — koneksi ditutup";
        m_socket->abort();
        return;
    }
    if (m_loginClock.isValid() && m_loginClock.elapsed() >= m_loginAnswerLimitMs) {
        qWarning() << "[TCP] Server tidak menjawab LOGIN selama" << m_loginClock.elapsed() / 1000
                   << "detik — koneksi ditutup";
        m_socket->abort();
        return;
    }
    sendPing();
}

void TcpClient::onReadyRead()
{
    m_lastReceived.start();
    // A turn already under way or scheduled reads what has arrived.
    if (!m_framing && !m_turnScheduled)
        frameReceived(kFramesPerTurn);
}

void TcpClient::frameReceived(int maxFrames)
{
    m_turnScheduled = false;
    m_framing = true;
    int frames = 0;
    ControlFrame frame;
    for (;;) {
        // A handler may end or restart the connection mid-loop; both empty
        // the buffer and reset the position, which ends the loop.
        while (frames < maxFrames && takeControlFrame(m_receiveBuffer, m_framedUpTo, m_pendingLine, frame)) {
            ++frames;
            // A line beyond the bound is the same fault whether or not its
            // end came in the same read.
            if (frame.kind == ControlFrame::Line && frame.line.size() > kMaxReceiveBuffer) {
                m_framing = false;
                abortOversized();
                return;
            }
            if (frame.kind == ControlFrame::Audio)
                emit audioReceived(frame.payload, frame.userId);
            else
                processLine(frame.line);
        }
        m_receiveBuffer.remove(0, qMin(m_framedUpTo, m_receiveBuffer.size()));
        m_framedUpTo = 0;
        if (frames >= maxFrames) {
            // The rest waits for the next turn of the event loop, so a flood
            // of lines never holds off the timers (PTT, time-out, status).
            m_turnScheduled = true;
            QTimer::singleShot(0, this, [this] { frameReceived(kFramesPerTurn); });
            break;
        }
        // Only an incomplete frame is left: read on.
        if (m_receiveBuffer.size() > kMaxReceiveBuffer) {
            m_framing = false;
            abortOversized();
            return;
        }
        // A socket closed meanwhile (by a handler, or aborted) has nothing more.
        const QByteArray more = m_socket->isReadable() ? m_socket->readAll() : QByteArray();
        if (more.isEmpty())
            break;
        m_receiveBuffer.append(more);
    }
    m_framing = false;
}

void TcpClient::abortOversized()
{
    qWarning() << "[TCP] Buffer penerimaan melebihi" << kMaxReceiveBuffer
               << "byte tanpa akhir baris - koneksi ditutup";
    m_receiveBuffer.clear();
    m_framedUpTo = 0;
    m_pendingLine.clear();
    m_socket->abort();
}

void TcpClient::onPong()
{
    if (!m_pingClock.isValid())
        return;
    const float latency = float(m_pingClock.elapsed());
    m_pingClock.invalidate();
    emit pingUpdated(latency);
}
