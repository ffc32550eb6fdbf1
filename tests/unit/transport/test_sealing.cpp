/*
 * Checks that voice frames are sealed and opened with the room key in the layout peers expect,
 * with libsodium itself as the reference. sealFrame puts a fresh nonce in front of the secretbox,
 * and openFrame must return the same frame or fail with an empty output. Without a usable key both
 * pass frames through unchanged, and decodeRoomKey yields either a full-size key or an empty one.
 * The library is loaded in initTestCase before the first seal; libraryLoad then tests the loader
 * with an init function of its own.
 */
#include "audio/sealing.h"
#include "transport/sodium.h"

#include <QtTest>

#include <sodium.h>

namespace {
QByteArray keyOf(char fill)
{
    return QByteArray(kRoomKeySize, fill);
}

// Borrows the array's memory for the library's C interface; the pointer holds only while the array
// lives unchanged.
const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

// The wire layout as every peer builds it, straight from the library: the
// nonce first, then the secretbox of the frame under that nonce.
QByteArray referenceSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &frame)
{
    // Left uninitialized because the call fills all of it: a 16-byte tag, then as many bytes as
    // the frame has.
    QByteArray box(crypto_secretbox_MACBYTES + frame.size(), Qt::Uninitialized);
    if (crypto_secretbox_easy(reinterpret_cast<unsigned char *>(box.data()), bytes(frame), frame.size(),
                              bytes(nonce), bytes(key)) != 0)
        return QByteArray();
    return nonce + box;
}

QStringList captured;
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    captured.append(message);
}
} // namespace

class TestSealing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void rejected_data();
    void rejected();
    void freshNonces();
    void noKeyMeansClear();
    void roomKey_data();
    void roomKey();
    void libraryLoad();
};

void TestSealing::initTestCase()
{
    // A failure here keeps Qt Test from running the other tests, which need the library.
    QVERIFY(CryptoLibrary::instance().load());
}

void TestSealing::roundTrip_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("one byte") << 1;
    QTest::newRow("typical frame") << 80;
    QTest::newRow("largest frame") << 4000;
}

void TestSealing::roundTrip()
{
    QFETCH(int, size);
    QByteArray frame(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        frame[i] = char(i * 7);

    const QByteArray sealed = sealFrame(keyOf('k'), frame);
    QCOMPARE(sealed.size(), size + kSealOverhead);
    // A single byte turns up among 41 random ones by chance (one run in seven).
    if (size > 1)
        QVERIFY(!sealed.contains(frame));

    QByteArray plain("stale");
    QVERIFY(openFrame(keyOf('k'), sealed, plain));
    QCOMPARE(plain, frame);

    // Known answer against the library itself: a peer's frame opens, and our
    // bytes after the nonce are the library's box for that nonce.
    QByteArray nonce(crypto_secretbox_NONCEBYTES, Qt::Uninitialized);
    for (int i = 0; i < nonce.size(); ++i)
        nonce[i] = char(0xa0 + i);
    const QByteArray peerFrame = referenceSeal(keyOf('k'), nonce, frame);
    QVERIFY(openFrame(keyOf('k'), peerFrame, plain));
    QCOMPARE(plain, frame);
    // With our random nonce read back, the box is fixed by key, nonce and frame, so it can be
    // compared byte for byte.
    const QByteArray ourNonce = sealed.left(crypto_secretbox_NONCEBYTES);
    QCOMPARE(sealed, referenceSeal(keyOf('k'), ourNonce, frame));
}

void TestSealing::rejected_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("key");

    const QByteArray good = sealFrame(keyOf('k'), "voice frame");
    auto flipped = [&](int at) {
        QByteArray copy = good;
        copy[at] = char(copy[at] ^ 0x01);
        return copy;
    };
    QTest::newRow("wrong key") << good << keyOf('x');
    // The tag lies directly behind the nonce and the encrypted frame comes last, so the three
    // flips each hit a different part.
    QTest::newRow("nonce tampered") << flipped(0) << keyOf('k');
    QTest::newRow("tag tampered") << flipped(kSealNonceSize) << keyOf('k');
    QTest::newRow("frame tampered") << flipped(good.size() - 1) << keyOf('k');
    QTest::newRow("last byte cut") << good.left(good.size() - 1) << keyOf('k');
    // Its tag is valid, yet it holds no frame, so opening it must fail all the same: 24 bytes of
    // nonce plus 16 of tag.
    QTest::newRow("sealed empty frame, 40 bytes") << sealFrame(keyOf('k'), QByteArray()) << keyOf('k');
    QTest::newRow("39 bytes") << good.left(39) << keyOf('k');
    QTest::newRow("empty") << QByteArray() << keyOf('k');
}

