/*
 * Fixes the table of configuration keys and the functions that read, write and correct their
 * values in a JSON object. The table slots compare the complete set of names and the complete set
 * of loader defaults, so a change to the table has to be made here too. The reader slots parse a
 * small JSON text and compare what the getters return for absent, mistyped, fractional and
 * out-of-range values; the writer slots compare the object that the setters build. Loader defaults
 * and reader defaults are separate sets: serial_port is "/dev/ttyUSB0" in the first and empty in
 * the second.
 */
#include "config/jsonread.h"
#include "config/keys.h"

#include <QJsonDocument>
#include <QSet>
#include <QtTest>

#include <limits>

// Qt Test finds a slot's rows by name, so a slot and its _data partner have to be renamed
// together. The class has no fields, so no slot depends on what another one left behind.
class TestKeys : public QObject
{
    Q_OBJECT

private slots:
    void eachKeyOnce();
    void loaderDefaults();
    void readers_data();
    void readers();
    void tones();
    void squelch_data();
    void squelch();
    void writers();
    void corrections_data();
    void corrections();
    void wholeNumbers_data();
    void wholeNumbers();
};

namespace {
// The text has to be a valid JSON object: for anything else, object() returns an empty one without
// an error.
QJsonObject parsed(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}
} // namespace

void TestKeys::eachKeyOnce()
{
    QSet<QString> names;
    for (const ConfigKey &key : configKeys()) {
        const QString name = QLatin1String(key.name);
        // Checked before the insert, because a set silently absorbs a second copy and the
        // comparison with the expected names would not notice it.
        QVERIFY2(!names.contains(name), key.name);
        names.insert(name);
        // Addresses are compared, not contents: the lookup has to return the table's own entry, so
        // both functions must work on the same storage and not on copies.
        QCOMPARE(findConfigKey(name), &key);
    }
    // The sets have to be equal, so a key added to or removed from the table fails until this list
    // follows. The order of the table is not checked.
    const QSet<QString> expected = {"server_address",
                                    "server_port",
                                    "callsign",
                                    "password",
                                    "hwid",
                                    "setup_completed",
                                    "auto_login",
                                    "is_admin",
                                    "user_id",
                                    "last_room",
                                    "default_room",
                                    "audio_input",
                                    "mic_gain",
                                    "speaker_gain",
                                    "agc_enabled",
                                    "tot_duration",
                                    "history_days",
                                    "tx_bass",
                                    "tx_mid",
                                    "tx_treble",
                                    "rx_bass",
                                    "rx_mid",
                                    "rx_treble",
                                    "serial_port",
                                    "baudrate",
                                    "cos_logic_high",
                                    "ptt_invert",
                                    "ptt_method",
                                    "cos_pin",
                                    "ptt_pin",
                                    "cos_timeout",
                                    "cos_min_ms",
                                    "cos_hang_ms",
                                    "ident_mode",
                                    "ident_callsign",
                                    "ident_interval_s",
                                    "ident_after_tx_only",
                                    "ident_cw_wpm",
                                    "ident_cw_hz",
                                    "ident_level_db",
                                    "courtesy_tone",
                                    "gateway_name",
                                    "frequency",
                                    "location",
                                    "whatsapp",
                                    "responsible_name",
                                    "responsible_callsign",
                                    "email",
                                    "mqtt_url",
                                    "mqtt_username",
                                    "mqtt_password",
                                    "mqtt_ca_file",
                                    "mqtt_topic_prefix"};
    QCOMPARE(names, expected);
    // "mic" is only the beginning of "mic_gain". The lookup has to match whole names and return
    // null for an unknown one.
    QVERIFY(!findConfigKey(QStringLiteral("mic")));
}

void TestKeys::loaderDefaults()
{
    QJsonObject filled;
    for (const ConfigKey &key : configKeys()) {
        // An undefined value marks a key that has no loader default. It must not be confused with
        // false or 0, which are real defaults of agc_enabled and tot_duration.
        if (!key.loaderDefault.isUndefined())
            filled.insert(QLatin1String(key.name), key.loaderDefault);
    }
    // The whole object is compared, so a key that newly gains a default fails here just as a
    // changed value does.
    QCOMPARE(filled, parsed(R"({"serial_port": "/dev/ttyUSB0", "baudrate": 9600, "ptt_method": "arduino",
        "cos_logic_high": true, "ptt_invert": false, "cos_pin": "COS", "ptt_pin": "RTS",
        "auto_login": true, "agc_enabled": false, "tot_duration": 0, "cos_timeout": 180, "cos_min_ms": 0,
        "cos_hang_ms": 0})"));
}

