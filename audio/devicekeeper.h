#pragma once

#include "audio/devices.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTimer;

// What a device keeper asks of the path that serves its stream.
class DeviceUser
{
public:
    virtual ~DeviceUser() = default;
    // Negotiates an opened device and takes it over; false when the device
    // refused (it is closed again then). report: the attempt may log.
    virtual bool attach(std::unique_ptr<PcmHandle> handle, bool report) = 0;
    // Closes the device. gone: the card went away under the stream, so
    // nothing is waited for.
    virtual void detach(bool gone) = 0;
    virtual bool isAttached() const = 0;
    // Whether the device ought to be moving audio now; the stall watch
    // judges it only then.
    virtual bool expectsLife() const = 0;
    // Serves the device once, as its own wake-up would.
    virtual void serve() = 0;

    // Set by the keeper, to hear whenever the device moved audio.
    void setLifeSign(std::function<void()> sign) { m_lifeSign = std::move(sign); }

protected:
    void lifeSeen()
    {
        if (m_lifeSign)
            m_lifeSign();
    }

private:
    std::function<void()> m_lifeSign;
};

// Keeps one stream's device open for as long as its owner wants it: opens
// it, retries a device that did not open or went away every few seconds
// (quietly, on its own name and then the fallbacks), logs one line when it
// fails and one when it is back, and watches that an open device keeps
// moving audio. One keeper per direction.
class DeviceKeeper : public QObject
{
    Q_OBJECT

public:
    // How the log names the stream: "Playback", "playback", "stopped taking audio".
    struct Names
    {
        const char *title;
        const char *noun;
        const char *stall;
    };

    DeviceKeeper(PcmBackend &backend, PcmStream stream, Names names, DeviceUser &user);

    void setDevice(const QString &name) { m_device = name; }
    QString device() const { return m_device; }
    // Names a retry tries after the device's own, in order; the first that
    // opens becomes the device.
    void setFallbackDevices(const QStringList &names) { m_fallbacks = names; }
    void setRetryInterval(int ms);

    // True when the device is open (also when it already was). One that
    // does not open is retried until it does or is closed.
    bool open();
    void close();
    bool isOpen() const { return m_user.isAttached(); }
    // Opened by the owner and not closed since.
    bool isWanted() const { return m_wanted; }
    bool retryPending() const;
    // One attempt on each name in turn: the retry timer's slot.
    void retry();
    // For a path that gave its device up: one open attempt after the retry interval.
    void reopenLater();

    // The stall watch: whether the device should have moved audio and has
    // not for longer than stallMs.
    bool quiet(qint64 stallMs) const;
    void serve() { m_user.serve(); }
    void reportStall() const;
    // Closed without waiting for the card (a gone card never drains), then
    // retried as a device that failed to open: quietly, every few seconds,
    // with one line when it is back.
    void reopenStalled();

signals:
    // At every open, by the owner or by a retry.
    void opened();
    // A retry opened the device, on this name.
    void foundOn(const QString &name);

private:
    bool tryOpen(const QString &name, bool report);
    // After an attempt: the retry timer and the one line per change of state.
    void settle(bool opened);

    PcmBackend &m_backend;
    const PcmStream m_stream;
    const Names m_names;
    DeviceUser &m_user;
    QString m_device;
    QStringList m_fallbacks;
    QTimer *m_retryTimer = nullptr;
    int m_retryMs = 3000;
    bool m_wanted = false;  // opened by the owner and not closed since
    bool m_failing = false; // the failure has been logged
    QElapsedTimer m_seen;   // since the device last moved audio
};
