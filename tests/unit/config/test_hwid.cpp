/*
 * Pins down how a hardware identifier is derived: five strings joined by '|', hashed with SHA-256
 * and cut to 32 hex digits. The join, the pick of a network address and the pick of a machine
 * identifier are each tested alone on fixed input, and one slot then repeats the derivation with
 * the real values of the host. Qt Test runs a slot once for each row that the slot of the same
 * name ending in _data has added. The files that the machine identifier rows need are written to a
 * temporary directory owned by the test object.
 */
#include "config/hwid.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

// The macPick table uses this list as a column type, which goes through Qt's meta-type system, so
// the declaration has to come before the first addColumn that names it.
Q_DECLARE_METATYPE(QList<InterfaceInfo>)

class TestHwid : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Opening with WriteOnly truncates, so rows can reuse a name and see only their own content.
    // The QFile is closed, and its buffer flushed, when the function returns, before a caller
    // reads the path.
    QString file(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        // QVERIFY can't be used in a function that returns a value, so a failed or short write
        // ends the whole run here instead of letting a row go on with a wrong file.
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void digestOfJoinedComponents_data()
    {
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QByteArray>("joined");
        QTest::newRow("all present") << QStringList{"board", "AA:BB:CC:DD:EE:FF", "abc123", "debian", "6.1.0"}
                                     << QByteArray("board|AA:BB:CC:DD:EE:FF|abc123|debian|6.1.0");
        // An empty component still adds its separator, so a value can't slide into its neighbour's
        // place: dropping the empty ones would leave "00:00:00:00:00:00|6.1.0" here.
        QTest::newRow("empty ones keep their place") << QStringList{"", "00:00:00:00:00:00", "", "", "6.1.0"}
                                                     << QByteArray("|00:00:00:00:00:00|||6.1.0");
        QTest::newRow("all empty") << QStringList{"", "", "", "", ""} << QByteArray("||||");
        // The digest is taken over UTF-8 bytes. The é is one QChar but two bytes, C3 A9; a Latin-1
        // conversion would hash the single byte E9 and change the identifier.
        QTest::newRow("non-ASCII host as UTF-8")
            << QStringList{QString::fromUtf8("papan-é"), "m", "i", "p", "k"}
            << QByteArray("papan-\xc3\xa9|m|i|p|k");
    }
    void digestOfJoinedComponents()
    {
        QFETCH(QStringList, components);
        QFETCH(QByteArray, joined);
        const QString hwid =
            hwidFromComponents(components[0], components[1], components[2], components[3], components[4]);
        // SHA-256 gives 32 bytes, or 64 hex digits; the identifier is the first 32 digits, that is
        // the first 16 bytes. The joined text comes from the row, not from the components, so a
        // changed separator or order fails here.
        QCOMPARE(hwid, QString::fromLatin1(
                           QCryptographicHash::hash(joined, QCryptographicHash::Sha256).toHex().left(32)));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(hwid).hasMatch());
    }

    void computedOnThisMachine()
    {
        const QString hwid = computeHwid();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(hwid).hasMatch());
        // A second call has to give the same text: nothing that varies from call to call, such as
        // a time or a random number, may enter the digest.
        QCOMPARE(computeHwid(), hwid);

        // The sources in the order of the derivation: host name, hardware
        // address, machine identifier, product type, kernel version.
        const QByteArray joined =
            QStringList{QSysInfo::machineHostName(), primaryMacAddress(), machineIdentifier(),
                        QSysInfo::productType(), QSysInfo::kernelVersion()}
                .join(QLatin1Char('|'))
                .toUtf8();
        QCOMPARE(hwid, QString::fromLatin1(
                           QCryptographicHash::hash(joined, QCryptographicHash::Sha256).toHex().left(32)));
    }

    void macPick_data()
    {
        QTest::addColumn<QList<InterfaceInfo>>("interfaces");
        QTest::addColumn<QString>("expected");
        // As the rows below show, the flags are up, running and loopback, in that order, followed
        // by the address.
        const InterfaceInfo lo{true, true, true, "00:00:00:00:00:00"};
        const InterfaceInfo eth{true, true, false, "AA:BB:CC:00:11:22"};
        const InterfaceInfo wlan{true, true, false, "DE:AD:BE:EF:00:01"};
        QTest::newRow("none") << QList<InterfaceInfo>{} << "00:00:00:00:00:00";
        QTest::newRow("loopback only") << QList<InterfaceInfo>{lo} << "00:00:00:00:00:00";
        // The loopback flag alone rules an interface out, even with a usable address. With no
        // candidate left the result is the all-zero address, not an empty string.
        QTest::newRow("loopback with an address")
            << QList<InterfaceInfo>{{true, true, true, "11:22:33:44:55:66"}} << "00:00:00:00:00:00";
        QTest::newRow("down") << QList<InterfaceInfo>{{false, true, false, "AA:AA:AA:AA:AA:AA"}, wlan}
                              << "DE:AD:BE:EF:00:01";
        QTest::newRow("up not running")
            << QList<InterfaceInfo>{{true, false, false, "AA:AA:AA:AA:AA:AA"}} << "00:00:00:00:00:00";
        // Two entries are passed over for different reasons, the first as loopback and the second
        // for its all-zero address, and the search still goes on to the third.
        QTest::newRow("all-zero skipped")
            << QList<InterfaceInfo>{lo, {true, true, false, "00:00:00:00:00:00"}, wlan}
            << "DE:AD:BE:EF:00:01";
        QTest::newRow("empty address skipped")
            << QList<InterfaceInfo>{{true, true, false, ""}, eth} << "AA:BB:CC:00:11:22";
        QTest::newRow("first usable wins") << QList<InterfaceInfo>{lo, eth, wlan} << "AA:BB:CC:00:11:22";
        // The text is one digit short, so it differs from the all-zero address and is returned as
        // it stands. Addresses are compared as strings, not parsed.
        QTest::newRow("zero compare is exact")
            << QList<InterfaceInfo>{{true, true, false, "00:00:00:00:00:0"}} << "00:00:00:00:00:0";
    }
    void macPick()
    {
        QFETCH(QList<InterfaceInfo>, interfaces);
        QTEST(pickMacAddress(interfaces), "expected");
    }

    void machineIdFallback_data()
    {
        QTest::addColumn<QByteArray>("machineId"); // "-" means the file is missing
        QTest::addColumn<QByteArray>("productUuid");
        QTest::addColumn<QString>("expected");
        QTest::newRow("machine-id") << QByteArray("0123abcd\n") << QByteArray("uuid") << "0123abcd";
        // The length is passed because a plain literal would end at the NUL. Of the 12 bytes, the
        // cut at the NUL leaves "  0123" and trimming leaves "0123".
        QTest::newRow("up to NUL, trimmed")
            << QByteArray("  0123\0tail\n", 12) << QByteArray("uuid") << "0123";
        QTest::newRow("empty machine-id") << QByteArray("") << QByteArray("4C4C-uuid\n") << "4C4C-uuid";
        QTest::newRow("white-space machine-id")
            << QByteArray(" \n\t") << QByteArray("4C4C-uuid") << "4C4C-uuid";
        // Nothing remains before the NUL, so this counts as an empty file and the second source is
        // used.
        QTest::newRow("NUL first") << QByteArray("\0abc", 4) << QByteArray("4C4C-uuid") << "4C4C-uuid";
        QTest::newRow("missing machine-id") << QByteArray("-") << QByteArray("4C4C-uuid") << "4C4C-uuid";
        // With neither file usable, the text given as the third argument is the result.
        QTest::newRow("both missing") << QByteArray("-") << QByteArray("-") << "arm64";
        QTest::newRow("both empty") << QByteArray("\n") << QByteArray("") << "arm64";
    }
    void machineIdFallback()
    {
        QFETCH(QByteArray, machineId);
        QFETCH(QByteArray, productUuid);
        // The absent names are never passed to file(), so files left by earlier rows can't make a
        // "missing" source appear.
        const QString idPath = machineId == "-" ? m_dir.filePath("absent-id") : file("machine-id", machineId);
        const QString uuidPath =
            productUuid == "-" ? m_dir.filePath("absent-uuid") : file("uuid", productUuid);
        QTEST(machineIdentifierFrom(idPath, uuidPath, QStringLiteral("arm64")), "expected");
    }
};

// Runs with a QCoreApplication and no GUI. The moc output is included after the class because the
// Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestHwid)
#include "test_hwid.moc"
