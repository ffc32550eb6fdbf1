#include "radio/arduinocontroller.h"

#include "radio/portlock.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QRandomGenerator>
#include <QTimer>

ArduinoController::ArduinoController(QObject *parent)
    : QObject(parent), m_healthTimer(new QTimer(this)), m_reopenTimer(new QTimer(this))
{
    connect(m_healthTimer, &QTimer::timeout, this, &ArduinoController::checkHealth);
    m_reopenTimer->setSingleShot(true);
    connect(m_reopenTimer, &QTimer::timeout, this, &ArduinoController::reopen);
}

ArduinoController::~ArduinoController()
{
    m_destroying = true;
    close();
}

void ArduinoController::setIntervals(const BoardIntervals &intervals)
{
    m_intervals = intervals;
    m_reopenBackoff.setLimits(intervals.reopenInitialMs, intervals.reopenMaxMs);
}

bool ArduinoController::open(const QString &portName, int baudRate, bool cosLogicHigh, bool pttInvert)
{
    m_portName = portName;
    m_baudRate = baudRate;
    m_cosLogicHigh = cosLogicHigh;
    m_pttInvert = pttInvert;
    m_pttCommanded = false;
    m_wanted = true;
    m_reopenBackoff.reset();
    m_reopenTimer->stop();
    if (openPort(true))
        return true;
    scheduleReopen();
    return false;
}

bool ArduinoController::openPort(bool firstOpen)
{
    auto *port = new QSerialPort(m_portName, this);
    port->setBaudRate(m_baudRate, QSerialPort::AllDirections);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);

    if (!port->open(QIODevice::ReadWrite)) {
        // One warning for the outage; the attempts that follow stay quiet.
        if (firstOpen)
            qWarning() << "[Arduino] Failed to open port:" << m_portName << "—" << port->errorString();
        else
            qDebug() << "[Arduino] Reopen failed:" << m_portName << "—" << port->errorString();
        delete port;
        return false;
    }
    // Qt's lock file lands wherever a lock directory is writable, a private
    // /tmp under the service; the lock on the device itself holds for all.
    QString lockError;
    if (!lockPortExclusively(int(port->handle()), &lockError)) {
        if (firstOpen)
            qWarning() << "[Arduino] Failed to open port:" << m_portName << "—" << lockError;
        else
            qDebug() << "[Arduino] Reopen failed:" << m_portName << "—" << lockError;
        port->close();
        delete port;
        return false;
    }

    m_serialPort = port;
    m_readyCount = 0;
    m_lineBuffer.clear();
    m_pttAnswers.clear();
    m_reopenBackoff.reset();
    connect(m_serialPort, &QSerialPort::readyRead, this, &ArduinoController::onReadyRead);
    connect(m_serialPort, &QSerialPort::errorOccurred, this, &ArduinoController::onPortError);

    QTimer::singleShot(m_intervals.resetPreventionMs, this, &ArduinoController::preventReset);
    // After a reopen the board may have reset or lost power: the transmitter
    // that was keyed is keyed again with the configuration.
    QTimer::singleShot(m_intervals.configDelayMs, this,
                       firstOpen ? &ArduinoController::sendConfig : &ArduinoController::resendAfterReset);
    m_healthTimer->start(m_intervals.healthIntervalMs);

    qInfo() << "[Arduino] Connected to" << m_portName << "@" << m_baudRate;
    emit portOpenChanged(true);
    return true;
}

void ArduinoController::onPortError(QSerialPort::SerialPortError error)
{
    // A hang-up shows as a read or resource error; left in place, the dead
    // port would keep the event loop busy reporting it. While close() waits
    // for the last line, the port is its to close.
    if (!m_wanted)
        return;
    if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError)
        dropPort(m_serialPort ? m_serialPort->errorString() : QString());
}

void ArduinoController::dropPort(const QString &reason)
{
    if (!m_serialPort)
        return;
    qWarning() << "[Arduino] Port lost:" << m_portName << "—" << reason << "— reopening";
    const bool wasReady = boardReady();
    QSerialPort *const port = m_serialPort;
    m_serialPort = nullptr;
    port->disconnect(this);
    port->close();
    // We may be inside one of its signals.
    port->deleteLater();
    m_healthTimer->stop();
    m_lineBuffer.clear();
    m_readyCount = 0;
    // No squelch report can arrive any more; the transmission it opened ends.
    if (m_cosActive) {
        m_cosActive = false;
        emit cosChanged(false);
    }
    if (wasReady)
        emit readyChanged(false);
    emit portOpenChanged(false);
    scheduleReopen();
}

void ArduinoController::scheduleReopen()
{
    if (!m_wanted || m_reopenTimer->isActive())
        return;
    m_reopenTimer->start(m_reopenBackoff.next(*QRandomGenerator::global()));
}

void ArduinoController::reopen()
{
    if (!m_wanted || m_serialPort)
        return;
    if (!openPort(false))
        scheduleReopen();
}