void TestKeys::readers_data()
{
    QTest::addColumn<QByteArray>("file");
    // Holds only the keys a row is about; getters for other keys are not called for that row. In
    // the first row the raw string is interrupted for VOKAR_DEFAULT_SERVER, a string literal that
    // the compiler joins with its neighbours into one JSON text.
    QTest::addColumn<QJsonObject>("expected");

    // What every reader returns, for the whole file and for each odd value.
    QTest::newRow("empty file: reader defaults")
        << QByteArray("{}")
        << parsed(R"({"server_address": ")" VOKAR_DEFAULT_SERVER R"(", "server_port": 8080, "callsign": "",
            "password": "", "hwid": "", "last_room": "", "default_room": "Lobby", "audio_input": "hw:1,0",
            "mic_gain": 80, "speaker_gain": 80, "agc_enabled": false, "tot_duration": 0, "serial_port": "",
            "baudrate": 9600, "cos_logic_high": true, "ptt_invert": false, "gateway_name": "", "frequency": "",
            "ident_mode": "off", "ident_callsign": "", "ident_interval_s": 600, "ident_after_tx_only": true,
            "ident_cw_wpm": 18, "ident_cw_hz": 800, "ident_level_db": -12, "courtesy_tone": "off"})");
    // Nothing is converted between types: "120" is not read as 120, the number 1 is not true, and
    // the string "false" leaves cos_logic_high at its default true. An explicit null counts as a
    // wrong type as well, so default_room gives "Lobby".
    QTest::newRow("wrong JSON types: reader defaults")
        << QByteArray(R"({"server_port": "9000", "callsign": 5, "mic_gain": "120", "agc_enabled": 1,
            "serial_port": 5, "cos_logic_high": "false", "default_room": null, "tot_duration": true})")
        << parsed(R"({"server_port": 8080, "callsign": "", "mic_gain": 80, "agc_enabled": false,
            "serial_port": "", "cos_logic_high": true, "default_room": "Lobby", "tot_duration": 0})");
    // The fallback is the default, not the nearest whole number: 99.9 gives 80, neither 99 nor
    // 100. 1e300 is whole but doesn't fit an int, and ends the same way.
    QTest::newRow("numbers that are not whole: reader defaults")
        << QByteArray(R"({"server_port": 8080.5, "mic_gain": 99.9, "baudrate": 1e300, "tot_duration": -0.5})")
        << parsed(R"({"server_port": 8080, "mic_gain": 80, "baudrate": 9600, "tot_duration": 0})");
    // A whole number outside the gain range moves to the nearest bound, 500 to 200 and -5 to 0.
    // The reader returns tot_duration as stored; limiting it to certain values is the task of
    // supportedTimeout, tested further down.
    QTest::newRow("gains clamped, time-out not")
        << QByteArray(R"({"mic_gain": 500, "speaker_gain": -5, "tot_duration": 45})")
        << parsed(R"({"mic_gain": 200, "speaker_gain": 0, "tot_duration": 45})");
    // The bound 200 itself is allowed, and 0.0 and 9000.0 count as whole, since JSON has a single
    // number type.
    QTest::newRow("gains at the bounds and a whole float")
        << QByteArray(R"({"mic_gain": 200, "speaker_gain": 0.0, "server_port": 9000.0})")
        << parsed(R"({"mic_gain": 200, "speaker_gain": 0, "server_port": 9000})");
    // With the next row this fixes both ends of each range: interval 60 to 3600, speed 5 to 20,
    // pitch 300 to 1500 and level -30 to 0. Values out of range go to the nearest end, not to the
    // default: a speed of 40 gives 20, not 18.
    QTest::newRow("identification clamped to its ranges")
        << QByteArray(
               R"({"ident_interval_s": 30, "ident_cw_wpm": 40, "ident_cw_hz": 100, "ident_level_db": 6})")
        << parsed(R"({"ident_interval_s": 60, "ident_cw_wpm": 20, "ident_cw_hz": 300, "ident_level_db": 0})");
    QTest::newRow("identification at the other ends")
        << QByteArray(
               R"({"ident_interval_s": 7200, "ident_cw_wpm": 1, "ident_cw_hz": 3000, "ident_level_db": -99})")
        << parsed(
               R"({"ident_interval_s": 3600, "ident_cw_wpm": 5, "ident_cw_hz": 1500, "ident_level_db": -30})");
    // The call sign comes back as written, in lower case and with its "/p".
    QTest::newRow("identification as set")
        << QByteArray(R"({"ident_mode": "voice", "ident_callsign": "yb1abc/p", "ident_interval_s": 900,
            "ident_after_tx_only": false, "ident_cw_wpm": 12, "ident_cw_hz": 650, "ident_level_db": -20,
            "courtesy_tone": "both"})")
        << parsed(R"({"ident_mode": "voice", "ident_callsign": "yb1abc/p", "ident_interval_s": 900,
            "ident_after_tx_only": false, "ident_cw_wpm": 12, "ident_cw_hz": 650, "ident_level_db": -20,
            "courtesy_tone": "both"})");
    // The empty default_room is a stored string, so it is returned and not replaced by "Lobby".
    // Defaults are for absent or mistyped keys, not for empty text.
    QTest::newRow("values as set")
        << QByteArray(R"({"callsign": "yb1abc", "last_room": "Net", "default_room": "", "agc_enabled": true,
            "ptt_invert": true, "serial_port": "/dev/ttyACM0", "baudrate": 115200})")
        << parsed(R"({"callsign": "yb1abc", "last_room": "Net", "default_room": "", "agc_enabled": true,
            "ptt_invert": true, "serial_port": "/dev/ttyACM0", "baudrate": 115200})");
}

