/*
 * Connects to a port on the local machine and turns the bytes that arrive into a queue of trimmed
 * lines. The readyRead handler fills the queue, and waiting for a line takes entries from its
 * front until one fits. Lines passed over on the way are gone, so callers must wait for replies in
 * the order they arrive.
 */
#pragma once

#include "tests/support/peers/serverpeer.h"

#include <QTcpSocket>

// A bare control-protocol client: what the peer sends, line by line.
class Client
{
public:
    // Blocks for up to 3 s and does not report a failure; connected() tells. The handler captures
    // this, so the object must stay where it was built.
    explicit Client(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            buffer += socket.readAll();
            int end;
            // One read may bring several lines or only part of one. Whole lines are cut off, and a
            // remainder stays in the buffer until its newline comes.
            while ((end = buffer.indexOf('\n')) >= 0) {
                received << QString::fromUtf8(buffer.left(end)).trimmed();
                buffer.remove(0, end + 1);
            }
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(3000);
    }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QString &line)
    {
        socket.write((line + QStringLiteral("\r\n")).toUtf8());
        socket.flush();
    }
    // The next unread line starting with the prefix; earlier unread lines are skipped.
    QString next(const QString &prefix)
    {
        // Stays empty when no fitting line arrives within 3 s, so callers compare or check the
        // result.
        QString found;
        ServerPeer::waitUntil(
            [&] {
                while (!received.isEmpty()) {
                    const QString line = received.takeFirst();
                    if (line.startsWith(prefix)) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            3000);
        return found;
    }
    QTcpSocket socket;
    QByteArray buffer;
    QStringList received;
};
