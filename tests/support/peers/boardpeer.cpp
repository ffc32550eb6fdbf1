/*
 * Plays the board at the master end of a pseudo-terminal. A timer polls until some program holds
 * the slave, then the read notifier takes over until a hang-up hands the watch back to the timer.
 * Incoming bytes gather in m_buffer, and takeLines cuts them into lines, records them with their
 * times, answers if asked to and emits lineReceived. Everything runs from the event loop, so
 * waiting for a line means running one.
 */
#include "boardpeer.h"
#include "rawpty.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

BoardPeer::BoardPeer(QObject *parent) : QObject(parent), m_slavePoll(new QTimer(this))
{
    // While nobody holds the slave the master reports a hang-up on every
    // poll, so the read notifier stays off and a timer watches instead.
    m_slavePoll->setInterval(5);
    connect(m_slavePoll, &QTimer::timeout, this, &BoardPeer::checkSlave);
}

BoardPeer::~BoardPeer()
{
    closeMaster();
}

bool BoardPeer::open()
{
    std::string name;
    const int master = openRawPty(name);
    if (master < 0)
        return false;

    m_master = master;
    m_slavePath = QString::fromStdString(name);
    m_notifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &BoardPeer::onMasterReadable);
    // The times kept with the lines count from here.
    m_clock.start();
    watchForSlave();
    return true;
}

void BoardPeer::watchForSlave()
{
    m_notifier->setEnabled(false);
    m_slavePoll->start();
    // Checks at once instead of waiting for the first tick, so slaveOpened may be emitted before
    // the caller returns.
    checkSlave();
}

void BoardPeer::checkSlave()
{
    if (m_master < 0)
        return;
    pollfd pfd{m_master, POLLIN, 0};
    // A zero timeout only looks at the state. POLLHUP is reported without being requested, and it
    // means nobody holds the slave yet.
    if (::poll(&pfd, 1, 0) < 0 || (pfd.revents & POLLHUP))
        return;
    m_slavePoll->stop();
    m_slaveConnected = true;
    m_notifier->setEnabled(true);
    emit slaveOpened();
}

void BoardPeer::readNow()
{
    if (m_master < 0)
        return;
    if (m_slaveConnected) {
        onMasterReadable();
        return;
    }
    // A program that opened the terminal, wrote and closed it while nobody
    // else held it (the service's stop hook after the daemon died) left its
    // lines behind: they are read all the same.
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing left or a hang-up just ends the loop here: the connection state stays as it is
        // and slaveClosed is not emitted.
        if (n <= 0)
            break;
        m_buffer.append(chunk, int(n));
    }
    takeLines();
}

void BoardPeer::onMasterReadable()
{
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // The normal way out once all input is read, which needs a non-blocking descriptor.
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0) {
            // EIO: the last holder of the slave closed it.
            takeLines();
            m_slaveConnected = false;
            watchForSlave();
            emit slaveClosed();
            return;
        }
        m_buffer.append(chunk, int(n));
    }
    takeLines();
}

void BoardPeer::takeLines()
{
    int lf;
    // An unfinished line waits for more bytes: from "PTT:1\nPI" the first line is taken and "PI"
    // stays in m_buffer.
    while ((lf = m_buffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_buffer.left(lf));
        // The line leaves the buffer and is recorded before the reply and the signal, so slots
        // find it already in m_lines.
        m_buffer.remove(0, lf + 1);
        m_lines.append(line);
        m_times.append(m_clock.elapsed());
        // With m_refuseKeying set the key stays up, and the automatic answer to PTT:1 is then
        // PTT_OFF.
        if (line == QLatin1String("PTT:1"))
            m_keyed = !m_refuseKeying;
        else if (line == QLatin1String("PTT:0"))
            m_keyed = false;
        if (m_autoReply) {
            if (line == QLatin1String("PING"))
                sendLine(QStringLiteral("PONG"));
            else if (line == QLatin1String("PTT:1") || line == QLatin1String("PTT:0"))
                sendLine(m_keyed ? QStringLiteral("PTT_ON") : QStringLiteral("PTT_OFF"));
        }
        emit lineReceived(line);
    }
}

void BoardPeer::sendLine(const QString &line)
{
    sendBytes(line.toUtf8() + '\n');
}

void BoardPeer::sendBytes(const QByteArray &bytes)
{
    if (m_master < 0)
        return;
    const char *p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_master, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        // The terminal's queue is full: wait up to 100 ms for room, then try again with the bytes
        // still left.
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd{m_master, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
            continue;
        }
        // Other errors drop the rest without telling the caller.
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

void BoardPeer::closeMaster()
{
    if (m_master < 0)
        return;
    m_slavePoll->stop();
    // The notifier goes before the descriptor is closed, as it must not watch a closed one.
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_master);
    m_master = -1;
    m_slaveConnected = false;
}

void BoardPeer::clearLines()
{
    // Both lists are emptied together, since entries at the same index belong to the same line.
    m_lines.clear();
    m_times.clear();
}

bool BoardPeer::waitForLine(const QString &line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // A line recorded earlier satisfies the wait at once, so call clearLines first to wait for a
    // new one.
    while (!m_lines.contains(line)) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        QEventLoop loop;
        connect(this, &BoardPeer::lineReceived, &loop, &QEventLoop::quit);
        // Other lines also end the loop, so each round gets just the time that remains of the one
        // deadline.
        QTimer::singleShot(int(left), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}
