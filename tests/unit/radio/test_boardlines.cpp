/*
 * Checks how raw serial bytes become board events and how PTT answers are matched to what was
 * asked. The intake tests pass each chunk to BoardLineBuffer::feed, which keeps an unfinished line
 * between calls and returns the complete ones, and parseBoardLine then turns each line into a
 * BoardEvent. Two further tests cover the length limit, so text without a line feed can't fill
 * memory. The last pair drives PttAnswers on its own: asks go in first, answers after, and the
 * result tells whether an answer means the board let go of a keyed transmitter.
 */
#include "radio/boardlines.h"

#include <QtTest>

namespace {

// Short words let a table row list its expected events as plain strings. There is no default
// label, so a compiler with switch warnings on can point at a new enumerator; Ignored leaves the
// switch and becomes "-".
QString eventName(BoardEvent e)
{
    switch (e) {
    case BoardEvent::CosActive:
        return QStringLiteral("on");
    case BoardEvent::CosInactive:
        return QStringLiteral("off");
    case BoardEvent::Ready:
        return QStringLiteral("ready");
    case BoardEvent::PttOn:
        return QStringLiteral("keyed");
    case BoardEvent::PttOff:
        return QStringLiteral("released");
    case BoardEvent::Ignored:
        break;
    }
    return QStringLiteral("-");
}

} // namespace

class TestBoardLines : public QObject
{
    Q_OBJECT
private slots:
    void intake_data();
    void intake();
    void splitLineCompletesOnLaterRead();
    void overlongLineDroppedOnce();
    void endlessTextStaysBounded();
    void pttAnswers_data();
    void pttAnswers();
};

void TestBoardLines::intake_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("events"); // one per complete line
    QTest::addColumn<QByteArray>("pending");

    using L = QList<QByteArray>;
    QTest::newRow("crlf and lf in one read")
        << L{"COS:1\r\nCOS:0\n"} << QStringList{"on", "off"} << QByteArray();
    QTest::newRow("split over two reads") << L{"CO", "S:1\n"} << QStringList{"on"} << QByteArray();
    // The carriage return is held until the line feed arrives, so exactly one event comes out; a
    // return alone doesn't end a line.
    QTest::newRow("split after cr") << L{"COS:0\r", "\n"} << QStringList{"off"} << QByteArray();
    QTest::newRow("repeated cos reported each time")
        << L{"COS:1\nCOS:1\n"} << QStringList{"on", "on"} << QByteArray();
    QTest::newRow("surrounding blanks trimmed") << L{"  COS:1\t \r\n"} << QStringList{"on"} << QByteArray();
    QTest::newRow("lower case ignored") << L{"cos:1\n"} << QStringList{"-"} << QByteArray();
    QTest::newRow("trailing word ignored") << L{"COS:1 extra\n"} << QStringList{"-"} << QByteArray();
    QTest::newRow("other values ignored")
        << L{"COS:2\nCOS:\nCOS\n"} << QStringList{"-", "-", "-"} << QByteArray();
    QTest::newRow("pong ignored, ptt answers read")
        << L{"PONG\nPTT_ON\nPTT_OFF\n"} << QStringList{"-", "keyed", "released"} << QByteArray();
    QTest::newRow("ptt answers exactly")
        << L{"ptt_off\nPTT_OFF now\n"} << QStringList{"-", "-"} << QByteArray();
    // Blank lines are still handed on by the buffer; it is the parser's result that becomes "-".
    QTest::newRow("empty lines ignored") << L{"\n\r\n"} << QStringList{"-", "-"} << QByteArray();
    QTest::newRow("ready") << L{"ARDUINO:READY\r\n"} << QStringList{"ready"} << QByteArray();
    QTest::newRow("ready lower case") << L{"arduino:ready\n"} << QStringList{"-"} << QByteArray();
    QTest::newRow("unterminated line waits") << L{"COS:1"} << QStringList{} << QByteArray("COS:1");
    QTest::newRow("rest kept after last lf")
        << L{"COS:1\nCOS:0\nARD"} << QStringList{"on", "off"} << QByteArray("ARD");
    // Reset noise: zero bytes must not swallow the line that follows them.
    QTest::newRow("zero bytes before ready")
        << L{QByteArray("\0\0ARDUINO:READY\n", 16)} << QStringList{"ready"} << QByteArray();
    // The length 13 is given because the plain constructor would stop at the zero byte: 6 bytes,
    // the zero, then 6 more.
    QTest::newRow("zero byte between lines")
        << L{QByteArray("COS:1\n\0COS:0\n", 13)} << QStringList{"on", "off"} << QByteArray();
    QTest::newRow("invalid utf8 line ignored, next kept")
        << L{"\xff\xfe\nCOS:0\n"} << QStringList{"-", "off"} << QByteArray();
    QTest::newRow("multibyte char split over reads")
        << L{"\xc3", "\xa9\nCOS:1\n"} << QStringList{"-", "on"} << QByteArray();
}

