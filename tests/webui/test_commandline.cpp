/*
 * Checks the helpers that build control lines and limit numeric settings, by comparing their
 * results with tables of expected values. fillControlLine puts values into a format with numbered
 * placeholders and gives no line at all when a value would break the line's structure;
 * accountUpdateLine refuses in the same way. The two _data methods supply rows which Qt Test feeds
 * one at a time to the slot of the same base name, so column names and QFETCH names must match.
 * The tests share no state.
 */
#include "webui/commandline.h"

#include <QtTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void fill_data();
    void fill();
    void accountUpdate();
    void corrections_data();
    void corrections();
};

void TestCommandLine::fill_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("line");

    QTest::newRow("quoted and plain") << "ADMIN_CREATE_ROOM \"%1\" %2" << QStringList{"Net Room", "50"}
                                      << true << "ADMIN_CREATE_ROOM \"Net Room\" 50";
    // Chained QString::arg calls would fill the %2 that came in with the first value. The expected
    // line needs a single pass over the format, with inserted text never scanned again.
    QTest::newRow("placeholder text in a value is not filled again")
        << "ADMIN_EDIT_ROOM \"%1\" \"%2\" %3 \"\"" << QStringList{"%2", "%3", "10"} << true
        << "ADMIN_EDIT_ROOM \"%2\" \"%3\" 10 \"\"";
    QTest::newRow("value holding %3 sent as it is")
        << "JOIN %1" << QStringList{"Room %3"} << true << "JOIN Room %3";
    QTest::newRow("two digit placeholders")
        << "X %1 %10 %11 \"%12\"" << QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}
        << true << "X a j k \"l\"";
    // A second digit counts only if there are enough values: with one value, %10 is %1 followed by
    // a literal 0, while the twelve values above make it the tenth, j.
    QTest::newRow("%10 with fewer values is %1 then 0") << "X %10" << QStringList{"a"} << true << "X a0";
    QTest::newRow("double quote in an unquoted field")
        << "ADMIN_MOVE 5 %1" << QStringList{"a\"b"} << true << "ADMIN_MOVE 5 a\"b";
    QTest::newRow("empty quoted value")
        << "ADMIN_DELETE_ROOM \"%1\"" << QStringList{""} << true << "ADMIN_DELETE_ROOM \"\"";
    // Inside quotes this character would end the field early, so the line is refused; the unquoted
    // row above lets it through.
    QTest::newRow("double quote in a quoted field")
        << "ADMIN_DELETE_ROOM \"%1\"" << QStringList{"a\"b"} << false << "";
    QTest::newRow("line feed in a plain field") << "JOIN %1" << QStringList{"Lobby\nQUIT"} << false << "";
    QTest::newRow("carriage return in a quoted field")
        << "ADMIN_RESET_PASSWORD 3 \"%1\"" << QStringList{"pw\r"} << false << "";
}

void TestCommandLine::fill()
{
    QFETCH(QString, format);
    QFETCH(QStringList, values);
    QFETCH(bool, allowed);
    QFETCH(QString, line);
    const std::optional<QString> filled = fillControlLine(format, values);
    // A failing QCOMPARE leaves the function, so the optional is read below only when it holds a
    // line.
    QCOMPARE(filled.has_value(), allowed);
    if (allowed)
        QCOMPARE(*filled, line);
}

void TestCommandLine::accountUpdate()
{
    AccountUpdate u;
    u.userId = 12;
    u.name = "Budi %2";
    u.responsibleCallsign = "YB1AA";
    u.status = "active";
    u.gatewayName = "GW Bandung";
    u.frequency = "145.500";
    u.location = "Bandung";
    u.whatsapp = "0812";
    u.approved = 1;
    u.licenseExpiry = "2030-01-01";
    QCOMPARE(*accountUpdateLine(u),
             QString("ADMIN_UPDATE_USER 12 \"Budi %2\" \"YB1AA\" \"active\" \"GW Bandung\" \"145.500\" "
                     "\"Bandung\" \"\" \"0812\" 1 0 \"2030-01-01\""));

    // Every quoted field is checked, the last one too.
    u.licenseExpiry = "2030\"";
    QVERIFY(!accountUpdateLine(u));
    u.licenseExpiry.clear();
    // The expiry was cleared first, which leaves the line feed as the only cause of refusal.
    u.gatewayName = "GW\n";
    QVERIFY(!accountUpdateLine(u));
}

void TestCommandLine::corrections_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("gain");
    QTest::addColumn<int>("timeout");

    QTest::newRow("0") << 0 << 0 << 0;
    QTest::newRow("-5") << -5 << 0 << 0;
    QTest::newRow("30") << 30 << 30 << 0;
    QTest::newRow("60") << 60 << 60 << 60;
    QTest::newRow("90") << 90 << 90 << 90;
    // 100 is a valid gain but no supported timeout, and unsupported timeouts become 0, not the
    // nearest supported one.
    QTest::newRow("100") << 100 << 100 << 0;
    QTest::newRow("120") << 120 << 120 << 120;
    QTest::newRow("180") << 180 << 180 << 180;
    QTest::newRow("200") << 200 << 200 << 0;
    QTest::newRow("250") << 250 << 200 << 0;
    QTest::newRow("300") << 300 << 200 << 0;
}

void TestCommandLine::corrections()
{
    QFETCH(int, value);
    QFETCH(int, gain);
    QFETCH(int, timeout);
    QCOMPARE(clampGain(value), gain);
    QCOMPARE(supportedTimeout(value), timeout);
}

QTEST_APPLESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
