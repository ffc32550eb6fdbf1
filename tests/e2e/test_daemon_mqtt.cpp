// The real daemon with a real mosquitto broker: retained status and state,
// the events of an over, the last will, a broker that restarts, refused
// credentials, TLS, and settings that cannot work.
#include "tests/e2e/broker.h"
#include "tests/support/peers/gatewayfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtTest>

namespace {

// The topics the gateway is expected to publish on. The three below are built from this prefix
// when the program starts, in the order they are written, so the prefix has to stay above them.
const QString kPrefix = QStringLiteral("vokar/YB1ABC");
const QString kStatus = kPrefix + "/status";
const QString kState = kPrefix + "/state";
const QString kEvent = kPrefix + "/event";

// Settings for prepare() that point the daemon at the broker's plain listener. The tests start the
// broker before they ask for its port here. The default password is the one the broker accepts;
// passing another gives a login that is refused.
QJsonObject brokerConfig(const MqttBroker &broker, const QString &password = MqttBroker::kPassword)
{
    return {{"mqtt_url", QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port())},
            {"mqtt_username", MqttBroker::kUser},
            {"mqtt_password", password}};
}

// Decodes what the subscriber has received on the event topic so far. A payload that is not a JSON
// object becomes an empty one, which has no event name and so matches nothing that hasEvent() is
// asked for.
QVector<QJsonObject> events(const MqttSubscriber &sub)
{
    QVector<QJsonObject> out;
    for (const QByteArray &p : sub.payloadsOf(kEvent))
        out.append(QJsonDocument::fromJson(p).object());
    return out;
}

// Searches all events received so far, so it proves that one came, not when or in which order.
// With an empty key the name alone decides. Otherwise the value must match in type too: keyed =
// true is not matched by the string "true".
bool hasEvent(const MqttSubscriber &sub, const QString &name, const QString &key = {},
              const QJsonValue &value = {})
{
    for (const QJsonObject &e : events(sub))
        if (e.value("event").toString() == name && (key.isEmpty() || e.value(key) == value))
            return true;
    return false;
}

int linesWith(const QStringList &log, const QString &text)
{
    int n = 0;
    // A match adds 1, so a line that holds the text twice still counts once.
    for (const QString &line : log)
        n += line.contains(text);
    return n;
}

} // namespace

class TestDaemonMqtt : public QObject
{
    Q_OBJECT

