#include "radio/arduinocontroller.h"

#include "radio/portlock.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QSerialPort>
#include <QTimer>

ArduinoController::ArduinoController(QObject *parent) : QObject(parent), m_healthTimer(new QTimer(this))
{
    connect(m_healthTimer, &QTimer::timeout, this, &ArduinoController::checkHealth);
}

ArduinoController::~ArduinoController()
{
    m_destroying = true;
    close();
}

void ArduinoController::setIntervals(const BoardIntervals &intervals)
{
    m_intervals = intervals;
}

bool ArduinoController::open(const QString &portName, int baudRate, bool cosLogicHigh, bool pttInvert)
{
    m_serialPort = new QSerialPort(portName, this);
    m_serialPort->setBaudRate(baudRate, QSerialPort::AllDirections);
    m_serialPort->setDataBits(QSerialPort::Data8);
    m_serialPort->setParity(QSerialPort::NoParity);
    m_serialPort->setStopBits(QSerialPort::OneStop);
    m_serialPort->setFlowControl(QSerialPort::NoFlowControl);

    if (!m_serialPort->open(QIODevice::ReadWrite)) {
        qWarning() << "[Arduino] Failed to open port:" << portName << "—" << m_serialPort->errorString();
        delete m_serialPort;
        m_serialPort = nullptr;
        return false;
    }
    // Qt's lock file lands wherever a lock directory is writable, a private
    // /tmp under the service; the lock on the device itself holds for all.
    QString lockError;
    if (!lockPortExclusively(int(m_serialPort->handle()), &lockError)) {
        qWarning() << "[Arduino] Failed to open port:" << portName << "—" << lockError;
        m_serialPort->close();
        delete m_serialPort;
        m_serialPort = nullptr;
        return false;
    }

    m_cosLogicHigh = cosLogicHigh;
    m_pttInvert = pttInvert;
    m_portName = portName;
    m_baudRate = baudRate;
    m_readyCount = 0;
    m_pttCommanded = false;
    m_lineBuffer.clear();

    connect(m_serialPort, &QSerialPort::readyRead, this, &ArduinoController::onReadyRead);

    QTimer::singleShot(m_intervals.resetPreventionMs, this, &ArduinoController::preventReset);
    QTimer::singleShot(m_intervals.configDelayMs, this, &ArduinoController::sendConfig);
    m_healthTimer->start(m_intervals.healthIntervalMs);

    qInfo() << "[Arduino] Connected to" << portName << "@" << baudRate;
    emit portOpenChanged(true);
    return true;
}

bool ArduinoController::isPortOpen() const
{
    return m_serialPort && m_serialPort->isOpen();
}

void ArduinoController::close()
{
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
    while (m_serialPort->bytesToWrite() > 0) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || !m_serialPort->waitForBytesWritten(int(left)))
            break;
    }
    return m_serialPort->bytesToWrite() == 0;
}

void ArduinoController::setPtt(bool enable)
{
    if (!isPortOpen())
        return;
    m_pttCommanded = enable;
    writeLine(pttLine(enable));
}

void ArduinoController::updateConfig(bool cosLogicHigh, bool pttInvert)
{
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
    switch (parseBoardLine(line)) {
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
        QTimer::singleShot(m_intervals.resetConfigDelayMs, this, &ArduinoController::resendAfterReset);
        // A freshly reset board does not report a squelch that was open before.
        if (m_cosActive) {
            m_cosActive = false;
            emit cosChanged(false);
        }
        break;
    case BoardEvent::Ignored:
        break;
    }
}

void ArduinoController::writeLine(const QByteArray &line)
{
    m_serialPort->write(line);
}
