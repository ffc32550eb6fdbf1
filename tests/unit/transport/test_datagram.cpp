/*
 * Pins down the byte layout of the voice datagrams, with one table of rows for each test. Audio is
 * a four-byte big-endian user id followed by the frame, and it is built, decoded and parsed back
 * here. The other datagrams are text: datagramText cuts a datagram down to its text, classifyReply
 * names the reply, and tokenDatagram writes the token message. The rows need no socket or event
 * loop and don't depend on one another.
 */
#include "transport/datagram.h"

#include <QtTest>

class TestDatagram : public QObject
{
    Q_OBJECT

private slots:
    void header_data();
    void header();
    void parseAudio_data();
    void parseAudio();
    void classify_data();
    void classify();
    void token_data();
    void token();
};

void TestDatagram::header_data()
{
    QTest::addColumn<qint32>("id");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint32>("decoded");

    // 258 is 0x0102, so the most significant byte comes first.
    QTest::newRow("258") << 258 << QByteArray::fromHex("00000102") << 258u;
    QTest::newRow("zero") << 0 << QByteArray::fromHex("00000000") << 0u;
    QTest::newRow("largest") << 2147483647 << QByteArray::fromHex("7fffffff") << 2147483647u;
    QTest::newRow("minus one") << -1 << QByteArray::fromHex("ffffffff") << 4294967295u;
    // Written as a difference because 2147483648 doesn't fit a 32-bit int, so the value can't be
    // written as one negated int literal.
    QTest::newRow("sign bit only") << qint32(-2147483647 - 1) << QByteArray::fromHex("80000000")
                                   << 2147483648u;
}

void TestDatagram::header()
{
    QFETCH(qint32, id);
    QFETCH(QByteArray, bytes);
    QFETCH(quint32, decoded);

    QCOMPARE(encodeUserId(id), bytes);
    QCOMPARE(decodeUserId(bytes + "frame"), decoded);
    QCOMPARE(buildAudioDatagram(id, "frame"), bytes + "frame");
}

void TestDatagram::parseAudio_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("isAudio");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("empty") << QByteArray() << false << 0u << QByteArray();
    // A header without a frame isn't audio; the shortest accepted datagram is five bytes, as in
    // the row for 42.
    QTest::newRow("header only") << QByteArray::fromHex("0000002a") << false << 0u << QByteArray();
    QTest::newRow("short") << QByteArray::fromHex("0000") << false << 0u << QByteArray();
    QTest::newRow("one byte of frame")
        << QByteArray::fromHex("0000002a07") << true << 42u << QByteArray("\x07");
    QTest::newRow("all ones id") << QByteArray::fromHex("ffffffff0102") << true << 4294967295u
                                 << QByteArray::fromHex("0102");
}

void TestDatagram::parseAudio()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, isAudio);
    QFETCH(quint32, id);
    QFETCH(QByteArray, payload);

    quint32 gotId = 0;
    QByteArray gotPayload;
    QCOMPARE(parseAudioDatagram(datagram, gotId, gotPayload), isAudio);
    // For rejected rows the id and payload columns aren't compared.
    if (isAudio) {
        QCOMPARE(gotId, id);
        QCOMPARE(gotPayload, payload);
    }
}

void TestDatagram::classify_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("reply");

    // The enum goes through int so the column needs no registered metatype.
    const int none = int(UdpReply::None);
    QTest::newRow("PONG") << QByteArray("PONG") << int(UdpReply::Pong);
    // The text ends at the first NUL, so the junk is dropped; the length of 10 keeps it in the
    // test data.
    QTest::newRow("PONG, padding after NUL") << QByteArray("PONG\0\0junk", 10) << int(UdpReply::Pong);
    QTest::newRow("PONG, surrounding space") << QByteArray(" PONG\r\n") << int(UdpReply::Pong);
    QTest::newRow("lower case") << QByteArray("pong") << none;
    QTest::newRow("PONG with suffix") << QByteArray("PONGS") << none;
    QTest::newRow("OK") << QByteArray("OK") << int(UdpReply::Confirmed);
    QTest::newRow("TOKEN_OK") << QByteArray("TOKEN_OK") << int(UdpReply::Confirmed);
    // OK has to match as a whole, unlike REGISTERED:, where whatever follows the colon is
    // accepted.
    QTest::newRow("OK prefix only") << QByteArray("OKAY") << none;
    QTest::newRow("KEEPALIVE_OK") << QByteArray("KEEPALIVE_OK") << int(UdpReply::KeepaliveOk);
    QTest::newRow("REGISTERED: empty rest") << QByteArray("REGISTERED:") << int(UdpReply::Registered);
    QTest::newRow("REGISTERED: any rest") << QByteArray("REGISTERED:42 welcome") << int(UdpReply::Registered);
    QTest::newRow("REGISTERED without colon") << QByteArray("REGISTERED") << none;
    QTest::newRow("NUL before text") << QByteArray("\0PONG", 5) << none;
    // Here the id's leading zero byte ends the text at once, so the bytes behind it aren't read as
    // a reply.
    QTest::newRow("audio header") << QByteArray::fromHex("0000002a4f4b") << none;
}

void TestDatagram::classify()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, reply);
    QCOMPARE(int(classifyReply(datagramText(datagram))), reply);
}

void TestDatagram::token_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<qint32>("userId");
    QTest::addColumn<QByteArray>("datagram");

    const QString plain = QStringLiteral("s3cr-t");
    QTest::newRow("no id") << plain << 0 << QByteArray("TOKEN:s3cr-t");
    // An id of zero or below adds no suffix, not even the colon.
    QTest::newRow("negative id") << plain << -7 << QByteArray("TOKEN:s3cr-t");
    QTest::newRow("id 1") << plain << 1 << QByteArray("TOKEN:s3cr-t:1");
    QTest::newRow("id 42") << plain << 42 << QByteArray("TOKEN:s3cr-t:42");
    // The token is the server's text; markers in it go out as they are.
    QTest::newRow("marker %1 in token") << QStringLiteral("a%1b") << 42 << QByteArray("TOKEN:a%1b:42");
    // Filling a pattern with chained QString::arg calls would replace the token's own marker too
    // and give TOKEN:42:42.
    QTest::newRow("marker %2 in token") << QStringLiteral("%2") << 42 << QByteArray("TOKEN:%2:42");
    QTest::newRow("marker, no id") << QStringLiteral("a%1b") << 0 << QByteArray("TOKEN:a%1b");
}

void TestDatagram::token()
{
    QFETCH(QString, token);
    QFETCH(qint32, userId);
    QFETCH(QByteArray, datagram);
    QCOMPARE(tokenDatagram(token, userId), datagram);
}

QTEST_APPLESS_MAIN(TestDatagram)
#include "test_datagram.moc"