    std::unique_ptr<MqttBroker> m_broker;
    // Made anew for each test; cleanup() ends the gateway before the broker, so the daemon does
    // not lose its broker while it is shutting down.
    std::unique_ptr<GatewayFixture> m_gw;

private slots:
    // A skip here skips every test of the class. Only the two named directories are searched, not
    // PATH, which often lacks /usr/sbin for ordinary users.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("mosquitto", {"/usr/sbin", "/usr/bin"}).isEmpty())
            QSKIP("mosquitto is not installed (Debian package mosquitto)");
    }

    // Runs before each test and each data row. Nothing is started yet: certificates, the broker
    // and the daemon's settings have to be ready first, and they differ from test to test.
    void init()
    {
        m_broker = std::make_unique<MqttBroker>();
        m_gw = std::make_unique<GatewayFixture>();
    }

    void cleanup()
    {
        // cleanup() also runs after a failed check, when the daemon may not have been created yet.
        if (m_gw && m_gw->daemon)
            m_gw->daemon->terminate();
        m_gw.reset();
        m_broker.reset();
    }

    void retainedStateAndTheEventsOfAnOver()
    {
        QVERIFY(m_broker->start());
        QVERIFY(m_gw->prepare(brokerConfig(*m_broker)));
        QVERIFY(m_gw->start());
        // Subscribed after the gateway came: what it finds is retained.
        MqttSubscriber sub;
        QVERIFY(sub.connectTo(m_broker->port(), kPrefix + "/#"));
        QVERIFY(sub.waitForPayload(kStatus, "online", 5000));
        QVERIFY(sub.waitFor(
            [&] {
                // A broker sets the retained flag only on messages it hands out because of a new
                // subscription, so the flag shows that this state was stored and not just
                // published at the right moment.
                for (const ReceivedMessage &m : sub.messages)
                    if (m.topic == kState && m.retained &&
                        QJsonDocument::fromJson(m.payload).object().value("room") == QLatin1String("Lobby"))
                        return true;
                return false;
            },
            5000));

        QVERIFY(m_gw->keyAndTransmit());
        QVERIFY(sub.waitFor([&] { return hasEvent(sub, "over_start", "direction", "uplink"); }, 3000));
        m_gw->board->sendLine("COS:0");
        m_gw->peer->setTalking("YC2XYZ", false);
        // The two overs end independently, and their events may come in either order. Each wait
        // searches the whole history, so an uplink end that came first is still found.
        QVERIFY(sub.waitFor([&] { return hasEvent(sub, "over_end", "direction", "downlink"); }, 3000));
        QVERIFY(sub.waitFor([&] { return hasEvent(sub, "over_end", "direction", "uplink"); }, 3000));

        QVERIFY(hasEvent(sub, "over_start", "callsign", "YC2XYZ"));
        QVERIFY(hasEvent(sub, "ptt", "keyed", true));
        QVERIFY(hasEvent(sub, "ptt", "keyed", false));
        QVERIFY(hasEvent(sub, "squelch", "open", true));
        QVERIFY(hasEvent(sub, "squelch", "open", false));
        for (const QJsonObject &e : events(sub)) {
            if (e.value("event") != QLatin1String("over_end"))
                continue;
            QCOMPARE(e.value("room").toString(), QStringLiteral("Lobby"));
            QVERIFY(e.value("duration_s").toDouble() >= 0);
            QVERIFY(!e.value("how").toString().isEmpty());
        }
        // The state follows: PTT released again at the end.
        QVERIFY(sub.waitFor(
            [&] {
                const QVector<QByteArray> states = sub.payloadsOf(kState);
                // The state from before the over may show PTT released as well, so a single
                // message proves nothing: at least two must have come, with the last one released.
                // A state without "ptt" does not compare equal to false.
                return !states.isEmpty() &&
                       QJsonDocument::fromJson(states.last()).object().value("ptt") == false &&
                       states.size() > 1;
            },
            3000));
        // Neither the network's nor the broker's password ever goes out.
        for (const ReceivedMessage &m : sub.messages) {
            QVERIFY2(!m.payload.contains("s3cret"), m.payload.constData());
            QVERIFY2(!m.payload.contains(MqttBroker::kPassword), m.payload.constData());
        }
        QCOMPARE(DaemonProcess::statusFile().value("mqtt").toString(), QStringLiteral("connected"));
        QVERIFY(!DaemonProcess::readJson(DaemonProcess::exchangeDir() + "/vokar-status.json")
                     .contains("mqtt_password"));
    }

    void lastWillAfterKill()
    {
        QVERIFY(m_broker->start());
        QVERIFY(m_gw->prepare(brokerConfig(*m_broker)));
        QVERIFY(m_gw->start());
        MqttSubscriber sub;
        QVERIFY(sub.connectTo(m_broker->port(), kStatus));
        // Waiting for "online" makes sure the daemon's session, and the will registered with it,
        // exists before the process is killed. The broker publishes a will only when a connection
        // ends without a proper MQTT disconnect.
        QVERIFY(sub.waitForPayload(kStatus, "online", 5000));
        m_gw->daemon->kill();
        QVERIFY(sub.waitForPayload(kStatus, "offline", 5000));
        // Retained: a subscriber that comes later reads it too.
        MqttSubscriber late;
        QVERIFY(late.connectTo(m_broker->port(), kStatus));
        QVERIFY(late.waitForPayload(kStatus, "offline", 3000));
    }

    void brokerRestartHeals()
    {
        QVERIFY(m_broker->start());
        QVERIFY(m_gw->prepare(brokerConfig(*m_broker)));
        QVERIFY(m_gw->start());
        QVERIFY(ServerPeer::waitUntil(
            [] { return DaemonProcess::statusFile().value("mqtt") == QLatin1String("connected"); }, 5000));
        m_broker->stop();
        // The loss must show in the status file before the broker returns; otherwise the daemon
        // might not have noticed the outage at all.
        QVERIFY(ServerPeer::waitUntil(
            [] { return DaemonProcess::statusFile().value("mqtt") != QLatin1String("connected"); }, 5000));
        // The daemon still has the URL it was started with, so the broker must come back on the
        // same port.
        QVERIFY(m_broker->start());
        // Without persistence the broker forgot everything: the gateway tells it again.
        MqttSubscriber sub;
        QVERIFY(sub.connectTo(m_broker->port(), kPrefix + "/#"));
        QVERIFY(sub.waitForPayload(kStatus, "online", 15000));
        QVERIFY(sub.waitFor([&] { return !sub.payloadsOf(kState).isEmpty(); }, 3000));
        QVERIFY(m_gw->daemon->isRunning());
        QVERIFY(m_gw->peer->voiceRegistered(kGatewayId));
    }

    void wrongPasswordReportedOnce()
    {
        QVERIFY(m_broker->start());
        QVERIFY(m_gw->prepare(brokerConfig(*m_broker, "wrong-pw")));
        QVERIFY(m_gw->start());
        QVERIFY(ServerPeer::waitUntil(
            [] { return DaemonProcess::statusFile().value("mqtt") == QLatin1String("refused"); }, 5000));
        const QJsonObject status = DaemonProcess::statusFile();
        // Cut short so that both "authorised" and "authorized" match.
        QVERIFY2(status.value("mqtt_error").toString().contains("not authori"),
                 qPrintable(status.value("mqtt_error").toString()));
        // A few retries later, still one line in the log, and never the password.
        QTest::qWait(3500);
        QCOMPARE(linesWith(m_gw->daemon->log(), "[MQTT]"), 1);
        QCOMPARE(linesWith(m_gw->daemon->log(), "wrong-pw"), 0);
        QFile statusFile(DaemonProcess::exchangeDir() + "/vokar-status.json");
        // The raw bytes are searched, so the password would be found in any field, error texts
        // included.
        QVERIFY(statusFile.open(QIODevice::ReadOnly));
        QVERIFY(!statusFile.readAll().contains("wrong-pw"));
    }

    void tlsWithTestCa()
    {
        if (QStandardPaths::findExecutable("openssl").isEmpty())
            QSKIP("openssl is not installed");
        QVERIFY(m_broker->makeCertificates());
        QVERIFY(m_broker->start());
        QJsonObject cfg = brokerConfig(*m_broker);
        // insert() replaces the plain URL from brokerConfig(); user name and password stay. The
        // subscriber below goes through the TLS listener with the same CA file.
        cfg.insert("mqtt_url", QStringLiteral("mqtts://127.0.0.1:%1").arg(m_broker->tlsPort()));
        cfg.insert("mqtt_ca_file", m_broker->caFile());
        QVERIFY(m_gw->prepare(cfg));
        QVERIFY(m_gw->start());
        MqttSubscriber sub;
        QVERIFY(sub.connectTo(m_broker->tlsPort(), kStatus, m_broker->caFile()));
        QVERIFY(sub.waitForPayload(kStatus, "online", 8000));
        QCOMPARE(DaemonProcess::statusFile().value("mqtt").toString(), QStringLiteral("connected"));
    }

    void badSettings_data()
    {
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a url") << QJsonObject{{"mqtt_url", "broker.example.net"}} << "mqtt_url must read";
        // 65536 is one above the highest port. In the next row the URL is valid, so only the CA
        // file can be the cause.
        QTest::newRow("port outside") << QJsonObject{{"mqtt_url", "mqtt://127.0.0.1:65536"}} << "1 to 65535";
        QTest::newRow("missing CA file")
            << QJsonObject{{"mqtt_url", "mqtts://127.0.0.1:8883"}, {"mqtt_ca_file", "/nonexistent/ca.pem"}}
            << "does not exist";
    }
    // No broker is started: settings like these must turn MQTT off and leave the gateway working,
    // which the keying at the end checks.
    void badSettings()
    {
        QFETCH(QJsonObject, config);
        QFETCH(QString, message);
        QVERIFY(m_gw->prepare(config));
        QVERIFY(m_gw->start()); // logged in, joined, voice and board as ever
        QVERIFY(ServerPeer::waitUntil(
            [&] { return DaemonProcess::statusFile().value("mqtt_error").toString().contains(message); },
            4000));
        QCOMPARE(DaemonProcess::statusFile().value("mqtt").toString(), QStringLiteral("off"));
        // One MQTT line in the whole log means the daemon reports the bad setting once and does
        // not go on to connection attempts that log more.
        QCOMPARE(linesWith(m_gw->daemon->log(), "[MQTT]"), 1);
        QCOMPARE(linesWith(m_gw->daemon->log(), message), 1);
        QVERIFY(m_gw->keyAndTransmit());
    }
};

QTEST_GUILESS_MAIN(TestDaemonMqtt)
#include "test_daemon_mqtt.moc"
