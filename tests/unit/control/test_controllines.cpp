/*
 * Checks the text of the control commands a client sends: first the substitution of values into a
 * %1-style format, then the account update and the short command builders on top of it. Each
 * builder gives an optional string, and an empty optional means the values were refused, not that
 * the line is blank. The data methods build the rows and the slot of the same name without _data
 * compares them, one row per run. No state is shared between rows.
 */
#include "control/controllines.h"

#include <QtTest>

class TestControlLines : public QObject
{
    Q_OBJECT

private slots:
    void fill_data();
    void fill();
    void accountUpdate();
    void formatters_data();
    void formatters();
};

void TestControlLines::fill_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("line");

    // The quotes belong to the format, not to the value, so a name with a space such as Net Room
    // stays one field on the wire.
    QTest::newRow("quoted and plain") << "ADMIN_CREATE_ROOM \"%1\" %2" << QStringList{"Net Room", "50"}
                                      << true << "ADMIN_CREATE_ROOM \"Net Room\" 50";
    // Filling must be a single pass over the format. Replacing %1 first and then searching the
    // result for %2 would also hit the %2 that came from the first value.
    QTest::newRow("placeholder text in a value is not filled again")
        << "ADMIN_EDIT_ROOM \"%1\" \"%2\" %3 \"\"" << QStringList{"%2", "%3", "10"} << true
        << "ADMIN_EDIT_ROOM \"%2\" \"%3\" 10 \"\"";
    QTest::newRow("value holding %3 sent as it is")
        << "JOIN %1" << QStringList{"Room %3"} << true << "JOIN Room %3";
    // The number after % is read as far as the values allow: %10 takes the tenth value, j, and not
    // the first value followed by a 0.
    QTest::newRow("two digit placeholders")
        << "X %1 %10 %11 \"%12\"" << QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}
        << true << "X a j k \"l\"";
    // With one value there is no tenth, so the same text is read as %1, giving a, and the 0 stays
    // literal.
    QTest::newRow("%10 with fewer values is %1 then 0") << "X %10" << QStringList{"a"} << true << "X a0";
    // A double quote is refused only where the format puts the placeholder in quotes. Here %1
    // stands bare, so the quote cannot end a field early.
    QTest::newRow("double quote in an unquoted field")
        << "ADMIN_MOVE 5 %1" << QStringList{"a\"b"} << true << "ADMIN_MOVE 5 a\"b";
    QTest::newRow("empty quoted value")
        << "ADMIN_DELETE_ROOM \"%1\"" << QStringList{""} << true << "ADMIN_DELETE_ROOM \"\"";
    QTest::newRow("double quote in a quoted field")
        << "ADMIN_DELETE_ROOM \"%1\"" << QStringList{"a\"b"} << false << "";
    // A line feed ends a command, so this value would turn one JOIN into two lines, the second
    // being QUIT. The break is refused in plain and quoted fields alike.
    QTest::newRow("line feed in a plain field") << "JOIN %1" << QStringList{"Lobby\nQUIT"} << false << "";
    QTest::newRow("carriage return in a quoted field")
        << "ADMIN_RESET_PASSWORD 3 \"%1\"" << QStringList{"pw\r"} << false << "";
}

void TestControlLines::fill()
{
    QFETCH(QString, format);
    QFETCH(QStringList, values);
    QFETCH(bool, allowed);
    QFETCH(QString, line);
    const std::optional<QString> filled = fillControlLine(format, values);
    // This must come before the dereference below: a failed QCOMPARE returns from the slot, so an
    // empty optional is never read.
    QCOMPARE(filled.has_value(), allowed);
    if (allowed)
        QCOMPARE(*filled, line);
}

void TestControlLines::accountUpdate()
{
    // Some values in the expected line are not set here: the "" between Bandung and 0812, and the
    // 0 after the approved flag.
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
    // Clearing the expiry leaves the gateway name as the one value that can cause the next
    // refusal.
    u.licenseExpiry.clear();
    u.gatewayName = "GW\n";
    QVERIFY(!accountUpdateLine(u));
}

using Formed = std::optional<QString>;
// QTest keeps column values by meta type, so the optional is declared as one before the column and
// QFETCH use it.
Q_DECLARE_METATYPE(Formed)

