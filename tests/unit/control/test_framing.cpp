/*
 * Checks how a received byte stream is cut into text lines and binary audio frames. The parser is
 * called repeatedly on a buffer with a read position, which it moves past what it has used, and
 * with a pending string that holds a bare keyword until its payload line arrives. Buffer and
 * pending string belong to the caller and must live on between reads. Most cases go through a
 * helper that imitates socket reads, while two call the parser directly to watch the position.
 */
#include "control/framing.h"

#include <QtTest>

namespace {

// Feeds the chunks one after another, as successive socket reads, and
// renders every frame as "line:<text>" or "audio:<user>:<payload>".
QStringList feed(const QByteArrayList &chunks, QByteArray &buffer, QString &pending)
{
    QStringList out;
    ControlFrame frame;
    for (const QByteArray &chunk : chunks) {
        buffer.append(chunk);
        // The position restarts at 0 for each chunk because the bytes used in the previous round
        // were cut from the front of the buffer.
        int pos = 0;
        // One read may hold several frames, so the parser is called until it reports that nothing
        // complete is left.
        while (takeControlFrame(buffer, pos, pending, frame)) {
            // Latin-1 maps each payload byte to one character, so the rendered text shows the
            // bytes unchanged. The user id goes in first and, being a number, cannot bring in a
            // placeholder for the second arg.
            if (frame.kind == ControlFrame::Audio)
                out << QStringLiteral("audio:%1:%2")
                           .arg(frame.userId)
                           .arg(QString::fromLatin1(frame.payload));
            else
                out << QStringLiteral("line:") + frame.line;
        }
        // Only used bytes go. An unfinished line or frame stays at the front, and the next chunk
        // is appended to it.
        buffer.remove(0, pos);
    }
    return out;
}

} // namespace

class TestFraming : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void audioFrameCompletedByLaterRead();
    void binaryPayloadKeepsLineBytes();
};