void TestSealing::rejected()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, key);
    // The old content must be gone after a failure, or a caller could take it for the opened
    // frame.
    QByteArray plain("stale");
    QVERIFY(!openFrame(key, payload, plain));
    QVERIFY(plain.isEmpty());
}

void TestSealing::freshNonces()
{
    const QByteArray first = sealFrame(keyOf('k'), "same frame");
    const QByteArray second = sealFrame(keyOf('k'), "same frame");
    QVERIFY(first.left(kSealNonceSize) != second.left(kSealNonceSize));
    QVERIFY(first.mid(kSealNonceSize) != second.mid(kSealNonceSize));
}

void TestSealing::noKeyMeansClear()
{
    // What the engine holds before any room key, and what a short key decodes to.
    const QByteArray none;
    // 31 bytes decode to an empty key, so both loop values mean no key.
    const QByteArray shortKey = decodeRoomKey(QByteArray(31, 'k').toBase64());
    for (const QByteArray &key : {none, shortKey}) {
        QCOMPARE(sealFrame(key, "opus"), QByteArray("opus"));
        QByteArray plain;
        QVERIFY(openFrame(key, "opus-frame", plain));
        QCOMPARE(plain, QByteArray("opus-frame"));
    }
}

void TestSealing::roomKey_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("key");

    const QByteArray key =
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray text = key.toBase64();
    QTest::newRow("32 bytes") << text << key;
    QTest::newRow("line breaks skipped") << QByteArray(text).insert(10, "\r\n") << key;
    QTest::newRow("foreign characters skipped") << QByteArray(text).insert(4, "*!") << key;
    QTest::newRow("31 bytes") << key.left(31).toBase64() << QByteArray();
    QTest::newRow("33 bytes") << (key + "x").toBase64() << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // All four characters are skipped, which leaves nothing to make a key from.
    QTest::newRow("not Base64 at all") << QByteArray("!!!!") << QByteArray();
}

void TestSealing::roomKey()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, key);
    QCOMPARE(decodeRoomKey(text), key);
}

void TestSealing::libraryLoad()
{
    int calls = 0;
    int result = -1;
    // Both variables are taken by reference, so changing result below changes what the next load
    // sees.
    CryptoLibrary library([&] {
        ++calls;
        return result;
    });
    captured.clear();
    // The old handler is back in place before the first check, since a failing QVERIFY returns at
    // once and would leave capture installed.
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    const bool failed = library.load();
    result = 1; // already initialised elsewhere in the process: usable
    const bool retried = library.load();
    const bool again = library.load();
    qInstallMessageHandler(previous);

    QVERIFY(!failed);
    QVERIFY(retried);
    QVERIFY(again);
    // The first load fails and isn't remembered, the second succeeds, and the third is answered
    // without a further init call.
    QCOMPARE(calls, 2);
    QCOMPARE(captured,
             QStringList({"[Sodium] Init failed!", "[Sodium] Linux mode - using system libsodium"}));
}

QTEST_APPLESS_MAIN(TestSealing)
#include "test_sealing.moc"