void TestKeys::readers()
{
    QFETCH(QByteArray, file);
    QFETCH(QJsonObject, expected);
    const QJsonObject cfg = QJsonDocument::fromJson(file).object();

    using Reader = std::function<QJsonValue(const QJsonObject &)>;
    // Wrapping each result in a QJsonValue gives strings, numbers and booleans one signature, so a
    // single loop can compare them all. A key used in a row's expected object needs an entry here.
    const QHash<QString, Reader> readers = {
        {"server_address", [](const QJsonObject &o) { return QJsonValue(getServerAddress(o)); }},
        {"server_port", [](const QJsonObject &o) { return QJsonValue(getServerPort(o)); }},
        {"callsign", [](const QJsonObject &o) { return QJsonValue(getCallsign(o)); }},
        {"password", [](const QJsonObject &o) { return QJsonValue(getPassword(o)); }},
        {"hwid", [](const QJsonObject &o) { return QJsonValue(getHwid(o)); }},
        {"last_room", [](const QJsonObject &o) { return QJsonValue(getLastRoom(o)); }},
        {"default_room", [](const QJsonObject &o) { return QJsonValue(getDefaultRoom(o)); }},
        {"audio_input", [](const QJsonObject &o) { return QJsonValue(getAudioInput(o)); }},
        {"mic_gain", [](const QJsonObject &o) { return QJsonValue(getMicGain(o)); }},
        {"speaker_gain", [](const QJsonObject &o) { return QJsonValue(getSpeakerGain(o)); }},
        {"agc_enabled", [](const QJsonObject &o) { return QJsonValue(getAgcEnabled(o)); }},
        {"tot_duration", [](const QJsonObject &o) { return QJsonValue(getTotDuration(o)); }},
        {"serial_port", [](const QJsonObject &o) { return QJsonValue(getSerialPort(o)); }},
        {"baudrate", [](const QJsonObject &o) { return QJsonValue(getBaudrate(o)); }},
        {"cos_logic_high", [](const QJsonObject &o) { return QJsonValue(getCosLogicHigh(o)); }},
        {"ptt_invert", [](const QJsonObject &o) { return QJsonValue(getPttInvert(o)); }},
        {"gateway_name", [](const QJsonObject &o) { return QJsonValue(getGatewayName(o)); }},
        {"frequency", [](const QJsonObject &o) { return QJsonValue(getFrequency(o)); }},
        {"ident_mode", [](const QJsonObject &o) { return QJsonValue(getIdentMode(o)); }},
        {"ident_callsign", [](const QJsonObject &o) { return QJsonValue(getIdentCallsign(o)); }},
        {"ident_interval_s", [](const QJsonObject &o) { return QJsonValue(getIdentIntervalS(o)); }},
        {"ident_after_tx_only", [](const QJsonObject &o) { return QJsonValue(getIdentAfterTxOnly(o)); }},
        {"ident_cw_wpm", [](const QJsonObject &o) { return QJsonValue(getIdentCwWpm(o)); }},
        {"ident_cw_hz", [](const QJsonObject &o) { return QJsonValue(getIdentCwHz(o)); }},
        {"ident_level_db", [](const QJsonObject &o) { return QJsonValue(getIdentLevelDb(o)); }},
        {"courtesy_tone", [](const QJsonObject &o) { return QJsonValue(getCourtesyTone(o)); }},
    };
    // The loop follows the expected object, not the table of readers, so a row tests just the keys
    // it names.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        // Has to come before the call: for an unknown key value() returns an empty std::function,
        // and calling that throws.
        QVERIFY2(readers.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(readers.value(it.key())(cfg), it.value());
    }
}

