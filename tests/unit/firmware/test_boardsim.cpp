// The firmware's ELF in the AVR simulator, driven through its UART and pins
// in simulated time: the protocol, the polarities and their survival across a
// reset, the safe start, the debounce and the three watchdogs.
extern "C" {
#include "firmware/timing.h"
}
#include "tests/support/sim/boardsim.h"

#include <QtTest>

#include <memory>
#include <optional>

using Pin = BoardSim::Pin;
Q_DECLARE_METATYPE(BoardSim::Pin)

namespace {

constexpr uint64_t kMs = 1000;

QStringList texts(const std::vector<BoardSim::Line> &lines)
{
    QStringList out;
    for (const auto &l : lines)
        out << QString::fromStdString(l.text);
    return out;
}

const char *name(Pin p)
{
    return p == Pin::Low ? "low" : p == Pin::High ? "high" : "floating";
}

} // namespace

namespace QTest {
template <> char *toString(const BoardSim::Pin &p)
{
    return qstrdup(name(p));
}
} // namespace QTest

class TestBoardSim : public QObject
{
    Q_OBJECT

    std::unique_ptr<BoardSim> sim;

    // Sends a line and runs long enough for the board to take and answer it.
    void line(const char *text, double ms = 40)
    {
        sim->send(std::string(text) + "\n");
        sim->runMs(ms);
    }

    // The first line of this text the board has sent.
    std::optional<BoardSim::Line> find(const char *text) const
    {
        for (const auto &l : sim->lines())
            if (l.text == text)
                return l;
        return std::nullopt;
    }

private slots:
    void init()
    {
        sim = std::make_unique<BoardSim>(VOKAR_FIRMWARE_ELF);
        QVERIFY2(sim->ok(), sim->error().c_str());
    }
    void cleanup() { sim.reset(); }

    void startsReleasedAndAnnouncesOnce()
    {
        QCOMPARE(sim->ptt(), Pin::Floating); // in reset: the pull resistor holds the radio
        sim->runMs(0.1);
        QCOMPARE(sim->ptt(), Pin::Low);
        sim->runMs(500);
        QCOMPARE(texts(sim->lines()), (QStringList{"", "ARDUINO:READY"}));
        QCOMPARE(sim->ptt(), Pin::Low);
    }

