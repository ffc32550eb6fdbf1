#include "control/records.h"
#include "exchange/listjson.h"

#include <QJsonDocument>
#include <QtTest>

class TestListJson : public QObject
{
    Q_OBJECT

private slots:
    void conversions_data();
    void conversions();
    void onlineUsers();
    void adminUser_data();
    void adminUser();
    void carriedFlags();
    void serverInfo();
    void mutedFlagPatch();
};

void TestListJson::conversions_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("flag");

    QTest::newRow("missing") << QVariant() << "" << 0 << false;
    QTest::newRow("decimal text") << QVariant("12") << "12" << 12 << true;
    QTest::newRow("negative text") << QVariant("-3") << "-3" << -3 << true;
    QTest::newRow("text with letters") << QVariant("12a") << "12a" << 0 << true;
    QTest::newRow("text with blank") << QVariant(" 12") << " 12" << 0 << true;
    QTest::newRow("empty text") << QVariant("") << "" << 0 << false;
    QTest::newRow("text 0") << QVariant("0") << "0" << 0 << false;
    QTest::newRow("text FaLsE") << QVariant("FaLsE") << "FaLsE" << 0 << false;
    QTest::newRow("text no") << QVariant("no") << "no" << 0 << true;
    QTest::newRow("whole double") << QVariant(7.0) << "7" << 7 << true;
    QTest::newRow("fraction") << QVariant(7.5) << "7.5" << 0 << true;
    QTest::newRow("double zero") << QVariant(0.0) << "0" << 0 << false;
    QTest::newRow("int") << QVariant(42) << "42" << 42 << true;
    QTest::newRow("true") << QVariant(true) << "true" << 1 << true;
    QTest::newRow("false") << QVariant(false) << "false" << 0 << false;
    QTest::newRow("nested map") << QVariant(QVariantMap{{"a", 1}}) << "" << 0 << false;
}

void TestListJson::conversions()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QFETCH(int, number);
    QFETCH(bool, flag);
    QCOMPARE(variantText(value), text);
    QCOMPARE(variantInt(value), number);
    QCOMPARE(variantBool(value), flag);
}

void TestListJson::onlineUsers()
{
    const QList<QVariantMap> users{
        {{"id", 4}, {"callsign", "YB1AA"}, {"name", "Budi"}, {"room", "Lobby"}, {"is_admin", true}},
        // Online users carry their id under "id" only; "user_id" is not read.
        {{"user_id", 9}, {"callsign", "YB2BB"}},
    };
    const QJsonArray expected = QJsonDocument::fromJson(R"([
        {"user_id": 4, "callsign": "YB1AA", "name": "Budi", "room": "Lobby", "is_admin": true},
        {"user_id": 0, "callsign": "YB2BB", "name": "", "room": "", "is_admin": false}
    ])")
                                    .array();
    QCOMPARE(onlineUsersJson(users), expected);
    QCOMPARE(onlineUsersJson({}), QJsonArray());
}

void TestListJson::adminUser_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QJsonValue>("published");

    QTest::newRow("id first") << QVariantMap{{"id", 3.0}, {"user_id", 8.0}} << "user_id" << QJsonValue(3);
    QTest::newRow("user_id else") << QVariantMap{{"user_id", 8.0}} << "user_id" << QJsonValue(8);
    QTest::newRow("id as text") << QVariantMap{{"id", "11"}} << "user_id" << QJsonValue(11);
    QTest::newRow("no id") << QVariantMap{} << "user_id" << QJsonValue(0);
    QTest::newRow("callSign else") << QVariantMap{{"callSign", "YB3CC"}} << "callsign" << QJsonValue("YB3CC");
    QTest::newRow("gatewayName as name")
        << QVariantMap{{"gatewayName", "GW X"}, {"name", "N"}} << "name" << QJsonValue("GW X");
    QTest::newRow("gatewayName as gateway_name")
        << QVariantMap{{"gatewayName", "GW X"}} << "gateway_name" << QJsonValue("GW X");
    QTest::newRow("empty gateway_name still wins")
        << QVariantMap{{"gateway_name", ""}, {"gatewayName", "GW X"}} << "name" << QJsonValue("");
    QTest::newRow("name last") << QVariantMap{{"name", "N"}} << "gateway_name" << QJsonValue("N");
    QTest::newRow("is_approved else") << QVariantMap{{"is_approved", 1.0}} << "approved" << QJsonValue(true);
    QTest::newRow("approved text 0") << QVariantMap{{"approved", "0"}, {"is_approved", true}} << "approved"
                                     << QJsonValue(false);
    QTest::newRow("isAdmin else") << QVariantMap{{"isAdmin", true}} << "is_admin" << QJsonValue(true);
    QTest::newRow("plain string key")
        << QVariantMap{{"registered_hwid", "abc"}} << "registered_hwid" << QJsonValue("abc");
    QTest::newRow("missing string key") << QVariantMap{} << "license_expiry" << QJsonValue("");
}

