/*
 * Checks that the config readers hand back the caller's fallback, without converting anything,
 * when a JSON value is missing or of the wrong type or range. The _data slots supply rows of small
 * JSON texts; the test slots parse a row and read the key k from it. Qt Test pairs a slot with its
 * _data slot by name, and QFETCH and QTEST find columns by name, so these names must stay in step.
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
        QTest::newRow("whole") << QByteArray(R"({"k": 42})") << 42;
        QTest::newRow("negative") << QByteArray(R"({"k": -7})") << -7;
        // JSON has a single number type, so the value decides: 3.0 is accepted as 3, while 8080.5
        // gives the fallback rather than being rounded.
        QTest::newRow("whole written as float") << QByteArray(R"({"k": 3.0})") << 3;
        QTest::newRow("not whole") << QByteArray(R"({"k": 8080.5})") << -1;
        // Neither 3000000000 nor its negative fits an int, so the fallback must come back instead
        // of a wrapped number; 2147483647 below is the largest value still accepted.
        QTest::newRow("above int range") << QByteArray(R"({"k": 3000000000})") << -1;
        QTest::newRow("below int range") << QByteArray(R"({"k": -3000000000})") << -1;
        QTest::newRow("int max") << QByteArray(R"({"k": 2147483647})") << 2147483647;
        QTest::newRow("string") << QByteArray(R"({"k": "42"})") << -1;
        QTest::newRow("bool") << QByteArray(R"({"k": true})") << -1;
        QTest::newRow("null") << QByteArray(R"({"k": null})") << -1;
        QTest::newRow("missing") << QByteArray(R"({"other": 1})") << -1;
    }
    void integers()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, expected);
        QCOMPARE(jsonInt(parse(json), QStringLiteral("k"), -1), expected);
    }

    void otherTypes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("string");
        QTest::addColumn<bool>("boolean");
        QTest::addColumn<double>("number");
        QTest::newRow("string") << QByteArray(R"({"k": "abc"})") << "abc" << true << -1.0;
        QTest::newRow("empty string") << QByteArray(R"({"k": ""})") << "" << true << -1.0;
        // The fallbacks are "def", true and -1.0. The value here is false because a true could not
        // be told from jsonBool's fallback.
        QTest::newRow("false") << QByteArray(R"({"k": false})") << "def" << false << -1.0;
        QTest::newRow("fraction") << QByteArray(R"({"k": 2.5})") << "def" << true << 2.5;
        QTest::newRow("array") << QByteArray(R"({"k": [1]})") << "def" << true << -1.0;
        QTest::newRow("object") << QByteArray(R"({"k": {}})") << "def" << true << -1.0;
        QTest::newRow("null") << QByteArray(R"({"k": null})") << "def" << true << -1.0;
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
};

QTEST_GUILESS_MAIN(TestJsonRead)
#include "test_jsonread.moc"