    void protocol_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<BoardSim::Pin>("ptt");
        QTest::newRow("ping") << QByteArray("PING\n") << QStringList{"PONG"} << Pin::Low;
        QTest::newRow("ping crlf") << QByteArray("PING\r\n") << QStringList{"PONG"} << Pin::Low;
        QTest::newRow("key") << QByteArray("PTT:1\n") << QStringList{"PTT_ON"} << Pin::High;
        QTest::newRow("key crlf") << QByteArray("PTT:1\r\n") << QStringList{"PTT_ON"} << Pin::High;
        QTest::newRow("key, release")
            << QByteArray("PTT:1\nPTT:0\n") << QStringList{"PTT_ON", "PTT_OFF"} << Pin::Low;
        QTest::newRow("the host's start")
            << QByteArray("CONFIG:COS_HIGH:1\nCONFIG:PTT_INVERT:0\nPTT:1\nPING\n")
            << QStringList{"PTT_ON", "PONG"} << Pin::High;
        QTest::newRow("lower case") << QByteArray("ptt:1\nping\n") << QStringList{} << Pin::Low;
        QTest::newRow("extra text") << QByteArray("PTT:1 extra\nPING \n") << QStringList{} << Pin::Low;
        QTest::newRow("no line feed") << QByteArray("PTT:1\r") << QStringList{} << Pin::Low;
        QTest::newRow("noise, then a command")
            << QByteArray(QByteArray(300, '\x55') + "\nPTT:1\n") << QStringList{"PTT_ON"} << Pin::High;
    }
    void protocol()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, answers);
        QFETCH(BoardSim::Pin, ptt);
        sim->runMs(100);
        sim->clearLines();
        sim->send(input.toStdString());
        sim->runMs(400);
        QCOMPARE(texts(sim->lines()), answers);
        QCOMPARE(sim->ptt(), ptt);
    }

    // The PTT sense, set by the host, applies at once, also while keyed.
    void pttInversion()
    {
        sim->runMs(100);
        line("CONFIG:PTT_INVERT:1");
        QCOMPARE(sim->ptt(), Pin::High);
        line("PTT:1");
        QCOMPARE(sim->ptt(), Pin::Low);
        line("CONFIG:PTT_INVERT:0");
        QCOMPARE(sim->ptt(), Pin::High);
        line("CONFIG:PTT_INVERT:1");
        line("PTT:0");
        QCOMPARE(sim->ptt(), Pin::High);
    }

    // Rows: COS polarity and the input level that means "open".
    void squelch_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("openLevel");
        QTest::newRow("active high") << QByteArray("CONFIG:COS_HIGH:1\n") << true;
        QTest::newRow("active low") << QByteArray("CONFIG:COS_HIGH:0\n") << false;
    }
    void squelch()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, openLevel);
        sim->setSquelch(!openLevel);
        sim->runMs(100);
        sim->send(config.toStdString());
        sim->runMs(100);
        sim->clearLines();

        // A burst shorter than the debounce time is no change.
        sim->setSquelch(openLevel);
        sim->runMs(10);
        sim->setSquelch(!openLevel);
        sim->runMs(100);
        QCOMPARE(texts(sim->lines()), QStringList{});

        const uint64_t opened = sim->nowUs();
        sim->setSquelch(openLevel);
        sim->runMs(200);
        const uint64_t closed = sim->nowUs();
        sim->setSquelch(!openLevel);
        sim->runMs(200);
        const auto lines = sim->lines();
        QCOMPARE(texts(lines), (QStringList{"COS:1", "COS:0"}));
        // "About 20 ms": held that long, and reported without delay after it.
        for (uint64_t delay : {lines[0].atUs - opened, lines[1].atUs - closed}) {
            QVERIFY2(delay >= DEBOUNCE_MS * kMs, qPrintable(QString::number(delay)));
            QVERIFY2(delay <= (DEBOUNCE_MS + 5) * kMs, qPrintable(QString::number(delay)));
        }
    }

    void squelchOpenAtStartIsReported()
    {
        sim->setSquelch(true);
        sim->runMs(300);
        QCOMPARE(texts(sim->lines()), (QStringList{"", "ARDUINO:READY", "COS:1"}));
    }

    // A reset in the middle of a line: the announcement still arrives as a
    // line of its own.
    void resetMidLineAnnouncesCleanly()
    {
        sim->runMs(100);
        sim->send("PTT:1\n");
        sim->runMs(9); // PTT:1 taken, PTT_ON on its way
        sim->reset();
        sim->runMs(100);
        const QStringList lines = texts(sim->lines());
        QCOMPARE(lines.count("ARDUINO:READY"), 2);
        QCOMPARE(lines.last(), QString("ARDUINO:READY"));
        QVERIFY2(!lines.contains("PTT_ON"), qPrintable(lines.join('|'))); // it was cut off
        QCOMPARE(sim->ptt(), Pin::Low);
    }

    void polaritiesSurviveReset()
    {
        sim->runMs(100);
        line("CONFIG:COS_HIGH:0");
        line("CONFIG:PTT_INVERT:1");
        sim->runMs(50); // EEPROM writes take a few ms each
        sim->setSquelch(false);
        sim->reset();
        sim->clearLines();
        QCOMPARE(sim->ptt(), Pin::Floating);
        sim->runMs(0.1);
        QCOMPARE(sim->ptt(), Pin::High); // released, inverted, before the host says anything
        sim->runMs(300);
        QCOMPARE(texts(sim->lines()), (QStringList{"", "ARDUINO:READY", "COS:1"})); // low input means open
    }

    // The host keeps talking (PING every 5 s): PTT stays keyed. Then it falls
    // silent: PTT is released 15 s after its last line, and only a new PTT:1
    // keys again.
    void hostWatchdog()
    {
        sim->runMs(100);
        line("PTT:1", 5000);
        for (int i = 0; i < 11; ++i) {
            QCOMPARE(sim->ptt(), Pin::High);
            line("PING", 5000);
        }
        sim->clearLines();
        const uint64_t last = sim->nowUs() - 5000 * kMs;
        sim->runMs(HOST_TIMEOUT_MS - 5000 - 100);
        QCOMPARE(sim->ptt(), Pin::High);
        sim->runMs(200);
        QCOMPARE(sim->ptt(), Pin::Low);
        const auto off = find("PTT_OFF");
        QVERIFY(off);
        QVERIFY(off->atUs - last >= HOST_TIMEOUT_MS * kMs);
        QVERIFY(off->atUs - last <= (HOST_TIMEOUT_MS + 30) * kMs);

        line("PING", 1000);
        QCOMPARE(sim->ptt(), Pin::Low);
        line("PTT:1");
        QCOMPARE(sim->ptt(), Pin::High);
    }

    // A silent host while released changes nothing: the next PTT:1 keys.
    void silenceWhileReleasedDoesNotLock()
    {
        sim->runMs(HOST_TIMEOUT_MS * 2);
        line("PTT:1");
        QCOMPARE(sim->ptt(), Pin::High);
    }

    // The host keeps asking (PTT:1 and PING every 5 s): the key-down limit
    // still releases PTT, which stays released until the host lets go.
    void keyDownLimit()
    {
        sim->runMs(100);
        const uint64_t keyed = sim->nowUs();
        line("PTT:1", 10);
        sim->clearLines();
        while (sim->nowUs() - keyed < (KEYDOWN_LIMIT_MS + 20000) * kMs) {
            line("PTT:1", 10);
            line("PING", 4990);
        }
        QCOMPARE(sim->ptt(), Pin::Low);
        const auto off = find("PTT_OFF");
        QVERIFY(off);
        QVERIFY(off->atUs - keyed >= KEYDOWN_LIMIT_MS * kMs);
        QVERIFY(off->atUs - keyed <= (KEYDOWN_LIMIT_MS + 30) * kMs);
        // A refused key-down is acknowledged as what the pin does.
        sim->clearLines();
        line("PTT:1");
        QCOMPARE(texts(sim->lines()), QStringList{"PTT_OFF"});
        QCOMPARE(sim->ptt(), Pin::Low);
        line("PTT:0");
        line("PTT:1");
        QCOMPARE(sim->ptt(), Pin::High);
    }

    // A main loop that hangs: the AVR watchdog resets the board, which comes
    // up released and announces itself like any start.
    void hangResetsTheBoard()
    {
        sim->runMs(100);
        line("PTT:1");
        QCOMPARE(sim->ptt(), Pin::High);
        sim->clearLines();
        sim->hang();
        sim->runMs(1000);
        QCOMPARE(texts(sim->lines()), (QStringList{"", "ARDUINO:READY"}));
        QCOMPARE(sim->ptt(), Pin::Low);
        // Running again: it answers.
        line("PING");
        QCOMPARE(sim->count("PONG"), 1);
    }
};

QTEST_APPLESS_MAIN(TestBoardSim)
#include "test_boardsim.moc"