void TestControlLines::formatters_data()
{
    QTest::addColumn<Formed>("formed");
    QTest::addColumn<QString>("line"); // empty: refused

    auto row = [](const char *name, const Formed &formed, const char *line) {
        QTest::newRow(name) << formed << QString::fromUtf8(line);
    };
    row("login", loginLine("YB1ABC", "rahasia", "hw-01"), "LOGIN YB1ABC rahasia hw-01");
    // An empty hardware id drops the whole field along with the space before it.
    row("login without hwid", loginLine("YB1ABC", "rahasia", ""), "LOGIN YB1ABC rahasia");
    row("login substitutes once", loginLine("YB%2", "p%1%3", "h%1"), "LOGIN YB%2 p%1%3 h%1");
    row("login with a break in the password", loginLine("YB1ABC", "pw\nQUIT", ""), "");
    // A space would shift the fields: the server would read "two" as the hardware id.
    row("login with a space in the password", loginLine("YB1ABC", "one two", "hw-01"), "");
    row("login with a tab in the password", loginLine("YB1ABC", "one\ttwo", ""), "");
    row("login with a space in the callsign", loginLine("YB1 ABC", "rahasia", ""), "");
    // 0x9b lies among the C1 control characters, 0x80 to 0x9f. The rows below pin the edges: 0x7f
    // is refused, while 0x7e and 0xa0 pass.
    row("join with a C1 character", joinLine(QString("Lobby") + QChar(0x9b) + "2J"), "");
    row("join with DEL", joinLine(QString("Lobby") + QChar(0x7f)), "");
    row("join with the last character before C1", joinLine(QString("Lobby") + QChar(0x7e)), "JOIN Lobby~");
    row("join with the first character after C1", joinLine(QString("Caf") + QChar(0xa0)), "JOIN Caf\u00a0");
    row("join with spaces", joinLine("Ruang Satu"), "JOIN Ruang Satu");
    row("join with a quote", joinLine("a\"b"), "JOIN a\"b");
    row("join with LF", joinLine("Lobby\nQUIT"), "");
    row("TX_START", transmitStartLine("Lobby"), "TX_START \"Lobby\"");
    row("TX_START empty room", transmitStartLine(""), "TX_START \"\"");
    row("TX_STOP", transmitStopLine("Lobby"), "TX_STOP \"Lobby\"");
    // This builder lets a quote through inside a quoted field, unlike the room creation and
    // password rows, so its room name is not held to the quoting rule.
    row("TX_STOP keeps the server's room", transmitStopLine("a\"b"), "TX_STOP \"a\"b\"");
    row("user info", userInfoLine("yb1abc"), "USER_GET_INFO yb1abc");
    row("approve", approveUserLine(7), "ADMIN_APPROVE_USER 7");
    row("unapprove", unapproveUserLine(8), "ADMIN_UNAPPROVE_USER 8");
    row("kick", kickUserLine(9), "ADMIN_KICK 9");
    row("delete user", deleteUserLine(-3), "ADMIN_DELETE_USER -3");
    row("mute", muteUserLine(7, true), "ADMIN_MUTE 7 1");
    row("unmute", muteUserLine(5, false), "ADMIN_MUTE 5 0");
    row("move substitutes once", moveUserLine(12, "Ruang %1"), "ADMIN_MOVE 12 Ruang %1");
    row("move with CR", moveUserLine(12, "R\r"), "");
    row("reset hwid", resetHwidLine("YB2XYZ"), "ADMIN_RESET_HWID YB2XYZ");
    row("reset hwid with LF", resetHwidLine("YB2\n"), "");
    row("reset password", resetPasswordLine(4, "new pw"), "ADMIN_RESET_PASSWORD 4 \"new pw\"");
    row("reset password with a quote", resetPasswordLine(4, "a\"b"), "");
    row("create room", createRoomLine("Net Room", 50), "ADMIN_CREATE_ROOM \"Net Room\" 50");
    row("create room with a quote", createRoomLine("a\"b", 50), "");
    row("delete room", deleteRoomLine("Net"), "ADMIN_DELETE_ROOM \"Net\"");
    // The closing "" is a constant part of the command, as the builder takes just the two names
    // and a number.
    row("edit room", editRoomLine("Old", "New %1", 10), "ADMIN_EDIT_ROOM \"Old\" \"New %1\" 10 \"\"");
    row("edit room with a quote in the new name", editRoomLine("Old", "N\"", 10), "");
    row("room order unquoted", roomOrderLine("3,1,2"), "ADMIN_SET_ROOM_ORDER 3,1,2");
    row("room order with LF", roomOrderLine("3\n"), "");
    row("audio quality", audioQualityLine("standard"), "ADMIN_SET_AUDIO_QUALITY standard");
}

void TestControlLines::formatters()
{
    QFETCH(Formed, formed);
    QFETCH(QString, line);
    // Presence is compared with the expected text, so a builder that returned an empty string
    // instead of an empty optional would fail here.
    QCOMPARE(formed.has_value(), !line.isEmpty());
    if (formed)
        QCOMPARE(*formed, line);
}

QTEST_APPLESS_MAIN(TestControlLines)
#include "test_controllines.moc"