void TestFraming::frames_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QStringList>("frames");
    // Unfinished input can wait in two places: raw bytes in the buffer, checked by this column, or
    // an already consumed keyword, checked by the next one.
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<QString>("pending");

    const QString none;
    QTest::newRow("empty") << QByteArrayList{""} << QStringList{} << QByteArray() << none;
    QTest::newRow("LF end") << QByteArrayList{"PONG\n"} << QStringList{"line:PONG"} << QByteArray() << none;
    QTest::newRow("CR LF end loses the CR")
        << QByteArrayList{"ROOMS|A\r\n"} << QStringList{"line:ROOMS|A"} << QByteArray() << none;
    // The CR arrives a read before its LF. The line is cut at the LF and the CR is removed then,
    // so the split leaves no trace.
    QTest::newRow("line over three reads")
        << QByteArrayList{"ROO", "MS|A\r", "\n"} << QStringList{"line:ROOMS|A"} << QByteArray() << none;
    QTest::newRow("unterminated line waits")
        << QByteArrayList{"ROOMS|A"} << QStringList{} << QByteArray("ROOMS|A") << none;
    QTest::newRow("several lines in one read, last partial")
        << QByteArrayList{"A\nB\r\nC"} << QStringList{"line:A", "line:B"} << QByteArray("C") << none;
    QTest::newRow("white-space lines skipped, ends trimmed")
        << QByteArrayList{" \t\r\n\v\f\n\n  PONG \t\r\n"} << QStringList{"line:PONG"} << QByteArray() << none;
    QTest::newRow("inner spaces kept") << QByteArrayList{"JOIN_OK|Ruang  Satu\n"}
                                       << QStringList{"line:JOIN_OK|Ruang  Satu"} << QByteArray() << none;
    QTest::newRow("UTF-8 decoded") << QByteArrayList{"JOIN_OK|Ruang \xc3\x91\n"}
                                   << QStringList{QStringLiteral("line:JOIN_OK|Ruang \u00d1")} << QByteArray()
                                   << none;
    // The explicit length 12 counts 7 bytes of text, the NUL and 4 more. Without it the literal
    // would end at the NUL. The bytes from the NUL up to the LF are dropped with the line.
    QTest::newRow("NUL cuts the line") << QByteArrayList{QByteArray("ROOMS|A\0B,C\n", 12)}
                                       << QStringList{"line:ROOMS|A"} << QByteArray() << none;
    // Unlike a white-space line, which is skipped, this one is still delivered, with empty text.
    QTest::newRow("leading NUL leaves an empty line")
        << QByteArrayList{QByteArray("\0PONG\n", 6)} << QStringList{"line:"} << QByteArray() << none;

    // Bare keywords wait for their payload line.
    QTest::newRow("USER_PROFILE on two lines")
        << QByteArrayList{"USER_PROFILE\r\n{\"a\":1}\r\n"} << QStringList{"line:USER_PROFILE|{\"a\":1}"}
        << QByteArray() << none;
    QTest::newRow("USER_INFO_RESULT on two reads")
        << QByteArrayList{"USER_INFO_RESULT\n", "{}\n"} << QStringList{"line:USER_INFO_RESULT|{}"}
        << QByteArray() << none;
    QTest::newRow("ANNOUNCEMENTS joins whatever comes next")
        << QByteArrayList{"ANNOUNCEMENTS\nPONG\n"} << QStringList{"line:ANNOUNCEMENTS|PONG"} << QByteArray()
        << none;
    // The trailing space is trimmed before the keyword is compared. The line then leaves the
    // buffer, so rest is empty and the keyword lives in pending alone.
    QTest::newRow("bare keyword waits for more") << QByteArrayList{"USER_PROFILE \r\n"} << QStringList{}
                                                 << QByteArray() << QStringLiteral("USER_PROFILE");
    QTest::newRow("white-space line does not complete it")
        << QByteArrayList{"USER_PROFILE\n \r\n{}\n"} << QStringList{"line:USER_PROFILE|{}"} << QByteArray()
        << none;
    QTest::newRow("second bare keyword is the payload")
        << QByteArrayList{"USER_PROFILE\nUSER_PROFILE\n"} << QStringList{"line:USER_PROFILE|USER_PROFILE"}
        << QByteArray() << none;
    QTest::newRow("one-line form dispatched at once")
        << QByteArrayList{"USER_PROFILE|{\"a\":1}\n"} << QStringList{"line:USER_PROFILE|{\"a\":1}"}
        << QByteArray() << none;
    QTest::newRow("bare keyword matched exactly")
        << QByteArrayList{"user_profile\nUSER_PROFILES\n"}
        << QStringList{"line:user_profile", "line:USER_PROFILES"} << QByteArray() << none;

    // Binary audio frames.
    QTest::newRow("audio frame then line")
        << QByteArrayList{"AUDIO 7 5\r\nabcdePONG\n"} << QStringList{"audio:7:abcde", "line:PONG"}
        << QByteArray() << none;
    // The first three reads leave AUD, then "AUDIO 7 ", then the header with a lone CR, and none
    // is complete. The last read brings the LF and both payload bytes.
    QTest::newRow("audio header split across reads")
        << QByteArrayList{"AUD", "IO 7 ", "2\r", "\nab"} << QStringList{"audio:7:ab"} << QByteArray() << none;
    QTest::newRow("audio header with extra fields")
        << QByteArrayList{"AUDIO 7 2 x y\r\nab"} << QStringList{"audio:7:ab"} << QByteArray() << none;
    // The bad header is passed over within the same call that returns PONG. If the call returned
    // false instead, the loop in feed would stop and PONG would stay in the buffer.
    QTest::newRow("audio header with two fields discarded")
        << QByteArrayList{"AUDIO 7\r\nPONG\n"} << QStringList{"line:PONG"} << QByteArray() << none;
    QTest::newRow("audio header of the prefix alone discarded")
        << QByteArrayList{"AUDIO \r\nPONG\n"} << QStringList{"line:PONG"} << QByteArray() << none;
    // A lone LF does not end an audio header, so all the bytes stay in the buffer, waiting for a
    // CR LF.
    QTest::newRow("audio header needs CR LF")
        << QByteArrayList{"AUDIO 7 2\nab"} << QStringList{} << QByteArray("AUDIO 7 2\nab") << none;
    // The user id and the length both become 0, and the header still yields a frame with an empty
    // payload.
    QTest::newRow("audio non-numbers read as 0")
        << QByteArrayList{"AUDIO x y\r\nPONG\n"} << QStringList{"audio:0:", "line:PONG"} << QByteArray()
        << none;
    // With the length taken as 0, the next frame starts right after the header and PONG is not
    // swallowed as payload.
    QTest::newRow("audio negative length reads as 0")
        << QByteArrayList{"AUDIO 7 -5\r\nPONG\n"} << QStringList{"audio:7:", "line:PONG"} << QByteArray()
        << none;
    QTest::newRow("audio only at a line boundary")
        << QByteArrayList{"xAUDIO 7 2\r\nab\n"} << QStringList{"line:xAUDIO 7 2", "line:ab"} << QByteArray()
        << none;
    // The audio prefix includes the space after AUDIO, so the underscore here makes it an ordinary
    // line.
    QTest::newRow("AUDIO_ keyword is a line")
        << QByteArrayList{"AUDIO_QUALITY|hd|1|2|3|4\n"} << QStringList{"line:AUDIO_QUALITY|hd|1|2|3|4"}
        << QByteArray() << none;
    // The keyword stays pending while the audio frame is delivered, and {} then completes it.
    // Audio can therefore overtake a line whose keyword came first.
    QTest::newRow("audio frame does not complete a bare keyword")
        << QByteArrayList{"USER_PROFILE\nAUDIO 1 2\r\nab{}\n"}
        << QStringList{"audio:1:ab", "line:USER_PROFILE|{}"} << QByteArray() << none;
}

