#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class QSocketNotifier;
class QTimer;

// Plays the interface board on a pseudo-terminal: the daemon opens
// slavePath() as its serial port, the peer reads and writes the master side.
class BoardPeer : public QObject
{
    Q_OBJECT
public:
    explicit BoardPeer(QObject *parent = nullptr);
    ~BoardPeer() override;

    // Creates the pty with its slave in raw mode. False when the system refuses.
    bool open();
    QString slavePath() const { return m_slavePath; }
    bool isOpen() const { return m_master >= 0; }
    // Someone (the daemon) has the slave side open.
    bool slaveConnected() const { return m_slaveConnected; }

    // Answers PING with PONG and PTT lines with PTT_ON/PTT_OFF, like the firmware.
    void setAutoReply(bool on) { m_autoReply = on; }
    // The board's own PTT as the lines left it. A test keys it behind the
    // daemon's back (noise, a reset, a lost line), or has it refuse "PTT:1"
    // as the firmware's key-down limit does (answered "PTT_OFF").
    bool keyed() const { return m_keyed; }
    void setKeyed(bool keyed) { m_keyed = keyed; }
    void setRefuseKeying(bool refuse) { m_refuseKeying = refuse; }

    void sendLine(const QString &line); // adds the line feed
    void sendBytes(const QByteArray &bytes);
    void sendReady() { sendLine(QStringLiteral("ARDUINO:READY")); }
    // The board is unplugged: the master goes away, the slave hangs up.
    void closeMaster();

    // Received lines (line feed removed), with their arrival in ms since open().
    QStringList lines() const { return m_lines; }
    QVector<qint64> lineTimes() const { return m_times; }
    int count(const QString &line) const { return m_lines.count(line); }
    void clearLines();
    qint64 elapsedMs() const { return m_clock.elapsed(); }

    // Takes what the daemon has written so far without running the event loop.
    void readNow();

    // True once `line` is among the received lines, waiting up to timeoutMs.
    bool waitForLine(const QString &line, int timeoutMs);

signals:
    void lineReceived(const QString &line);
    void slaveOpened();
    void slaveClosed();

private:
    void onMasterReadable();
    void takeLines();
    void checkSlave();
    void watchForSlave();

    int m_master = -1;
    QString m_slavePath;
    QSocketNotifier *m_notifier = nullptr; // child
    QTimer *m_slavePoll = nullptr;         // child
    bool m_slaveConnected = false;
    bool m_autoReply = false;
    bool m_keyed = false;
    bool m_refuseKeying = false;
    QByteArray m_buffer;
    QStringList m_lines;
    QVector<qint64> m_times;
    QElapsedTimer m_clock;
};