void TestKeys::tones()
{
    // Covers a stored number, a wrong type ("1") and missing keys, the last two reading as 0. With
    // tx_mid mistyped and rx_mid set to 2.25, a mix-up of the two chains would show.
    const QJsonObject cfg = parsed(R"({"tx_bass": 3.5, "tx_mid": "1", "rx_treble": -6, "rx_mid": 2.25})");
    const ToneSetting tx = getTone(cfg, ToneChain::Transmit);
    QCOMPARE(tx.bass, 3.5f);
    QCOMPARE(tx.mid, 0.0f);
    QCOMPARE(tx.treble, 0.0f);
    const ToneSetting rx = getTone(cfg, ToneChain::Receive);
    QCOMPARE(rx.bass, 0.0f);
    QCOMPARE(rx.mid, 2.25f);
    QCOMPARE(rx.treble, -6.0f);
}

void TestKeys::squelch_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("hang");
    QTest::newRow("defaults") << QByteArray("{}") << 180 << 0 << 0;
    // A stored cos_timeout of 0 is a valid value and must not be taken for "not set", which would
    // give 180.
    QTest::newRow("as set") << QByteArray(R"({"cos_timeout": 0, "cos_min_ms": 300, "cos_hang_ms": 2000})")
                            << 0 << 300 << 2000;
    // Each value is one step outside its range: 3601 becomes 3600, -1 becomes 0 and 2001 becomes
    // 2000.
    QTest::newRow("clamped to the ranges")
        << QByteArray(R"({"cos_timeout": 3601, "cos_min_ms": -1, "cos_hang_ms": 2001})") << 3600 << 0 << 2000;
    // Here the defaults apply instead of the bounds: 10.5 gives 0 and not 10, and "60" gives 180.
    QTest::newRow("wrong types and fractions")
        << QByteArray(R"({"cos_timeout": "60", "cos_min_ms": 10.5, "cos_hang_ms": true})") << 180 << 0 << 0;
}

void TestKeys::squelch()
{
    QFETCH(QByteArray, file);
    const SquelchSetting read = getSquelch(QJsonDocument::fromJson(file).object());
    QTEST(read.timeoutSeconds, "timeout");
    QTEST(read.minMs, "min");
    QTEST(read.hangMs, "hang");
    // Written back, the values read the same.
    QJsonObject cfg;
    // The object starts empty, so what is read back can come only from the writer. The rows with
    // odd input also show that corrected values stay the same on a second pass.
    setSquelch(cfg, read);
    const SquelchSetting again = getSquelch(cfg);
    QCOMPARE(again.timeoutSeconds, read.timeoutSeconds);
    QCOMPARE(again.minMs, read.minMs);
    QCOMPARE(again.hangMs, read.hangMs);
    // The writer keeps a value out of range inside it.
    setSquelch(cfg, {5000, 9999, -3});
    // The braces give time-out, minimum and hang in that order, so 5000 becomes 3600, 9999 becomes
    // 2000 and -3 becomes 0. The object already held the three keys from the first write;
    // comparing it whole shows that they were replaced and nothing was added.
    QCOMPARE(cfg, parsed(R"({"cos_timeout": 3600, "cos_min_ms": 2000, "cos_hang_ms": 0})"));
}

void TestKeys::writers()
{
    // All setters write into one object that starts empty, so the comparison at the end catches a
    // wrong key name, a missing key and an extra one alike.
    QJsonObject cfg;
    setCallsign(cfg, "YB1ABC");
    setPassword(cfg, "pw");
    setHwid(cfg, "ab12");
    setSetupCompleted(cfg, true);
    setIsAdmin(cfg, false);
    setUserId(cfg, 17);
    setLastRoom(cfg, "Net");
    // The gains lie within 0 to 200 and the time-out is one that supportedTimeout keeps, so the
    // expected values hold whether or not a writer corrects its input.
    setMicGain(cfg, 120);
    setSpeakerGain(cfg, 90);
    setAgcEnabled(cfg, true);
    setTotDuration(cfg, 60);
    setCosLogicHigh(cfg, false);
    setPttInvert(cfg, true);
    // The order is bass, mid, treble. The numbers are exact in binary, so widening from float to
    // double keeps them equal to the JSON text; 0.1f would become about 0.1000000015 and differ
    // from 0.1.
    setTone(cfg, ToneChain::Transmit, {1.5f, -2.0f, 0.25f});
    setTone(cfg, ToneChain::Receive, {0.0f, 3.0f, -1.0f});
    setGatewayName(cfg, "GW");
    setFrequency(cfg, "145.500");
    setLocation(cfg, "Bandung");
    setWhatsapp(cfg, "0812");
    setResponsibleName(cfg, "Budi");
    setResponsibleCallsign(cfg, "YB1AA");
    setEmail(cfg, "a@b");
    // -2 and 3 match the floats -2.0f and 3.0f because JSON doesn't tell whole numbers from
    // floats.
    QCOMPARE(cfg, parsed(R"({"callsign": "YB1ABC", "password": "pw", "hwid": "ab12", "setup_completed": true,
        "is_admin": false, "user_id": 17, "last_room": "Net", "mic_gain": 120, "speaker_gain": 90,
        "agc_enabled": true, "tot_duration": 60, "cos_logic_high": false, "ptt_invert": true,
        "tx_bass": 1.5, "tx_mid": -2, "tx_treble": 0.25, "rx_bass": 0, "rx_mid": 3, "rx_treble": -1,
        "gateway_name": "GW", "frequency": "145.500", "location": "Bandung", "whatsapp": "0812",
        "responsible_name": "Budi", "responsible_callsign": "YB1AA", "email": "a@b"})"));
}

