#pragma once

#include "radio/boardlines.h"

#include <QObject>
#include <QString>

class QSerialPort;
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

    bool open(const QString &portName, int baudRate, bool cosLogicHigh, bool pttInvert);
    bool isPortOpen() const;
    // Releases PTT, waits briefly for that line to reach the port, closes it.
    void close();

    // Waits up to timeoutMs until every queued line has been handed to the
    // port. True when nothing is left to write; false when the port is not
    // open or the time ran out. For callers about to exit the process.
    bool flush(int timeoutMs);

    bool cosActive() const { return m_cosActive; }
    // An "ARDUINO:READY" arrived since the port was opened.
    bool boardReady() const { return isPortOpen() && m_readyCount > 0; }
    // The PTT state last requested through setPtt on an open port.
    bool pttCommanded() const { return m_pttCommanded; }
    // The settings the link runs with: those of the last successful open(),
    // the polarities as updateConfig last changed them.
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
    // Declared and deliberately never emitted: failures go to the log. Keep it.
    void error(const QString &msg);
    // The port was opened or closed.
    void portOpenChanged(bool open);
    // The first "ARDUINO:READY" after an open (true), or the port closed (false).
    void readyChanged(bool ready);

private slots:
    void onReadyRead();
    void checkHealth();

private:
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
    QString m_portName;
    int m_baudRate = 0;
    int m_readyCount = 0;
    bool m_destroying = false; // no signals from the destructor
    BoardIntervals m_intervals;
};