bool ArduinoController::reopenPending() const
{
    return m_reopenTimer->isActive();
}

bool ArduinoController::isPortOpen() const
{
    return m_serialPort && m_serialPort->isOpen();
}

void ArduinoController::close()
{
    m_wanted = false;
    m_reopenTimer->stop();
    m_healthTimer->stop();
    setPtt(false);
    if (!m_serialPort)
        return;
    // The port only writes from the event loop; without this wait the
    // release line would be dropped by closing the port right after it.
    flush(m_intervals.closeFlushMs);
    const bool wasReady = boardReady();
    m_serialPort->close();
    delete m_serialPort;
    m_serialPort = nullptr;
    m_readyCount = 0;
    if (m_destroying)
        return;
    if (wasReady)
        emit readyChanged(false);
    emit portOpenChanged(false);
}

bool ArduinoController::flush(int timeoutMs)
{
    if (!isPortOpen())
        return false;
    QDeadlineTimer deadline(timeoutMs);
    while (m_serialPort && m_serialPort->bytesToWrite() > 0) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || !m_serialPort->waitForBytesWritten(int(left)))
            break;
    }
    return m_serialPort && m_serialPort->bytesToWrite() == 0;
}

void ArduinoController::setPtt(bool enable)
{
    // While the port is away the command is kept for the reopen.
    if (m_wanted)
        m_pttCommanded = enable;
    if (isPortOpen()) {
        writeLine(pttLine(enable));
        m_pttAnswers.sent(enable);
    }
}

void ArduinoController::updateConfig(bool cosLogicHigh, bool pttInvert)
{
    // Kept as well as sent, because resendAfterReset() repeats them; the next open() replaces them
    // with its own arguments.
    m_cosLogicHigh = cosLogicHigh;
    m_pttInvert = pttInvert;
    sendConfig();
    qInfo() << "[Arduino] Config updated via Web UI - COS_HIGH:" << cosLogicHigh
            << "PTT_INVERT:" << pttInvert;
}

void ArduinoController::onReadyRead()
{
    if (!m_serialPort)
        return;
    const QStringList lines = m_lineBuffer.feed(m_serialPort->readAll());
    if (m_lineBuffer.takeOverflow())
        qWarning() << "[Arduino] Line longer than" << BoardLineBuffer::kMaxLineBytes
                   << "bytes without a line feed dropped";
    for (const QString &line : lines)
        handleLine(line);
}

void ArduinoController::checkHealth()
{
    if (isPortOpen())
        writeLine(pingLine());
}

void ArduinoController::preventReset()
{
    if (!isPortOpen())
        return;
    if (m_serialPort->setDataTerminalReady(false))
        qInfo() << "[Arduino] DTR LOW — reset prevention active";
    else
        qWarning() << "[Arduino] DTR LOW failed (CH341 quirk) — Arduino may reset once";
    m_serialPort->setRequestToSend(false);
}

void ArduinoController::sendConfig()
{
    if (!isPortOpen())
        return;
    writeLine(cosHighLine(m_cosLogicHigh));
    writeLine(pttInvertLine(m_pttInvert));
    qInfo() << "[Arduino] Config sent - COS_HIGH:" << m_cosLogicHigh << "PTT_INVERT:" << m_pttInvert;
}

void ArduinoController::resendAfterReset()
{
    sendConfig();
    // A reset board comes up with PTT released; whoever keyed it decides
    // whether to key it again.
    emit boardReset();
}

void ArduinoController::handleLine(const QString &line)
{
    const BoardEvent event = parseBoardLine(line);
    switch (event) {
    case BoardEvent::CosActive:
        m_cosActive = true;
        emit cosChanged(true);
        break;
    case BoardEvent::CosInactive:
        m_cosActive = false;
        emit cosChanged(false);
        break;
    case BoardEvent::Ready:
        ++m_readyCount;
        if (m_readyCount == 1) {
            qInfo() << "[Arduino] Ready";
            emit readyChanged(true);
            break;
        }
        qWarning() << "[Arduino] UNEXPECTED RESET detected! (count:" << m_readyCount << ")"
                   << "— re-sending config";
        m_pttAnswers.clear();
        QTimer::singleShot(m_intervals.resetConfigDelayMs, this, &ArduinoController::resendAfterReset);
        // A freshly reset board does not report a squelch that was open before.
        if (m_cosActive) {
            m_cosActive = false;
            emit cosChanged(false);
        }
        break;
    case BoardEvent::PttOn:
    case BoardEvent::PttOff:
        if (m_pttAnswers.answered(event == BoardEvent::PttOn, m_pttCommanded))
            emit pttReleasedByBoard();
        break;
    case BoardEvent::Ignored:
        break;
    }
}

void ArduinoController::writeLine(const QByteArray &line)
{
    // Callers have checked the port. This only queues the line; it goes out from the event loop or
    // in flush().
    m_serialPort->write(line);
}
