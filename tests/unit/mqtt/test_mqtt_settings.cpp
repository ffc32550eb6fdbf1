// The broker settings taken from the configuration, and the payloads
// subscribers read.
#include "mqtt/messages.h"
#include "mqtt/queue.h"
#include "mqtt/settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// Checks how broker settings are read from the configuration and what JSON is published from
// events and state. The URL tests call parseMqttUrl() alone; the setup tests pass a whole
// configuration object to mqttSetup() and expect one of three results, with an error text or a
// topic prefix. Payloads are parsed back from their bytes, so the tests hold the key names and
// formats that subscribers see rather than spacing. The last test covers the bounded queue by
// itself.
class TestMqttSettings : public QObject
{
    Q_OBJECT

private slots:
    void urls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("plain") << "mqtt://broker.example.net:1884" << true << false << "broker.example.net"
                               << 1884;
        // Without a port the scheme decides: 1883 for mqtt and 8883 for mqtts, the usual MQTT
        // ports.
        QTest::newRow("default port") << "mqtt://10.0.0.2" << true << false << "10.0.0.2" << 1883;
        QTest::newRow("tls default port") << "mqtts://broker" << true << true << "broker" << 8883;
        // The brackets belong to the URL syntax and must not reach the host, which is "::1". A
        // lone trailing slash is accepted, whereas the "path" row below, with /x, is not.
        QTest::newRow("ipv6") << "mqtts://[::1]:8884/" << true << true << "::1" << 8884;
        QTest::newRow("port 1") << "mqtt://h:1" << true << false << "h" << 1;
        QTest::newRow("port 65535") << "mqtt://h:65535" << true << false << "h" << 65535;
        // Together with the two rows above this fixes both ends of the range: 1 and 65535 pass, 0
        // and 65536 do not.
        QTest::newRow("port 0") << "mqtt://h:0" << false << false << "" << 0;
        QTest::newRow("port 65536") << "mqtt://h:65536" << false << false << "" << 0;
        QTest::newRow("other scheme") << "http://h:1883" << false << false << "" << 0;
        QTest::newRow("no scheme") << "broker:1883" << false << false << "" << 0;
        // User name and password have configuration keys of their own, so a URL that carries them
        // is refused instead of being split.
        QTest::newRow("credentials in url") << "mqtt://user:pw@h:1883" << false << false << "" << 0;
        QTest::newRow("path") << "mqtt://h:1883/x" << false << false << "" << 0;
        QTest::newRow("empty host") << "mqtt://:1883" << false << false << "" << 0;
    }
    void urls()
    {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        MqttSettings s;
        QString error;
        QCOMPARE(parseMqttUrl(url, &s, &error), valid);
        // An error text must come with a refusal and must be absent on success.
        QCOMPARE(error.isEmpty(), valid);
        // The refused rows carry placeholders for host and port, which are not compared.
        if (!valid)
            return;
        QFETCH(bool, tls);
        QFETCH(QString, host);
        QFETCH(int, port);
        QCOMPARE(s.tls, tls);
        QCOMPARE(s.host, host);
        QCOMPARE(s.port, port);
    }

    void setup_data()
    {
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("errorPart");
        QTest::addColumn<QString>("prefix");
        // The callsign is in every configuration because the default prefix is built from it:
        // YB1ABC gives vokar/YB1ABC.
        const QJsonObject base{{"callsign", "YB1ABC"}};
        // Works on a copy of base, so what one row adds cannot reach the next.
        auto with = [&](const QJsonObject &extra) {
            QJsonObject o = base;
            for (auto it = extra.begin(); it != extra.end(); ++it)
                o.insert(it.key(), it.value());
            return o;
        };
        // Carried as int so that the table's column needs no metatype registered for the enum.
        const int off = int(MqttSetup::Result::Off), invalid = int(MqttSetup::Result::Invalid),
                  on = int(MqttSetup::Result::On);
        // No URL means that the feature is switched off, which is a result of its own and not an
        // error.
        QTest::newRow("no url: off") << base << off << ""
                                     << "";
        QTest::newRow("not a url") << with({{"mqtt_url", "broker"}}) << invalid << "mqtt_url"
                                   << "";
        // The expected part of the message is the allowed range, so the operator is told what to
        // enter and not just that 70000 is wrong.
        QTest::newRow("port outside") << with({{"mqtt_url", "mqtt://h:70000"}}) << invalid << "1 to 65535"
                                      << "";
        QTest::newRow("missing CA file")
            << with({{"mqtt_url", "mqtts://h"}, {"mqtt_ca_file", "/nonexistent/ca.pem"}}) << invalid
            << "does not exist"
            << "";
        // MQTT ties a password to a user name, and the message has to name the key that is absent.
        QTest::newRow("password without user")
            << with({{"mqtt_url", "mqtt://h"}, {"mqtt_password", "pw"}}) << invalid << "mqtt_username"
            << "";
        // # and + are wildcards for subscriptions and may not occur in a topic that is published
        // to.
        QTest::newRow("wildcard prefix")
            << with({{"mqtt_url", "mqtt://h"}, {"mqtt_topic_prefix", "a/#"}}) << invalid << "prefix"
            << "";
        QTest::newRow("default prefix") << with({{"mqtt_url", "mqtt://h"}}) << on << ""
                                        << "vokar/YB1ABC";
        QTest::newRow("own prefix") << with({{"mqtt_url", "mqtt://h"},
                                             {"mqtt_topic_prefix", "club/north/gw1"}})
                                    << on << ""
                                    << "club/north/gw1";
    }
    void setup()
    {
        QFETCH(QJsonObject, config);
        QFETCH(int, result);
        QFETCH(QString, errorPart);
        QFETCH(QString, prefix);
        const MqttSetup s = mqttSetup(config);
        QCOMPARE(int(s.result), result);
        QVERIFY2(s.error.contains(errorPart), qPrintable(s.error));
        if (s.result == MqttSetup::Result::On)
            QCOMPARE(s.settings.prefix, prefix);
        // The password is a setting, never part of a message.
        QVERIFY(!s.error.contains(QLatin1String("pw")) || errorPart == QLatin1String("mqtt_username"));
    }

    // The counterpart of the "missing CA file" row. The file is created empty and still gives On,
    // so this stage does not ask for a certificate in it. The directory has to outlive the call to
    // mqttSetup(), as it is deleted with its object.
    void existingCaFile()
    {
        QTemporaryDir dir;
        const QString ca = dir.filePath("ca.pem");
        QFile f(ca);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const MqttSetup s = mqttSetup({{"mqtt_url", "mqtts://h:8884"}, {"mqtt_ca_file", ca}});
        QCOMPARE(s.result, MqttSetup::Result::On);
        QCOMPARE(s.settings.caFile, ca);
    }

    void eventPayloads_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("keys");
        // QJsonObject::keys() returns names in sorted order and the lists are compared as they
        // stand, so these must be alphabetical. A new payload key goes into its sorted place here.
        const QStringList over{"callsign", "direction", "event", "room", "time"};
        QTest::newRow("over start") << int(GatewayEvent::Kind::OverStart) << "over_start" << over;
        QTest::newRow("over end") << int(GatewayEvent::Kind::OverEnd) << "over_end"
                                  << QStringList{"callsign", "direction", "duration_s", "event",
                                                 "how",      "room",      "time"};
        QTest::newRow("ptt") << int(GatewayEvent::Kind::Ptt) << "ptt"
                             << QStringList{"event", "keyed", "time"};
        QTest::newRow("squelch") << int(GatewayEvent::Kind::Squelch) << "squelch"
                                 << QStringList{"event", "open", "time"};
        QTest::newRow("link lost") << int(GatewayEvent::Kind::LinkLost) << "link_lost"
                                   << QStringList{"event", "link", "time"};
        QTest::newRow("emergency stop")
            << int(GatewayEvent::Kind::EmergencyStop) << "emergency_stop" << QStringList{"event", "time"};
    }
    void eventPayloads()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(QStringList, keys);
        GatewayEvent e;
        // Every field is filled whatever the kind, so a payload that let out a field of another
        // kind, such as a callsign in a PTT event, would show an extra key.
        e.kind = GatewayEvent::Kind(kind);
        e.direction = Direction::Downlink;
        e.callsign = "YC2XYZ";
        e.room = "Lobby";
        e.durationSeconds = 12.3456;
        e.how = "released";
        e.atMs = 1700000000123;
        const QJsonObject o = QJsonDocument::fromJson(eventMessage(e)).object();
        QCOMPARE(o.value("event").toString(), name);
        QCOMPARE(o.keys(), keys);
        // 1700000000123 ms since 1970, written in UTC. The milliseconds are kept and the trailing
        // Z marks the zone.
        QCOMPARE(o.value("time").toString(), QStringLiteral("2023-11-14T22:13:20.123Z"));
        // Durations are rounded to three decimals: 12.3456 becomes 12.346.
        if (o.contains("duration_s"))
            QCOMPARE(o.value("duration_s").toDouble(), 12.346);
    }

    void stateSnapshot()
    {
        MqttState s;
        s.callsign = "YB1ABC";
        s.version = "4.1.7";
        s.room = "Lobby";
        s.loggedIn = true;
        s.ptt = true;
        const QJsonObject o = QJsonDocument::fromJson(stateMessage(s)).object();
        // The full key list is expected although this test sets only some of the fields, so a
        // subscriber finds every key even where the value is a default.
        QCOMPARE(o.keys(), (QStringList{"callsign", "links", "ptt", "room", "room_members", "squelch",
                                        "transmitting", "version"}));
        QCOMPARE(o.value("links").toObject().value("logged_in").toBool(), true);
        // The server link was left unset while loggedIn was set: each flag is reported as given,
        // and one is not derived from the other.
        QCOMPARE(o.value("links").toObject().value("server").toBool(), false);
        QCOMPARE(o.value("ptt").toBool(), true);
    }

    void queueDropsTheOldest()
    {
        // With room for two, push() returns how many messages were dropped to make space: 0, 0,
        // then 1 as "1" gives way to "3". What remains is taken in the order it came, "2" before
        // "3".
        BoundedQueue q(2);
        QCOMPARE(q.push({"t", "1"}), 0);
        QCOMPARE(q.push({"t", "2"}), 0);
        QCOMPARE(q.push({"t", "3"}), 1);
        QCOMPARE(q.take().payload, QByteArray("2"));
        QCOMPARE(q.take().payload, QByteArray("3"));
        QVERIFY(q.empty());
    }
};

// The tests need no window system, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestMqttSettings)
#include "test_mqtt_settings.moc"