void TestListJson::adminUser()
{
    QFETCH(QVariantMap, record);
    QFETCH(QString, field);
    QFETCH(QJsonValue, published);
    const QJsonObject o = adminUserJson(record, false);
    QCOMPARE(o.value(field), published);
    QCOMPARE(o.size(), 16);
}

void TestListJson::carriedFlags()
{
    const QByteArray file = R"([
        {"user_id": 9, "is_muted": true},
        {"user_id": 4},
        {"user_id": 0, "is_muted": true},
        "not an object",
        {"is_muted": true}
    ])";
    const QHash<int, bool> carried = carriedMuteFlags(file);
    QCOMPARE(carried, (QHash<int, bool>{{9, true}, {4, false}}));
    QVERIFY(carriedMuteFlags("{\"user_id\": 9}").isEmpty());
    QVERIFY(carriedMuteFlags("").isEmpty());

    // A flag is set when the previous file or the mute events say so.
    const QList<QVariantMap> users{{{"id", 9.0}}, {{"id", 4.0}}, {{"id", 5.0}}};
    const QJsonArray list = adminUsersJson(users, carried, QMap<int, bool>{{5, true}});
    QCOMPARE(list.at(0)[QStringLiteral("is_muted")].toBool(), true);
    QCOMPARE(list.at(1)[QStringLiteral("is_muted")].toBool(), false);
    QCOMPARE(list.at(2)[QStringLiteral("is_muted")].toBool(), true);
}

void TestListJson::serverInfo()
{
    const QVariantMap quality{{"preset", "high"},
                              {"bitrate", 64000},
                              {"sample_rate", 48000},
                              {"frame_duration", 40},
                              {"complexity", 10}};
    const QJsonObject expected =
        QJsonDocument::fromJson(
            R"({"codec": "Opus", "preset": "high", "sample_rate": 48000, "bitrate": 64000, "frame_duration": 40})")
            .object();
    QCOMPARE(serverInfoJson(quality), expected);
}

void TestListJson::mutedFlagPatch()
{
    const QByteArray file = R"([{"user_id": 3, "is_muted": false}, {"user_id": 7}, {"user_id": 7}])";
    const QJsonArray patched = QJsonDocument::fromJson(*withMutedFlag(file, 7, true)).array();
    QCOMPARE(patched.at(0)[QStringLiteral("is_muted")].toBool(), false);
    QCOMPARE(patched.at(1)[QStringLiteral("is_muted")].toBool(), true);
    QVERIFY(!patched.at(2).toObject().contains(QStringLiteral("is_muted")));

    const QByteArray unchanged = *withMutedFlag(file, 99, true);
    QCOMPARE(QJsonDocument::fromJson(unchanged), QJsonDocument::fromJson(file));
    QVERIFY(!withMutedFlag("{\"user_id\": 7}", 7, true));
    QVERIFY(!withMutedFlag("[{\"user_id\": 7", 7, true));
}

QTEST_APPLESS_MAIN(TestListJson)
#include "test_listjson.moc"
