#pragma once

#include "config/backoff.h"
#include "mqtt/queue.h"
#include "mqtt/settings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
class QTimer;
struct mosquitto;

struct MqttIntervals
{
    int retryInitialMs = 1000;
    int retryMaxMs = 60000;
    int miscMs = 1000; // keep-alive and retries of unacknowledged messages
    int keepAliveS = 30;
    size_t queueCapacity = 200;
};

// The one connection to the events broker. Everything runs on the event
// loop: the socket in a notifier, libmosquitto's housekeeping on a timer,
// the connect without waiting; a broker that is down, slow or refusing
// never holds the loop. The last will marks the gateway offline when it
// vanishes without saying goodbye.
class MqttClient : public QObject
{
    Q_OBJECT
public:
    enum class State { Connecting, Connected, Refused, Down };

    MqttClient(const MqttSettings &settings, const MqttIntervals &intervals = {}, QObject *parent = nullptr);
    ~MqttClient() override;

    void start();
    // Retained; the latest state only, sent again after each connect.
    void publishState(const QByteArray &json);
    // Queued (bounded) while the broker is away.
    void publishEvent(const QByteArray &json);

    State state() const { return m_state; }
    // Why the broker is not connected; empty while connected.
    QString error() const { return m_error; }
    size_t queued() const { return m_queue.size(); }

signals:
    void stateChanged();
    void messagesDropped(int count);

private:
    static void onConnectCallback(mosquitto *, void *self, int rc);
    static void onDisconnectCallback(mosquitto *, void *self, int rc);

    void attempt();
    void watchSocket();
    void unwatchSocket();
    void onReadable();
    void onWritable();
    void onMisc();
    void afterLoop(int rc);
    void updateWrite();
    void linkDown(const QString &why);
    void connected();
    void refused(int rc);
    void setState(State state, const QString &error);
    bool send(const QString &topic, const QByteArray &payload, bool retain);

    MqttSettings m_settings;
    MqttIntervals m_intervals;
    mosquitto *m_mosq = nullptr;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    QTimer *m_misc;
    QTimer *m_retry;
    Backoff m_backoff;
    BoundedQueue m_queue;
    QByteArray m_stateJson;
    State m_state = State::Down;
    QString m_error;
    QString m_loggedError; // each reason is logged once, not at every retry
    bool m_refusedThisAttempt = false;
};
