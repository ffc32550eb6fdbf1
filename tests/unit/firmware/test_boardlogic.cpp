// The firmware's line parser and squelch debounce, compiled for the host.
extern "C" {
#include "firmware/debounce.h"
#include "firmware/lineparser.h"
#include "firmware/timing.h"
}

#include <QtTest>

Q_DECLARE_METATYPE(command_t)

class TestBoardLogic : public QObject
{
    Q_OBJECT

    // Feeds the bytes; the commands completed by their line feeds.
    static QList<int> parse(const QByteArray &bytes)
    {
        line_parser_t p;
        // The parser keeps its partial line in p between bytes, so it must be initialised before
        // the first feed. A fresh one per call keeps the rows independent.
        line_parser_init(&p);
        QList<int> out;
        for (char c : bytes) {
            // The cast keeps bytes above 0x7F from being passed on as negative values where char
            // is signed.
            const command_t cmd = line_parser_feed(&p, uint8_t(c));
            // Each line feed adds exactly one entry, CMD_NONE included, so the length of the
            // result is also the number of lines seen.
            if (c == '\n')
                out << cmd;
        }
        return out;
    }

private slots:
    void lines_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QList<int>>("commands");
        QTest::newRow("ping") << QByteArray("PING\n") << QList<int>{CMD_PING};
        // A single CR before the line feed is dropped, so both line endings give the same command.
        QTest::newRow("ping crlf") << QByteArray("PING\r\n") << QList<int>{CMD_PING};
        QTest::newRow("key") << QByteArray("PTT:1\n") << QList<int>{CMD_PTT_ON};
        QTest::newRow("release") << QByteArray("PTT:0\n") << QList<int>{CMD_PTT_OFF};
        QTest::newRow("cos high 0") << QByteArray("CONFIG:COS_HIGH:0\n") << QList<int>{CMD_COS_HIGH_0};
        QTest::newRow("cos high 1") << QByteArray("CONFIG:COS_HIGH:1\r\n") << QList<int>{CMD_COS_HIGH_1};
        QTest::newRow("invert 0") << QByteArray("CONFIG:PTT_INVERT:0\n") << QList<int>{CMD_PTT_INVERT_0};
        QTest::newRow("invert 1") << QByteArray("CONFIG:PTT_INVERT:1\n") << QList<int>{CMD_PTT_INVERT_1};
        QTest::newRow("the host's start") << QByteArray("CONFIG:COS_HIGH:1\nCONFIG:PTT_INVERT:0\nPTT:1\n")
                                          << QList<int>{CMD_COS_HIGH_1, CMD_PTT_INVERT_0, CMD_PTT_ON};
        // Adversarial: near misses are not commands, and do not spoil the next line.
        QTest::newRow("lower case") << QByteArray("ptt:1\nPING\n") << QList<int>{CMD_NONE, CMD_PING};
        // A line must match as a whole: "PTT:10" starts with a valid command and is still refused.
        QTest::newRow("trailing text") << QByteArray("PTT:1 \nPTT:10\n") << QList<int>{CMD_NONE, CMD_NONE};
        QTest::newRow("leading space") << QByteArray(" PTT:1\n") << QList<int>{CMD_NONE};
        // One CR is removed and the other stays part of the text, so the line no longer matches.
        QTest::newRow("two CRs") << QByteArray("PTT:1\r\r\n") << QList<int>{CMD_NONE};
        // The input holds one line feed and so one line, "PTT:1" and "PING" with a CR between
        // them, which matches nothing.
        QTest::newRow("CR alone ends nothing") << QByteArray("PTT:1\rPING\n") << QList<int>{CMD_NONE};
        QTest::newRow("value out of range")
            << QByteArray("CONFIG:PTT_INVERT:2\nPTT:2\n") << QList<int>{CMD_NONE, CMD_NONE};
        QTest::newRow("empty lines") << QByteArray("\n\r\n") << QList<int>{CMD_NONE, CMD_NONE};
        // The length of 7 is given because the literal would otherwise end at its zero byte. A
        // parser that compared the line as a C string would stop there as well and wrongly see
        // "PTT:1".
        QTest::newRow("zero byte") << QByteArray("PTT:1\0\n", 7) << QList<int>{CMD_NONE};
        QTest::newRow("prefix") << QByteArray("PTT:\nCONFIG:COS_HIGH:\n") << QList<int>{CMD_NONE, CMD_NONE};
        // The overlong line is dropped up to its line feed, including the command at its end, and
        // the next line is parsed afresh.
        QTest::newRow("overlong then command")
            << QByteArray(QByteArray(200, 'x') + "PTT:1\nPTT:1\n") << QList<int>{CMD_NONE, CMD_PTT_ON};
        // Two 19-character commands in a row make a line of 38. Neither its beginning nor its end
        // may be taken for a command.
        QTest::newRow("overlong ending in a command")
            << QByteArray("CONFIG:PTT_INVERT:1CONFIG:PTT_INVERT:1\n") << QList<int>{CMD_NONE};
    }
    void lines()
    {
        QFETCH(QByteArray, input);
        QFETCH(QList<int>, commands);
        QCOMPARE(parse(input), commands);
    }

    void lineSplitAcrossBytesArrivesOnce()
    {
        line_parser_t p;
        line_parser_init(&p);
        const QByteArray text("CONFIG:PTT_INVERT:1\r\n");
        // Covers the first 20 of the 21 bytes, the CR among them, and expects no command from any
        // of them. parse() could not show this, as it looks at results on line feeds alone.
        for (int i = 0; i < text.size() - 1; ++i)
            QCOMPARE(line_parser_feed(&p, uint8_t(text[i])), CMD_NONE);
        QCOMPARE(line_parser_feed(&p, '\n'), CMD_PTT_INVERT_1);
    }

    // Input per 1 ms tick ('0'/'1'), and the ticks (1-based) at which the
    // reported state changes, with the state it changes to.
    void debounce_data()
    {
        QTest::addColumn<QByteArray>("input");
        // Tick and state share one number: a change to open at tick 20 is 201, a change to closed
        // at tick 80 is 800.
        QTest::addColumn<QList<int>>("changes"); // tick * 10 + state

        const QByteArray open20(DEBOUNCE_MS, '1');
        const QByteArray open19(DEBOUNCE_MS - 1, '1');
        QTest::newRow("quiet") << QByteArray(100, '0') << QList<int>{};
        // Reported once, at tick 20 with DEBOUNCE_MS at 20. The 30 further open ticks must not
        // report it again.
        QTest::newRow("held open") << QByteArray(open20 + QByteArray(30, '1'))
                                   << QList<int>{int(DEBOUNCE_MS) * 10 + 1};
        QTest::newRow("one tick short") << QByteArray(open19 + QByteArray(50, '0')) << QList<int>{};
        // 19 open ticks, a closed one at tick 20, then 20 open ones from 21 to 40: the change
        // comes at tick 40, giving 401, because the count starts over.
        QTest::newRow("glitch restarts the count")
            << QByteArray(open19 + "0" + open20) << QList<int>{int(2 * DEBOUNCE_MS) * 10 + 1};
        // Open for 60 ticks, then closed from 61 to 80. Closing needs the same 20 ticks as
        // opening, so the second change is at tick 80, giving 800.
        QTest::newRow("open then closed")
            << QByteArray(open20 + QByteArray(40, '1') + QByteArray(DEBOUNCE_MS, '0'))
            << QList<int>{int(DEBOUNCE_MS) * 10 + 1, int(DEBOUNCE_MS * 2 + 40) * 10};
        // The replacement turns 200 characters into 400 alternating ticks, in which no level lasts
        // longer than one tick.
        QTest::newRow("chatter never settles") << QByteArray(200, 'x').replace("x", "10") << QList<int>{};
        // 19 closed ticks are one too few, so the state stays open and nothing is reported after
        // the first change.
        QTest::newRow("short close while open")
            << QByteArray(open20 + QByteArray(DEBOUNCE_MS - 1, '0') + QByteArray(40, '1'))
            << QList<int>{int(DEBOUNCE_MS) * 10 + 1};
    }
    void debounce()
    {
        QFETCH(QByteArray, input);
        QFETCH(QList<int>, changes);
        debounce_t d;
        debounce_init(&d);
        QList<int> seen;
        // debounce_tick returns true on the tick where the state changes, and d.state then holds
        // the new state. The index is raised by one because the ticks in the table count from 1.
        for (int i = 0; i < input.size(); ++i)
            if (debounce_tick(&d, input[i] == '1'))
                seen << (i + 1) * 10 + d.state;
        QCOMPARE(seen, changes);
    }

    // The simulator tests measure the board against its own constants; these
    // are the values the daemon relies on.
    void timingConstants_data()
    {
        // Both columns are 64 bits wide, so the firmware's constants compare in one type whatever
        // type their header gives them.
        QTest::addColumn<qulonglong>("value");
        QTest::addColumn<qulonglong>("expected");
        QTest::newRow("squelch debounce 20 ms") << qulonglong(DEBOUNCE_MS) << 20ull;
        QTest::newRow("host silence 15 s") << qulonglong(HOST_TIMEOUT_MS) << 15000ull;
    }
    void timingConstants()
    {
        QFETCH(qulonglong, value);
        QFETCH(qulonglong, expected);
        QCOMPARE(value, expected);
    }

    // The hard limit never cuts an over the daemon's own time-out allows
    // (at most 180 s).
    void keyDownLimitAboveLongestTimeOut() { QVERIFY(KEYDOWN_LIMIT_MS > 180000ul); }
};

// No application object is created: the code under test is plain C functions that need no event
// loop.
QTEST_APPLESS_MAIN(TestBoardLogic)
#include "test_boardlogic.moc"