void TestBoardLines::intake()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, events);
    QFETCH(QByteArray, pending);

    BoardLineBuffer buffer;
    QStringList got;
    for (const QByteArray &read : reads) {
        for (const QString &line : buffer.feed(read))
            got.append(eventName(parseBoardLine(line)));
    }
    QCOMPARE(got, events);
    QCOMPARE(buffer.pending(), pending);
}

void TestBoardLines::splitLineCompletesOnLaterRead()
{
    BoardLineBuffer buffer;
    QVERIFY(buffer.feed("CO").isEmpty());
    QCOMPARE(buffer.feed("S:1\n"), QStringList{"COS:1"});
    QCOMPARE(buffer.feed("\xc3").size(), 0);
    QCOMPARE(buffer.feed("\xa9\n"), QStringList{QString::fromUtf8("\xc3\xa9")});
}

void TestBoardLines::overlongLineDroppedOnce()
{
    BoardLineBuffer buffer;
    // Exactly 256 bytes still pass, and the line feed isn't counted.
    QCOMPARE(buffer.feed(QByteArray(256, 'x') + "\nCOS:1\n"), QStringList({QString(256, 'x'), "COS:1"}));
    QVERIFY(!buffer.takeOverflow());

    // 257 bytes without a line feed, in two reads: the whole line goes,
    // up to its line feed, and is reported once.
    QVERIFY(buffer.feed("COS:0\n" + QByteArray(200, 'y')) == QStringList{"COS:0"});
    QVERIFY(buffer.feed(QByteArray(57, 'y')).isEmpty());
    // The 200 bytes left from the read before plus these 57 pass the limit by one. Asking also
    // clears the flag, which is why the next query is false although 1000 more bytes of the same
    // line came in.
    QVERIFY(buffer.takeOverflow());
    QVERIFY(buffer.feed(QByteArray(1000, 'y')).isEmpty());
    QVERIFY(!buffer.takeOverflow());
    // This COS:1 is the tail of the overlong line and goes with it; only after its line feed does
    // PONG count as a new line.
    QCOMPARE(buffer.feed("COS:1\nPONG\n"), QStringList{"PONG"});
    QCOMPARE(buffer.feed("COS:1\n"), QStringList{"COS:1"});
}

void TestBoardLines::endlessTextStaysBounded()
{
    BoardLineBuffer buffer;
    // A million bytes go in without a line feed; the bound must hold after each read, not just at
    // the end.
    for (int i = 0; i < 10000; ++i) {
        buffer.feed(QByteArray(100, 'z'));
        QVERIFY(buffer.pending().size() <= BoardLineBuffer::kMaxLineBytes);
    }
}

QTEST_GUILESS_MAIN(TestBoardLines)
#include "test_boardlines.moc"

void TestBoardLines::pttAnswers_data()
{
    // Sent lines as "1"/"0", then answers as "ON"/"OFF"; what each answer says.
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QString>("released"); // per answer: "r" released against a keyed ask, "." not
    QTest::newRow("acknowledged key and release") << "10"
                                                  << "ON OFF"
                                                  << "..";
    QTest::newRow("key refused by the key-down limit") << "1"
                                                       << "OFF"
                                                       << "r";
    // Answers pair with asks in order: OFF belongs to the first ask, 0, so it is no release even
    // though the latest ask is 1.
    QTest::newRow("release then key, answers late") << "01"
                                                    << "OFF ON"
                                                    << "..";
    // ON uses up the only ask, so the OFF has none to pair with and is judged against the last
    // state sent, which is keyed.
    QTest::newRow("released on its own while keyed") << "1"
                                                     << "ON OFF"
                                                     << ".r";
    QTest::newRow("released on its own while released") << "10"
                                                        << "ON OFF OFF"
                                                        << "...";
    // A board that never answered: its stale asks are dropped, not paired.
    QTest::newRow("unanswered lines are not waited for forever") << "111111110"
                                                                 << "OFF"
                                                                 << ".";
}

void TestBoardLines::pttAnswers()
{
    QFETCH(QString, sent);
    QFETCH(QString, answers);
    QFETCH(QString, released);
    PttAnswers a;
    // Ends up as the state asked for last; each answer is judged with it.
    bool last = false;
    for (QChar c : sent) {
        last = c == '1';
        a.sent(last);
    }
    QVERIFY(a.waiting() <= PttAnswers::kMaxWaiting);
    QString got;
    for (const QString &answer : answers.split(' '))
        got += a.answered(answer == "ON", last) ? 'r' : '.';
    QCOMPARE(got, released);
}
