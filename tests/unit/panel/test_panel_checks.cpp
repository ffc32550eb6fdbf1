// What the operator types is checked before anything is written: the
// ranges of the key table, the room-name rule, callsigns and passwords,
// device names in the forms the daemon accepts.
#include "panel/checks.h"
#include "panel/devices.h"
#include "panel/panelconfig.h"
#include "panel/settingkeys.h"

#include <QJsonArray>
#include <QtTest>

// Feeds operator input to the panel's check functions, mostly by table, and compares whether each
// value is accepted. A check answers with a message and an empty message means accepted, so the
// tests look at isEmpty() and leave the wording free. Settings go through the key table first:
// findSettingKey() gives the entry and checkSetting() applies its rule. The remaining tests cover
// the device lists offered to the operator, whose sound card values are passed back through the
// same check, and the parsing of the panel's own configuration.
class TestPanelChecks : public QObject
{
    Q_OBJECT

private slots:
    void settings_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("gain 0") << "mic_gain" << QJsonValue(0) << true;
        QTest::newRow("gain 200") << "speaker_gain" << QJsonValue(200) << true;
        QTest::newRow("gain 201") << "mic_gain" << QJsonValue(201) << false;
        QTest::newRow("gain -1") << "mic_gain" << QJsonValue(-1) << false;
        // Gains have to be whole numbers, while the tone rows below accept 2.5.
        QTest::newRow("gain not whole") << "mic_gain" << QJsonValue(80.5) << false;
        // A number in quotes is refused, not converted, so what is stored keeps its JSON type.
        QTest::newRow("gain as text") << "mic_gain" << QJsonValue("80") << false;
        QTest::newRow("port 1") << "server_port" << QJsonValue(1) << true;
        QTest::newRow("port 65535") << "server_port" << QJsonValue(65535) << true;
        QTest::newRow("port 0") << "server_port" << QJsonValue(0) << false;
        QTest::newRow("port 70000") << "server_port" << QJsonValue(70000) << false;
        QTest::newRow("tone -12") << "tx_bass" << QJsonValue(-12) << true;
        QTest::newRow("tone 2.5") << "rx_treble" << QJsonValue(2.5) << true;
        QTest::newRow("tone 12.5") << "rx_mid" << QJsonValue(12.5) << false;
        QTest::newRow("time-out 180") << "tot_duration" << QJsonValue(180) << true;
        // 100 is refused although 180 passes, and likewise 9601 beside 9600 below: these keys do
        // not accept every whole number up to a limit.
        QTest::newRow("time-out 100") << "tot_duration" << QJsonValue(100) << false;
        QTest::newRow("speed 9600") << "baudrate" << QJsonValue(9600) << true;
        QTest::newRow("speed 9601") << "baudrate" << QJsonValue(9601) << false;
        QTest::newRow("polarity bool") << "cos_logic_high" << QJsonValue(false) << true;
        // 0 is not taken for false; a polarity has to be a JSON boolean.
        QTest::newRow("polarity number") << "cos_logic_high" << QJsonValue(0) << false;
        QTest::newRow("host name") << "server_address" << QJsonValue("central.example.net") << true;
        QTest::newRow("host v4") << "server_address" << QJsonValue("192.168.1.20") << true;
        QTest::newRow("host with space") << "server_address" << QJsonValue("a b") << false;
        QTest::newRow("host with slash") << "server_address" << QJsonValue("http://x") << false;
        QTest::newRow("room") << "default_room" << QJsonValue("Jawa Timur") << true;
        QTest::newRow("room with quote") << "default_room" << QJsonValue("a\"b") << false;
        // A line feed in a name would begin a second line wherever the name is sent as part of a
        // line of text.
        QTest::newRow("room with line feed") << "default_room" << QJsonValue("a\nJOIN b") << false;
        QTest::newRow("room blank") << "default_room" << QJsonValue("   ") << false;
        // U+0080 to U+009F are the C1 control characters; terminals may treat U+009B as the start
        // of a control sequence. The rows below mark the upper edge: U+009F is still refused, and
        // U+00A0, the no-break space, passes.
        QTest::newRow("room with a C1 character")
            << "default_room" << QJsonValue(QString("a") + QChar(0x9b) + "2J") << false;
        QTest::newRow("room with U+009F")
            << "default_room" << QJsonValue(QString("a") + QChar(0x9f)) << false;
        QTest::newRow("room with U+00A0")
            << "default_room" << QJsonValue(QString("a") + QChar(0xa0) + "b") << true;
        QTest::newRow("profile with a C1 character")
            << "mqtt_username" << QJsonValue(QString("a") + QChar(0x80)) << false;
        QTest::newRow("room 65 characters") << "default_room" << QJsonValue(QString(65, 'r')) << false;
        QTest::newRow("by-id port") << "serial_port"
                                    << QJsonValue("/dev/serial/by-id/usb-1a86_USB-if00-port0") << true;
        // An empty value is a valid choice here and means that no board is used.
        QTest::newRow("no board") << "serial_port" << QJsonValue("") << true;
        QTest::newRow("port outside /dev") << "serial_port" << QJsonValue("/etc/shadow") << false;
        // Begins with /dev/, so comparing the start of the path is not enough: the ".." has to be
        // noticed as well.
        QTest::newRow("port climbing out") << "serial_port" << QJsonValue("/dev/../etc/shadow") << false;
        QTest::newRow("card hw") << "audio_input" << QJsonValue("hw:1,0") << true;
        QTest::newRow("card plughw") << "audio_input" << QJsonValue("plughw:CARD=Device,DEV=0") << true;
        // Accepted because settings() passes "vokar_test" as a defined name. The next row has the
        // same form but is not in that list.
        QTest::newRow("card defined") << "audio_input" << QJsonValue("vokar_test") << true;
        QTest::newRow("card undefined") << "audio_input" << QJsonValue("nosuchpcm") << false;
        // ALSA's file plugin takes a path, so such a name would point at a file and not at a card.
        QTest::newRow("card file plugin") << "audio_input" << QJsonValue("file:'/etc/passwd'") << false;
        // Mirrors mqttSetup(), where a configuration without a URL means off.
        QTest::newRow("no broker") << "mqtt_url" << QJsonValue("") << true;
        QTest::newRow("broker") << "mqtt_url" << QJsonValue("mqtts://broker.example.net:8883") << true;
        QTest::newRow("broker port 0") << "mqtt_url" << QJsonValue("mqtt://broker:0") << false;
        QTest::newRow("broker not a url") << "mqtt_url" << QJsonValue("broker:1883") << false;
        // A relative path would depend on the working directory of the process that reads it.
        QTest::newRow("relative CA file") << "mqtt_ca_file" << QJsonValue("ca.pem") << false;
        QTest::newRow("CA file") << "mqtt_ca_file" << QJsonValue("/etc/ssl/club-ca.pem") << true;
        QTest::newRow("wildcard prefix") << "mqtt_topic_prefix" << QJsonValue("vokar/+") << false;
        QTest::newRow("prefix") << "mqtt_topic_prefix" << QJsonValue("club/north/YB1ABC") << true;
        QTest::newRow("broker password with line feed") << "mqtt_password" << QJsonValue("a\nb") << false;
    }
    void settings()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, accepted);
        const SettingKey *k = findSettingKey(key);
        // An unknown key gives a null pointer, and the next line dereferences it. A misspelt key
        // in the table stops here.
        QVERIFY(k);
        const QString message = checkSetting(*k, value, {"vokar_test"});
        QCOMPARE(message.isEmpty(), accepted);
    }

    void everyKeyHasASectionAndAnApplyText()
    {
        for (const SettingKey &k : settingKeys()) {
            // A key in any other section fails, so adding a section to the table means adding it
            // here too.
            QVERIFY2(QStringList({"audio", "radio", "network", "mqtt"}).contains(k.section),
                     qPrintable(k.key));
            QVERIFY(!applyText(k.apply).isEmpty());
            // Every key needs a real default value. false, 0 or an empty text will do, but null or
            // undefined will not.
            QVERIFY2(!k.fallback.isUndefined() && !k.fallback.isNull(), qPrintable(k.key));
        }
    }

    void credentials_data()
    {
        QTest::addColumn<QString>("callsign");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << "YB0ABC"
                               << "s3cret" << true;
        // The slash is allowed for suffixes such as /P, so a callsign is not limited to letters
        // and digits.
        QTest::newRow("portable") << "YB0ABC/P"
                                  << "s3cret" << true;
        QTest::newRow("callsign too short") << "YB"
                                            << "s3cret" << false;
        QTest::newRow("callsign with space") << "YB0 ABC"
                                             << "s3cret" << false;
        QTest::newRow("callsign with markup") << "<b>YB0</b>"
                                              << "s3cret" << false;
        QTest::newRow("empty password") << "YB0ABC"
                                        << "" << false;
        // The carriage return and line feed would end the login line early and leave QUIT standing
        // as a line of its own.
        QTest::newRow("password ends the line") << "YB0ABC"
                                                << "pw\r\nQUIT" << false;
        QTest::newRow("password with a quote") << "YB0ABC"
                                               << "a\"b\"c" << true;
        // The login line separates its fields by spaces and never quotes them.
        QTest::newRow("password with a space") << "YB0ABC"
                                               << "a b" << false;
        QTest::newRow("password with a tab") << "YB0ABC"
                                             << "a\tb" << false;
        // Built from a QChar so that the character is exactly U+0085, whatever encoding the source
        // file is read in.
        QTest::newRow("password with a C1 character") << "YB0ABC" << QString("a") + QChar(0x85) << false;
    }
    void credentials()
    {
        QFETCH(QString, callsign);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        // The two checks are joined, so a failure does not tell which one refused. Each refused
        // row therefore keeps its other field good: "YB" comes with "s3cret", and the faulty
        // passwords come with "YB0ABC".
        QCOMPARE(checkCallsign(callsign).isEmpty() && checkNetworkPassword(password).isEmpty(), accepted);
    }

    void panelPasswordNeedsEightCharacters()
    {
        // Seven characters and eight, the two sides of the limit.
        QVERIFY(!checkPanelPassword("1234567").isEmpty());
        QVERIFY(checkPanelPassword("12345678").isEmpty());
    }

    void soundCardsInTheDaemonsForms()
    {
        // The layout of /proc/asound/cards: two lines for a card, of which the indented second one
        // must not be taken for another card. The short name is padded with blanks inside the
        // brackets and has to be trimmed.
        const QString cards = QStringLiteral(" 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
                                             "                      HDA Intel PCH at 0xf7f10000 irq 33\n"
                                             " 1 [Device         ]: USB-Audio - USB Audio Device\n"
                                             "                      C-Media USB Audio Device at usb-1\n");
        const std::vector<DeviceChoice> choices = soundCardsFromProc(cards);
        QStringList values;
        for (const DeviceChoice &c : choices) {
            values << c.value;
            // Every value offered must pass the check that is applied when it is chosen. The list
            // of defined names is empty here, so the values must pass by their form alone.
            QVERIFY2(checkSoundCard(c.value, {}).isEmpty(), qPrintable(c.value));
        }
        // Each card gives two choices, first by name and then by number. The name keeps pointing
        // at the same card if the numbers change, for instance after a USB card is plugged in
        // elsewhere.
        QCOMPARE(values,
                 QStringList({"plughw:CARD=PCH,DEV=0", "hw:0,0", "plughw:CARD=Device,DEV=0", "hw:1,0"}));
        // Index 2 is the first choice of the second card, as each card takes two places.
        QVERIFY(choices.at(2).label.contains("USB Audio Device"));
    }

    void serialPortsByTheirStableNames()
    {
        QTemporaryDir dir;
        // A link to /dev/null stands for a device, so no hardware is needed. The value must be the
        // path of the link, which stays the same when the target is renumbered; the label shows
        // the target.
        QVERIFY(QFile::link("/dev/null", dir.filePath("usb-1a86_USB_Serial-if00-port0")));
        const std::vector<DeviceChoice> ports = serialPorts(dir.path());
        QCOMPARE(int(ports.size()), 1);
        QCOMPARE(ports.at(0).value, dir.filePath("usb-1a86_USB_Serial-if00-port0"));
        QVERIFY(ports.at(0).label.contains("/dev/null"));
    }

    void panelConfiguration_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("port");
        QTest::newRow("empty object: defaults") << QByteArray("{}") << true << 80;
        QTest::newRow("high port") << QByteArray(R"({"port": 8088, "address": "127.0.0.1"})") << true << 8088;
        // Port 0 asks the operating system to pick a free port when binding, so it is valid here,
        // unlike server_port in the settings table.
        QTest::newRow("any port") << QByteArray(R"({"port": 0})") << true << 0;
        QTest::newRow("port too large") << QByteArray(R"({"port": 65536})") << false << 0;
        QTest::newRow("port as text") << QByteArray(R"({"port": "80"})") << false << 0;
        // A TLS server needs the certificate and its private key together, so half a pair is
        // refused at parsing.
        QTest::newRow("certificate without key") << QByteArray(R"({"tls_cert": "/etc/c.pem"})") << false << 0;
        QTest::newRow("not an object") << QByteArray("[]") << false << 0;
        // A JSON object in memory holds one value for a name, so the repetition has to be found
        // while reading the text; afterwards one of the two ports would be gone without a word.
        QTest::newRow("repeated key") << QByteArray(R"({"port": 1, "port": 2})") << false << 0;
    }
    void panelConfiguration()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, accepted);
        QFETCH(int, port);
        QString error;
        const std::optional<PanelConfig> config = parsePanelConfig(json, "/www", &error);
        QCOMPARE(bool(config), accepted);
        if (config) {
            QCOMPARE(config->port, port);
            // The directory given as an argument is used because no row sets one. The root below
            // is likewise the built-in default.
            QCOMPARE(config->wwwDir, QString("/www"));
            QCOMPARE(config->root, QString("/opt/vokar-appliance"));
        } else {
            // A refusal has to come with a reason that can be shown.
            QVERIFY(!error.isEmpty());
        }
    }
};

// Unlike the other tests this uses QTEST_MAIN, which picks the application class by the Qt modules
// in use: with Qt GUI enabled it needs a platform plugin, for example offscreen on a machine
// without a display.
QTEST_MAIN(TestPanelChecks)
#include "test_panel_checks.moc"
