/*
 * Keeps a libmosquitto session going from Qt's event loop and carries the state and event messages
 * over it. attempt() opens the socket and hangs notifiers on it; their activations and a timer run
 * the library's loop functions, and afterLoop() judges each result. A lost or refused connection
 * goes through linkDown(), which drops the notifiers, sets the state and arms the retry timer.
 * start() creates the library handle that the other steps use, so it comes first.
 */
#include "mqtt/client.h"

#include "mqtt/messages.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>

namespace {

constexpr int kQos = 1;
// A broker that takes the connection but never answers it.
constexpr qint64 kConnectAnswerMs = 15000;

void initLibrary()
{
    // The static's initialiser runs once per process, however many clients start.
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(done);
}

QString errorText(int rc)
{
    // Here the cause is in errno, which a later system call may overwrite, so it is read at once.
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

QElapsedTimer &attemptClock()
{
    static QElapsedTimer clock;
    return clock;
}

} // namespace

MqttClient::MqttClient(const MqttSettings &settings, const MqttIntervals &intervals, QObject *parent)
    : QObject(parent), m_settings(settings), m_intervals(intervals), m_misc(new QTimer(this)),
      m_retry(new QTimer(this)), m_backoff(intervals.retryInitialMs, intervals.retryMaxMs),
      m_queue(intervals.queueCapacity)
{
    // Single shot: each linkDown() arms exactly one new attempt.
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &MqttClient::attempt);
    connect(m_misc, &QTimer::timeout, this, &MqttClient::onMisc);
}

MqttClient::~MqttClient()
{
    // The notifiers go first, because destroying the handle closes the descriptor they watch.
    unwatchSocket();
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
}

void MqttClient::start()
{
    initLibrary();
    // No client id, so the library makes one up; that is allowed only with a clean session, the
    // true here. The last argument comes back as self in the callbacks.
    m_mosq = mosquitto_new(nullptr, true, this);
    if (!m_mosq) {
        setState(State::Down, QStringLiteral("the MQTT library could not start"));
        return;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnectCallback);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnectCallback);
    if (!m_settings.username.isEmpty())
        mosquitto_username_pw_set(m_mosq, m_settings.username.toUtf8().constData(),
                                  m_settings.password.isEmpty() ? nullptr
                                                                : m_settings.password.toUtf8().constData());
    const QByteArray status = statusTopic(m_settings.prefix).toUtf8();
    // The will travels in the connect packet, so it must be set before attempt(). It is retained
    // on the same topic as "online" and therefore replaces it.
    mosquitto_will_set(m_mosq, status.constData(), int(strlen(kOffline)), kOffline, kQos, true);
    if (m_settings.tls) {
        const QByteArray ca = QFile::encodeName(m_settings.caFile);
        const int rc = ca.isEmpty()
                           ? mosquitto_tls_set(m_mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                           : mosquitto_tls_set(m_mosq, ca.constData(), nullptr, nullptr, nullptr, nullptr);
        // Returns before the timers start, so no retry follows; attempt() does not set up TLS
        // again.
        if (rc != MOSQ_ERR_SUCCESS) {
            setState(State::Down, QStringLiteral("TLS set-up failed: ") + errorText(rc));
            return;
        }
    }
    m_misc->start(m_intervals.miscMs);
    attempt();
}

void MqttClient::attempt()
{
    unwatchSocket();
    m_refusedThisAttempt = false;
    // Passes the old error on, so the last reason stays readable while a new attempt runs.
    setState(State::Connecting, m_error);
    attemptClock().start();
    // The socket connects without waiting; the answer comes through the loop.
    const int rc = mosquitto_connect_async(m_mosq, m_settings.host.toUtf8().constData(), m_settings.port,
                                           m_intervals.keepAliveS);
    if (rc != MOSQ_ERR_SUCCESS && mosquitto_socket(m_mosq) < 0) {
        linkDown(errorText(rc));
        return;
    }
    watchSocket();
    updateWrite();
}

void MqttClient::watchSocket()
{
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0)
        return;
    m_read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_read.get(), &QSocketNotifier::activated, this, &MqttClient::onReadable);
    m_write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    // An idle socket is nearly always writable, and an enabled notifier would fire without pause.
    // updateWrite() turns it on only while the library has something to send.
    m_write->setEnabled(false);
    connect(m_write.get(), &QSocketNotifier::activated, this, &MqttClient::onWritable);
}

void MqttClient::unwatchSocket()
{
    m_read.reset();
    m_write.reset();
}

void MqttClient::onReadable()
{
    afterLoop(mosquitto_loop_read(m_mosq, 1));
}

