/*
 * Runs the open, retry and reopen cycle of one audio stream. Owner calls and timer retries both go
 * through tryOpen(), which hands the opened handle to the DeviceUser, and then settle(), which
 * starts or stops the retry timer. m_wanted decides whether retries go on, and m_failing keeps a
 * lasting failure from being logged again.
 */
#include "audio/devicekeeper.h"

#include <QDebug>
#include <QTimer>

DeviceKeeper::DeviceKeeper(PcmBackend &backend, PcmStream stream, Names names, DeviceUser &user)
    : m_backend(backend), m_stream(stream), m_names(names), m_user(user)
{
    m_retryTimer = new QTimer(this);
    connect(m_retryTimer, &QTimer::timeout, this, &DeviceKeeper::retry);
    // The callback captures this keeper, so the user must not signal life once the keeper is
    // destroyed.
    m_user.setLifeSign([this] { m_seen.restart(); });
}

void DeviceKeeper::setRetryInterval(int ms)
{
    m_retryMs = ms;
    m_retryTimer->setInterval(ms);
}

bool DeviceKeeper::retryPending() const
{
    return m_retryTimer->isActive();
}

bool DeviceKeeper::open()
{
    if (isOpen())
        return true;
    m_wanted = true;
    const bool opened = tryOpen(m_device, !m_failing);
    settle(opened);
    return opened;
}

void DeviceKeeper::close()
{
    m_wanted = false;
    m_failing = false;
    m_retryTimer->stop();
    if (isOpen())
        m_user.detach(false);
}

bool DeviceKeeper::tryOpen(const QString &name, bool report)
{
    std::unique_ptr<PcmHandle> handle;
    const int rc = openDevice(m_backend, name, m_stream, handle, report);
    if (rc < 0) {
        if (report)
            qWarning() << "[Audio]" << m_names.title << "open:" << m_backend.errorText(rc);
        return false;
    }
    if (!m_user.attach(std::move(handle), report))
        return false;
    // Counting starts at the open, so a device that never moves any audio is also found quiet
    // after stallMs.
    m_seen.start();
    emit opened();
    return true;
}

void DeviceKeeper::settle(bool opened)
{
    if (opened) {
        m_retryTimer->stop();
        if (m_failing)
            qInfo() << "[Audio]" << m_names.title << "device open:" << effectiveDeviceName(m_device);
        m_failing = false;
        return;
    }
    m_failing = true;
    // A running timer is left alone, since starting it again would put off the next retry; it
    // repeats by itself until stopped.
    if (m_wanted && !m_retryTimer->isActive())
        m_retryTimer->start(m_retryMs);
}

void DeviceKeeper::retry()
{
    if (isOpen() || !m_wanted) {
        m_retryTimer->stop();
        return;
    }
    QStringList names{m_device};
    for (const QString &name : m_fallbacks) {
        if (!names.contains(name))
            names << name;
    }
    bool opened = false;
    for (const QString &name : names) {
        if (tryOpen(name, false)) {
            // Set before settle() logs the name; later retries then begin with this device.
            m_device = name;
            opened = true;
            break;
        }
    }
    settle(opened);
    if (opened)
        emit foundOn(m_device);
}

void DeviceKeeper::reopenLater()
{
    // With this as context, Qt drops the pending call if the keeper is destroyed first.
    QTimer::singleShot(m_retryMs, this, [this] {
        if (isOpen())
            return;
        qInfo() << "[Audio] Retrying" << m_names.noun << "open...";
        open();
    });
}

bool DeviceKeeper::quiet(qint64 stallMs) const
{
    return m_user.expectsLife() && m_seen.elapsed() > stallMs;
}

void DeviceKeeper::reportStall() const
{
    qWarning() << "[Audio]" << m_names.title << "device" << m_names.stall
               << "— reopening:" << effectiveDeviceName(m_device);
}

void DeviceKeeper::reopenStalled()
{
    if (isOpen())
        m_user.detach(true);
    m_wanted = true;
    // Marks the failure as already logged, so that settle() writes the line when the device is
    // back.
    m_failing = true;
    m_retryTimer->start(m_retryMs);
}