void TestFraming::frames()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QStringList, frames);
    QFETCH(QByteArray, rest);
    QFETCH(QString, pending);

    QByteArray buffer;
    QString pendingLine;
    QCOMPARE(feed(chunks, buffer, pendingLine), frames);
    QCOMPARE(buffer, rest);
    QCOMPARE(pendingLine, pending);
}

void TestFraming::audioFrameCompletedByLaterRead()
{
    // The header announces 320 bytes, made up of 100 a's and 220 b's, so a wrong join of the two
    // reads would show in the payload.
    const QByteArray header = "AUDIO 7 320\r\n";
    const QByteArray payload = QByteArray(100, 'a') + QByteArray(220, 'b');
    QByteArray buffer = header + payload.left(100);
    QString pending;
    ControlFrame frame;
    int pos = 0;

    QVERIFY(!takeControlFrame(buffer, pos, pending, frame));
    // The header is complete, but the position must not move past it: the next call reads the
    // header again once the payload is whole.
    QCOMPARE(pos, 0);

    buffer.append(payload.mid(100));
    QVERIFY(takeControlFrame(buffer, pos, pending, frame));
    QCOMPARE(frame.kind, ControlFrame::Audio);
    QCOMPARE(frame.userId, 7u);
    QCOMPARE(frame.payload, payload);
    // The position ends at 333, the 13 header bytes plus 320 of payload, which is the whole
    // buffer.
    QCOMPARE(pos, buffer.size());
    QVERIFY(!takeControlFrame(buffer, pos, pending, frame));
}

void TestFraming::binaryPayloadKeepsLineBytes()
{
    // Opus bytes may hold anything, line ends and NUL included.
    const QByteArray payload("\r\n\0\n AUDIO \r\n", 13);
    // The stated 13 matches the explicit length of the payload literal. The frame must be cut by
    // this count alone, since the payload holds two CR LF pairs, a NUL and the audio prefix.
    QByteArray buffer = "AUDIO 42 13\r\n" + payload + "PONG\r\n";
    QString pending;
    ControlFrame frame;
    int pos = 0;

    QVERIFY(takeControlFrame(buffer, pos, pending, frame));
    QCOMPARE(frame.kind, ControlFrame::Audio);
    QCOMPARE(frame.userId, 42u);
    QCOMPARE(frame.payload, payload);
    // The second call continues from the moved position without trimming the buffer. A miscounted
    // payload would leave stray bytes in front of PONG.
    QVERIFY(takeControlFrame(buffer, pos, pending, frame));
    QCOMPARE(frame.kind, ControlFrame::Line);
    QCOMPARE(frame.line, QStringLiteral("PONG"));
}

QTEST_APPLESS_MAIN(TestFraming)
#include "test_framing.moc"