void MqttClient::onWritable()
{
    afterLoop(mosquitto_loop_write(m_mosq, 1));
}

void MqttClient::onMisc()
{
    // Without a read notifier no socket is being watched, as between linkDown() and the next
    // attempt.
    if (!m_mosq || !m_read)
        return;
    // Checked only at timer ticks: with the default 1000 ms the limit is noticed up to about a
    // second late.
    if (m_state == State::Connecting && attemptClock().elapsed() > kConnectAnswerMs) {
        linkDown(QStringLiteral("the broker did not answer"));
        return;
    }
    afterLoop(mosquitto_loop_misc(m_mosq));
}

void MqttClient::afterLoop(int rc)
{
    // The library closes the socket itself on an error; the notifiers go
    // before the event loop could look at a closed descriptor.
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m_mosq) < 0) {
        // The notifier doubles as the mark of a live link, so one loss calls linkDown() once. A
        // refusal keeps the broker's own reason; a socket gone without an error code is reported
        // as no connection.
        if (m_read)
            linkDown(m_refusedThisAttempt ? m_error
                                          : errorText(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_NO_CONN : rc));
        return;
    }
    updateWrite();
}

void MqttClient::updateWrite()
{
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttClient::linkDown(const QString &why)
{
    unwatchSocket();
    setState(m_refusedThisAttempt ? State::Refused : State::Down, why);
    // Refused is retried just like Down, with the same backoff.
    const int delay = m_backoff.next(*QRandomGenerator::global());
    m_retry->start(delay);
}

void MqttClient::onConnectCallback(mosquitto *, void *self, int rc)
{
    // Runs inside a library loop call, so the state is already set when afterLoop() looks at the
    // result.
    auto *client = static_cast<MqttClient *>(self);
    if (rc == 0)
        client->connected();
    else
        client->refused(rc);
}

void MqttClient::onDisconnectCallback(mosquitto *, void *, int)
{
    // Handled once the library's call returns (afterLoop): the notifiers
    // cannot go while their own activation runs.
}

void MqttClient::connected()
{
    // Reset only once the broker has accepted, so a broker that takes the socket but refuses the
    // login does not restart the backoff.
    m_backoff.reset();
    // After a good connection the same reason may be logged again.
    m_loggedError.clear();
    qInfo().noquote() << "[MQTT] Connected to"
                      << QStringLiteral("%1:%2").arg(m_settings.host).arg(m_settings.port);
    setState(State::Connected, QString());
    send(statusTopic(m_settings.prefix), QByteArray(kOnline), true);
    if (!m_stateJson.isEmpty())
        send(stateTopic(m_settings.prefix), m_stateJson, true);
    // Oldest first, and after the status and state. Events are not retained, so a later subscriber
    // does not get an old one as if it were new.
    while (!m_queue.empty()) {
        QueuedMessage m = m_queue.take();
        send(m.topic, m.payload, false);
    }
}

void MqttClient::refused(int rc)
{
    // Only noted here; the state changes when afterLoop() reaches linkDown().
    m_refusedThisAttempt = true;
    // The broker's reason, never the credentials.
    m_error = QStringLiteral("refused: ") + QString::fromUtf8(mosquitto_connack_string(rc));
}

void MqttClient::setState(State state, const QString &error)
{
    if (state != State::Connected && state != State::Connecting && !error.isEmpty() &&
        error != m_loggedError) {
        m_loggedError = error;
        qWarning() << "[MQTT] Broker" << QStringLiteral("%1:%2").arg(m_settings.host).arg(m_settings.port)
                   << "not connected:" << error;
    }
    if (state == m_state && error == m_error)
        return;
    m_state = state;
    m_error = error;
    emit stateChanged();
}

bool MqttClient::send(const QString &topic, const QByteArray &payload, bool retain)
{
    const int rc = mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(), payload.size(),
                                     payload.constData(), kQos, retain);
    updateWrite();
    // True means that the library took the message, not that the broker has acknowledged it.
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttClient::publishState(const QByteArray &json)
{
    // Kept even while connected, because connected() sends it again after each reconnect.
    m_stateJson = json;
    if (m_state == State::Connected)
        send(stateTopic(m_settings.prefix), json, true);
}

void MqttClient::publishEvent(const QByteArray &json)
{
    if (m_state == State::Connected && send(eventTopic(m_settings.prefix), json, false))
        return;
    // Reached when not connected or when the library did not take the message. With a capacity of
    // 200, the 201st waiting event pushes out the oldest and reports one dropped.
    const int dropped = m_queue.push({eventTopic(m_settings.prefix), json});
    if (dropped > 0)
        emit messagesDropped(dropped);
}
