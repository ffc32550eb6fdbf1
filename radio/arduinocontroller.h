#pragma once

#include "config/backoff.h"
#include "radio/boardlines.h"

#include <QSerialPort>

#include <QObject>
#include <QString>

class QTimer;

// Delays of the board link in milliseconds. The defaults are what the board
// expects; tests shorten them.
struct BoardIntervals
{
    int resetPreventionMs = 200;  // after open: DTR and RTS low
    int configDelayMs = 2000;     // after open: first configuration
    int healthIntervalMs = 5000;  // PING period
    int resetConfigDelayMs = 500; // after an unexpected reset: configuration again
    int closeFlushMs = 500;       // close(): longest wait for the last PTT line to go out
    int reopenInitialMs = 1000;   // first reopen after the port failed or did not open
    int reopenMaxMs = 30000;      // the reopen delay doubles up to this
};

// The daemon's side of the interface board: a line protocol over a serial
// port. Reports the squelch (COS) and keys the transmitter (PTT).
class ArduinoController : public QObject
{
    Q_OBJECT
public:
    explicit ArduinoController(QObject *parent = nullptr);
    ~ArduinoController() override;

    // Takes effect for the next open().
    void setIntervals(const BoardIntervals &intervals);
    BoardIntervals intervals() const { return m_intervals; }

    // A port that does not open now, or fails later (unplugged, USB reset),
    // is opened again with a growing delay until it does.
    bool open(const QString &portName, int baudRate, bool cosLogicHigh, bool pttInvert);
    bool isPortOpen() const;
    bool reopenPending() const;
    // Releases PTT, waits briefly for that line to reach the port, closes it;
    // no reopen follows.
    void close();

    // Waits up to timeoutMs until every queued line has been handed to the
    // port. True when nothing is left to write; false when the port is not
    // open or the time ran out. For callers about to exit the process.
    bool flush(int timeoutMs);

    bool cosActive() const { return m_cosActive; }
    // An "ARDUINO:READY" arrived since the port was opened.
    bool boardReady() const { return isPortOpen() && m_readyCount > 0; }
    // The PTT state last requested through setPtt since open(); keyed again
    // after the board reset or the port was reopened.
    bool pttCommanded() const { return m_pttCommanded; }
    // The settings the link runs with: those of the last open(), the
    // polarities as updateConfig last changed them.
    int baudRate() const { return m_baudRate; }
    bool cosLogicHigh() const { return m_cosLogicHigh; }
    bool pttInvert() const { return m_pttInvert; }

public slots:
    void setPtt(bool enable);
    void updateConfig(bool cosLogicHigh, bool pttInvert);

signals:
    void cosChanged(bool active);
    // The board reset unexpectedly and has its configuration again; it is
    // up with PTT released.
    void boardReset();
    // The board says PTT is released although it was asked keyed: it
    // refused "PTT:1" (its key-down limit) or its own guard released it.
    void pttReleasedByBoard();
    // Declared and deliberately never emitted: failures go to the log. Keep it.
    void error(const QString &msg);
    // The port was opened, or it failed or was closed (false; an active
    // squelch has been reported released just before a failure).
    void portOpenChanged(bool open);
    // The first "ARDUINO:READY" after an open (true), or the port closed (false).
    void readyChanged(bool ready);

private slots:
    void onReadyRead();
    void checkHealth();

private:
    bool openPort(bool firstOpen);
    void onPortError(QSerialPort::SerialPortError error);
    void dropPort(const QString &reason);
    void scheduleReopen();
    void reopen();
    void preventReset();
    void sendConfig();
    void resendAfterReset();
    void handleLine(const QString &line);
    void writeLine(const QByteArray &line);

    QSerialPort *m_serialPort = nullptr; // child, exists only after a successful open
    QTimer *m_healthTimer = nullptr;     // child
    bool m_cosActive = false;
    bool m_cosLogicHigh = false;
    bool m_pttInvert = false;
    bool m_pttCommanded = false;
    BoardLineBuffer m_lineBuffer;
    PttAnswers m_pttAnswers;
    QString m_portName;
    int m_baudRate = 0;
    int m_readyCount = 0;
    bool m_destroying = false; // no signals from the destructor
    BoardIntervals m_intervals;
    QTimer *m_reopenTimer = nullptr; // child
    Backoff m_reopenBackoff{m_intervals.reopenInitialMs, m_intervals.reopenMaxMs};
    bool m_wanted = false; // open() was called and close() was not
};
