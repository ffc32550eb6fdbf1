/*
 * Checks typed reads from a JSON object, the refusal of texts with repeated keys or too deep
 * nesting, and the conversion of a byte offset to line and column. The readers take a default and
 * return it when the key is missing or holds another type. For the refusals, the lower-level check
 * and parseJsonDocument are run on the same bytes and have to agree: a refused text gives a null
 * document and a set error code. A text without repeated keys has to give the same document as
 * Qt's own parser.
 */
#include "config/jsonread.h"

#include <QJsonDocument>
#include <QtTest>

class TestJsonRead : public QObject
{
    Q_OBJECT

    static QJsonObject parse(const QByteArray &json) { return QJsonDocument::fromJson(json).object(); }

private slots:
    void integers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("expected");
        QTest::newRow("whole") << QByteArray("{\"k\": 42}") << 42;
        QTest::newRow("negative") << QByteArray("{\"k\": -7}") << -7;
        QTest::newRow("whole written as float") << QByteArray("{\"k\": 3.0}") << 3;
        // A fraction is neither cut nor rounded: 8080.5 gives the default -1, not 8080.
        QTest::newRow("not whole") << QByteArray("{\"k\": 8080.5}") << -1;
        // 3000000000 is above 2147483647. The default comes back, not the nearest int and not a
        // wrapped value.
        QTest::newRow("above int range") << QByteArray("{\"k\": 3000000000}") << -1;
        QTest::newRow("below int range") << QByteArray("{\"k\": -3000000000}") << -1;
        QTest::newRow("int max") << QByteArray("{\"k\": 2147483647}") << 2147483647;
        QTest::newRow("string") << QByteArray("{\"k\": \"42\"}") << -1;
        QTest::newRow("bool") << QByteArray("{\"k\": true}") << -1;
        QTest::newRow("null") << QByteArray("{\"k\": null}") << -1;
        QTest::newRow("missing") << QByteArray("{\"other\": 1}") << -1;
    }
    void integers()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, expected);
        QCOMPARE(jsonInt(parse(json), QStringLiteral("k"), -1), expected);
    }

    void otherTypes_data()
    {
        // Three readers are run on the same key in each row. Only the one that matches the JSON
        // type may return the stored value; the others have to return their defaults "def", true
        // and -1.0.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("string");
        QTest::addColumn<bool>("boolean");
        QTest::addColumn<double>("number");
        QTest::newRow("string") << QByteArray("{\"k\": \"abc\"}") << "abc" << true << -1.0;
        // An empty string is a value of the right type, so it is kept and not replaced by "def".
        QTest::newRow("empty string") << QByteArray("{\"k\": \"\"}") << "" << true << -1.0;
        // The boolean default is true, so this is the row that shows a stored boolean being read.
        QTest::newRow("false") << QByteArray("{\"k\": false}") << "def" << false << -1.0;
        QTest::newRow("fraction") << QByteArray("{\"k\": 2.5}") << "def" << true << 2.5;
        QTest::newRow("array") << QByteArray("{\"k\": [1]}") << "def" << true << -1.0;
        QTest::newRow("object") << QByteArray("{\"k\": {}}") << "def" << true << -1.0;
        QTest::newRow("null") << QByteArray("{\"k\": null}") << "def" << true << -1.0;
        QTest::newRow("missing") << QByteArray("{}") << "def" << true << -1.0;
    }
    void otherTypes()
    {
        QFETCH(QByteArray, json);
        const QJsonObject object = parse(json);
        const QString key = QStringLiteral("k");
        QTEST(jsonString(object, key, QStringLiteral("def")), "string");
        QTEST(jsonBool(object, key, true), "boolean");
        QTEST(jsonNumber(object, key, -1.0), "number");
    }

    void repeatedKeys_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("repeats");
        QTest::newRow("same key twice") << QByteArray("{\"a\":1,\"a\":2}") << true;
        QTest::newRow("nested value replaced")
            << QByteArray("[{\"id\":3,\"ls\":{\"a\":[22,null]},\"ls\":{\"a\":[1]}}]") << true;
        QTest::newRow("escaped spelling of the same key") << QByteArray("{\"\\u0061\":1,\"a\":2}") << true;
        // The value is x"a" with escaped quotes. A scan that took \" for the end of the string
        // would lose its place and could see a second key a.
        QTest::newRow("quote inside a value") << QByteArray("{\"a\":\"x\\\"a\\\"\",\"b\":1}") << false;
        QTest::newRow("same key in sibling objects") << QByteArray("[{\"a\":1},{\"a\":2}]") << false;
        // Keys clash only within one object. Here "a" occurs three times, each time in a different
        // object.
        QTest::newRow("same key at another depth")
            << QByteArray("{\"a\":{\"a\":1},\"b\":[{\"a\":2}]}") << false;
        QTest::newRow("key equal to a value") << QByteArray("{\"a\":\"b\",\"b\":\"a\"}") << false;
        // Text that isn't JSON is not reported as a repeat. Rejecting it is left to the parser,
        // and both documents compared below are then null.
        QTest::newRow("not JSON") << QByteArray("ROOMS|a,b") << false;
    }
    void repeatedKeys()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, repeats);
        QCOMPARE(jsonRepeatsKey(json), repeats);
        QJsonParseError error;
        const QJsonDocument doc = parseJsonDocument(json, &error);
        if (repeats) {
            QVERIFY(doc.isNull());
            QCOMPARE(error.error, QJsonParseError::IllegalValue);
        } else {
            QCOMPARE(doc, QJsonDocument::fromJson(json));
        }
    }

    void nestingIsBounded_data()
    {
        // For depth 2 with square brackets this gives "[[]]": all opening brackets first, then as
        // many closing ones.
        auto nested = [](int depth, char open, char close) {
            return QByteArray(depth, open) + QByteArray(depth, close);
        };
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("refused");
        QTest::newRow("64 arrays") << nested(64, '[', ']') << false;
        QTest::newRow("65 arrays") << nested(65, '[', ']') << true;
        // 63 wrappers around an innermost "{}" make 64 levels, so only 63 closing braces are added
        // at the end.
        QTest::newRow("64 objects") << QByteArray("{\"a\":").repeated(63) + "{}" + QByteArray(63, '}')
                                    << false;
        QTest::newRow("65 objects") << QByteArray("{\"a\":").repeated(64) + "{}" + QByteArray(64, '}')
                                    << true;
        // Brackets inside a string are text. Only the outer array counts, so the depth is 1.
        QTest::newRow("brackets inside a string") << "[\"" + QByteArray(100, '[') + "\"]" << false;
        // None of these brackets is closed, yet the answer has to be "too deep" and not a syntax
        // error, since the limit is passed at the 65th byte.
        QTest::newRow("1 MiB of open brackets") << QByteArray(1024 * 1024, '[') << true;
        // Over 2000 brackets are opened, but never more than three at once. A counter that didn't
        // go down on closing would refuse this text.
        QTest::newRow("wide, not deep") << "[" + QByteArray("[[]],").repeated(1000) + "[]]" << false;
    }
    void nestingIsBounded()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, refused);
        // Read only in the refused branch, where the scan has to have replaced -1 for
        // json.at(offset) to be a valid access.
        int offset = -1;
        QCOMPARE(scanJson(json, kMaxJsonDepth, &offset) == JsonScan::TooDeep, refused);
        QJsonParseError error;
        const QJsonDocument doc = parseJsonDocument(json, &error);
        if (refused) {
            QVERIFY(doc.isNull());
            QCOMPARE(error.error, QJsonParseError::DeepNesting);
            // The scan stops at the first bracket too many.
            QVERIFY(json.at(offset) == '[' || json.at(offset) == '{');
            // The bracket at the offset is the 65th, so 64 come before it. Counting opening
            // brackets equals the depth only because the refused rows close nothing, and have no
            // brackets in strings, before that point.
            QCOMPARE(json.left(offset).count('[') + json.left(offset).count('{'), kMaxJsonDepth);
        } else {
            QCOMPARE(error.error, QJsonParseError::NoError);
        }
    }

    void positions_data()
    {
        // Offsets count bytes from 0; lines and columns count from 1.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        QTest::newRow("start") << QByteArray("{}") << 0 << 1 << 1;
        QTest::newRow("first line") << QByteArray("{\"a\": x}") << 6 << 1 << 7;
        // The second line starts at offset 2, so offset 9 is column 9 - 2 + 1 = 8.
        QTest::newRow("after a line break") << QByteArray("{\n  \"a\": x\n}") << 9 << 2 << 8;
        QTest::newRow("third line, first column") << QByteArray("{\n\"a\": 1,\n}") << 10 << 3 << 1;
        // Characters, not bytes: "é" and "€" take two and three bytes.
        QTest::newRow("multi-byte characters") << QByteArray("{\"\xc3\xa9\xe2\x82\xac\": ,}") << 10 << 1 << 8;
        QTest::newRow("beyond the end") << QByteArray("ab\ncd") << 99 << 2 << 3;
        QTest::newRow("negative") << QByteArray("ab") << -4 << 1 << 1;
    }
    void positions()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, offset);
        const TextPosition at = textPosition(text, offset);
        QTEST(at.line, "line");
        QTEST(at.column, "column");
    }

    // Qt's parser and the position agree on a real error: the line of a stray comma.
    void positionOfAParseError()
    {
        const QByteArray text("{\n    \"callsign\": \"YB0ABC\",\n    \"port\": 80,\n}\n");
        QJsonParseError error;
        QJsonDocument::fromJson(text, &error);
        QVERIFY(error.error != QJsonParseError::NoError);
        QCOMPARE(textPosition(text, error.offset).line, 4);
    }
};

QTEST_GUILESS_MAIN(TestJsonRead)
#include "test_jsonread.moc"