void TestKeys::corrections_data()
{
    // One input is passed to two unrelated functions: clampGain limits it to a range, while
    // supportedTimeout keeps only certain values and turns the others tested here into 0.
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("gain");
    QTest::addColumn<int>("timeout");

    QTest::newRow("0") << 0 << 0 << 0;
    QTest::newRow("-5") << -5 << 0 << 0;
    // A good gain but not a supported time-out: 30 is not raised to 60, it becomes 0.
    QTest::newRow("30") << 30 << 30 << 0;
    QTest::newRow("60") << 60 << 60 << 60;
    QTest::newRow("90") << 90 << 90 << 90;
    // Lies between the supported 90 and 120 and moves to neither; the time-out is 0.
    QTest::newRow("100") << 100 << 100 << 0;
    QTest::newRow("120") << 120 << 120 << 120;
    QTest::newRow("180") << 180 << 180 << 180;
    QTest::newRow("200") << 200 << 200 << 0;
    // Above both limits the two differ: the gain stops at 200, while the time-out drops to 0 and
    // doesn't stay at 180.
    QTest::newRow("250") << 250 << 200 << 0;
    QTest::newRow("300") << 300 << 200 << 0;
}

void TestKeys::corrections()
{
    QFETCH(int, value);
    QFETCH(int, gain);
    QFETCH(int, timeout);
    QCOMPARE(clampGain(value), gain);
    QCOMPARE(supportedTimeout(value), timeout);
}

void TestKeys::wholeNumbers_data()
{
    QTest::addColumn<double>("number");
    QTest::addColumn<bool>("whole");
    // Compared only when the number is whole; in the other rows the 0 is a filler.
    QTest::addColumn<int>("value");

    QTest::newRow("zero") << 0.0 << true << 0;
    QTest::newRow("negative") << -7.0 << true << -7;
    QTest::newRow("half") << 2.5 << false << 0;
    // There is no tolerance: a number very close to 1 is still a fraction and is not rounded up.
    QTest::newRow("just below one") << 0.9999999 << false << 0;
    // A double holds every 32-bit int exactly, so both ends of the range can be tested, and both
    // are accepted.
    QTest::newRow("int max") << double(std::numeric_limits<int>::max()) << true
                             << std::numeric_limits<int>::max();
    QTest::newRow("int min") << double(std::numeric_limits<int>::min()) << true
                             << std::numeric_limits<int>::min();
    // One above the largest int. Converting a double that doesn't fit an int is undefined
    // behaviour in C++, so the range has to be checked before the conversion.
    QTest::newRow("beyond int") << 2147483648.0 << false << 0;
    QTest::newRow("huge") << 1e300 << false << 0;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << false << 0;
    // Comparisons such as less than or greater than are false for NaN, so a check that only looks
    // for "too small" or "too large" would let it through.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << false << 0;
}

void TestKeys::wholeNumbers()
{
    QFETCH(double, number);
    QFETCH(bool, whole);
    QFETCH(int, value);
    const std::optional<int> read = wholeNumber(number);
    // The optional keeps "not a whole int" apart from a real 0: the row "zero" has a value, the
    // row "half" has none.
    QCOMPARE(read.has_value(), whole);
    // Reading an empty optional through * is undefined, so the value is compared only where one is
    // expected, after the check above has passed.
    if (whole)
        QCOMPARE(*read, value);
}

// Runs without an application object, so a slot added here can't rely on one, for example for an
// event loop or timers.
QTEST_APPLESS_MAIN(TestKeys)
#include "test_keys.moc"
