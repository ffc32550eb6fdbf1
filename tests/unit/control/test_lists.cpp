/*
 * Checks the parsers that turn server replies into lists and maps: room names, room members,
 * online users, JSON records and audio settings. A reply line is split at the bars into fields,
 * with the keyword as field 0, and the parser gets that field list; the single-record parser takes
 * the JSON text itself. Malformed list input gives an empty list, whereas the record and audio
 * quality parsers give an empty optional. The expected maps are built with the same keys the
 * parsers must produce, so a renamed key fails the comparison.
 */
#include "control/lists.h"

#include <QtTest>

namespace {

// Empty fields are kept, so "ROOMS|" gives two fields and "ROOMS" gives one. The parsers that
// depend on the field count are tested on that basis.
QStringList fieldsOf(const QString &line)
{
    return line.split(QLatin1Char('|'));
}

// Builds the expected map for one room member. The comparison is of whole maps, so a missing or
// additional key fails as surely as a wrong value.
QVariantMap member(int id, const QString &callsign, const QString &name, bool transmitting, bool approved,
                   bool muted)
{
    return {{"user_id", id},        {"callsign", callsign}, {"name", name}, {"is_transmitting", transmitting},
            {"approved", approved}, {"is_muted", muted}};
}

QVariantMap online(int id, const QString &callsign, const QString &name, const QString &room, bool admin)
{
    return {{"id", id}, {"callsign", callsign}, {"name", name}, {"room", room}, {"is_admin", admin}};
}

} // namespace

class TestLists : public QObject
{
    Q_OBJECT

private slots:
    void roomList_data();
    void roomList();
    void roomUsers_data();
    void roomUsers();
    void onlineUsers_data();
    void onlineUsers();
    void recordArray_data();
    void recordArray();
    void recordConvertsJsonTypes();
    void record_data();
    void record();
    void audioQuality_data();
    void audioQuality();
};

void TestLists::roomList_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("rooms");
    QTest::newRow("no field") << "ROOMS" << QStringList{};
    QTest::newRow("empty field") << "ROOMS|" << QStringList{};
    // The piece between ",," and the one after the last comma are dropped, while the spaces around
    // Alpha survive as part of the room name.
    QTest::newRow("order kept, empties dropped, names untrimmed")
        << "ROOMS|Zulu, Alpha ,,Lobby," << QStringList{"Zulu", " Alpha ", "Lobby"};
    QTest::newRow("only field 1 read") << "ROOMS|A|B" << QStringList{"A"};
}

void TestLists::roomList()
{
    QFETCH(QString, line);
    QFETCH(QStringList, rooms);
    QCOMPARE(parseRoomList(fieldsOf(line)), rooms);
}

void TestLists::roomUsers_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QList<QVariantMap>>("users");

    // The count includes the keyword. Without the seventh field, approval, the reply is rejected
    // as a whole and no partial members come out.
    QTest::newRow("six fields give nothing")
        << "USER_LIST|Lobby|1,2|YB1A,YB2B|Andi,Budi|TX," << QList<QVariantMap>{};
    // The columns are matched by index: "TX," gives one piece, so the first member is transmitting
    // and the second, having none, is not.
    QTest::newRow("seven fields: nobody muted")
        << "USER_LIST|Lobby|1,2|YB1A,YB2B|Andi,Budi|TX,|1,0"
        << QList<QVariantMap>{member(1, "YB1A", "Andi", true, true, false),
                              member(2, "YB2B", "Budi", false, false, false)};
    // The eighth field is the mute column. Its pieces 0,1 leave the first member unmuted and mute
    // the second.
    QTest::newRow("eight fields: mute column")
        << "USER_LIST|Lobby|1,2|YB1A,YB2B|Andi,Budi|,|1,1|0,1"
        << QList<QVariantMap>{member(1, "YB1A", "Andi", false, true, false),
                              member(2, "YB2B", "Budi", false, true, true)};
    // The ids set the number of members, so the third callsign and name are ignored.
    QTest::newRow("more callsigns than ids") << "USER_LIST|Lobby|1,2|A,B,C|a,b,c|||"
                                             << QList<QVariantMap>{member(1, "A", "a", false, false, false),
                                                                   member(2, "B", "b", false, false, false)};
    // " TX" counts once trimmed, but "tx" does not. The approval pieces "1 " and " 1" are not
    // trimmed, so neither equals 1 and both members come out as not approved.
    QTest::newRow("TX trimmed and case-sensitive")
        << "USER_LIST|Lobby|1,2| YB1A ,YB2B| Andi ,Budi| TX,tx|1 , 1"
        << QList<QVariantMap>{member(1, "YB1A", "Andi", true, false, false),
                              member(2, "YB2B", "Budi", false, false, false)};
    // The callsign is trimmed before it also serves as the name, so both values lose their spaces.
    QTest::newRow("missing names fall back to the callsign")
        << "USER_LIST|Lobby|5,6| YB5E ,YB6F|||"
        << QList<QVariantMap>{member(5, "YB5E", "YB5E", false, false, false),
                              member(6, "YB6F", "YB6F", false, false, false)};
    // The member is kept with id 0 instead of being skipped, which keeps the other columns in
    // step.
    QTest::newRow("id that is not a number")
        << "USER_LIST|Lobby|x|YB1A|Andi|TX|1"
        << QList<QVariantMap>{member(0, "YB1A", "Andi", true, true, false)};
    // Each column drops its own empty pieces, so a gap shifts that column.
    QTest::newRow("empty name shifts the names column")
        << "USER_LIST|Lobby|1,2|A,B|,Bname|,TX|1,1"
        << QList<QVariantMap>{member(1, "A", "Bname", true, true, false),
                              member(2, "B", "B", false, true, false)};
    QTest::newRow("no members") << "USER_LIST|Lobby||||||" << QList<QVariantMap>{};
}

void TestLists::roomUsers()
{
    QFETCH(QString, line);
    QFETCH(QList<QVariantMap>, users);
    QCOMPARE(parseRoomUsers(fieldsOf(line)), users);
}

void TestLists::onlineUsers_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QList<QVariantMap>>("users");

    QTest::newRow("no field") << "ONLINE_USERS" << QList<QVariantMap>{};
    QTest::newRow("empty field") << "ONLINE_USERS|" << QList<QVariantMap>{};
    QTest::newRow("only separators") << "ONLINE_USERS|;;;" << QList<QVariantMap>{};
    // Record 3 has four items instead of five and is skipped. In record 2 the empty name keeps its
    // place, so Net is still read as the room, unlike the comma columns of the member list. The
    // values true and TRUE both give false.
    QTest::newRow("admin flag exactly True, short piece skipped, extra items ignored")
        << "ONLINE_USERS|1,YB1A,Andi,Lobby,True;2,YB2B,,Net,true;3,YB3C,x,y;4,YB4D,Dewi,Lobby,TRUE,extra;"
        << QList<QVariantMap>{online(1, "YB1A", "Andi", "Lobby", true), online(2, "YB2B", "", "Net", false),
                              online(4, "YB4D", "Dewi", "Lobby", false)};
    // The spaces stay in all the text items here, whereas the member list trims callsigns and
    // names.
    QTest::newRow("items untrimmed") << "ONLINE_USERS|7, YB7G ,Gita , Lobby,True"
                                     << QList<QVariantMap>{online(7, " YB7G ", "Gita ", " Lobby", true)};
}

void TestLists::onlineUsers()
{
    QFETCH(QString, line);
    QFETCH(QList<QVariantMap>, users);
    QCOMPARE(parseOnlineUsers(fieldsOf(line)), users);
}

void TestLists::recordArray_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QList<QVariantMap>>("records");

    QTest::newRow("no field") << "ADMIN_PENDING" << QList<QVariantMap>{};
    QTest::newRow("object instead of array") << "ADMIN_PENDING|{\"id\":1}" << QList<QVariantMap>{};
    QTest::newRow("invalid JSON") << "ADMIN_ALL_USERS|[{\"id\":" << QList<QVariantMap>{};
    QTest::newRow("empty array") << "ADMIN_ALL_USERS|[]" << QList<QVariantMap>{};
    // The 5 becomes an empty map instead of vanishing, so each record keeps its index from the
    // array.
    QTest::newRow("array order, non-object element empty")
        << "ADMIN_ALL_USERS|[{\"callsign\":\"YB2B\"},5,{\"callsign\":\"YB1A\"}]"
        << QList<QVariantMap>{{{"callsign", "YB2B"}}, {}, {{"callsign", "YB1A"}}};
    // The line was split at the bar first, so the parser sees [{"name":"a in field 1, which is not
    // valid JSON. The rest of the text is not joined back.
    QTest::newRow("bar inside JSON cuts it")
        << "ADMIN_ALL_USERS|[{\"name\":\"a|b\"}]" << QList<QVariantMap>{};
}

void TestLists::recordArray()
{
    QFETCH(QString, line);
    QFETCH(QList<QVariantMap>, records);
    QCOMPARE(parseRecordArray(fieldsOf(line)), records);
}

void TestLists::recordConvertsJsonTypes()
{
    const auto record = parseRecord(
        R"({"id":12,"ratio":0.5,"approved":true,"email":null,"callsign":"YB1A","tags":[1,"x"],"nested":{"n":3}})");
    // Stops the slot if parsing failed, so the dereferences below always have a record.
    QVERIFY(record);
    // The map is sorted by key, so the expected names are in alphabetical order, not in the order
    // of the JSON text.
    QCOMPARE(record->keys(), (QStringList{"approved", "callsign", "email", "id", "nested", "ratio", "tags"}));
    // Whole numbers too become doubles, whatever JSON library habit says.
    QCOMPARE(record->value("id").userType(), int(QMetaType::Double));
    QCOMPARE(record->value("id").toDouble(), 12.0);
    QCOMPARE(record->value("ratio").toDouble(), 0.5);
    QCOMPARE(record->value("approved"), QVariant(true));
    // A JSON null keeps its key, as the key list above shows, but its value is an invalid variant
    // that reads as an empty string.
    QVERIFY(!record->value("email").isValid());
    QCOMPARE(record->value("email").toString(), QString());
    QCOMPARE(record->value("callsign"), QVariant("YB1A"));
    // The rule for numbers holds inside lists too: the 1 in tags comes back as 1.0.
    QCOMPARE(record->value("tags"), QVariant(QVariantList{1.0, "x"}));
    QCOMPARE(record->value("nested").toMap().value("n").userType(), int(QMetaType::Double));
}

void TestLists::record_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("parsed");
    // This parser gets the whole JSON text, so a bar within a string does no harm here, unlike in
    // the array reply above.
    QTest::newRow("object") << "{\"a\":\"x|y\"}" << true;
    // An empty object is a valid record. The optional is what tells it apart from input that
    // failed to parse.
    QTest::newRow("empty object") << "{}" << true;
    // The top level must be an object. An array is refused even though the JSON is valid and holds
    // one.
    QTest::newRow("array") << "[{}]" << false;
    QTest::newRow("number") << "5" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("truncated") << "{\"a\":" << false;
}

void TestLists::record()
{
    QFETCH(QString, json);
    QFETCH(bool, parsed);
    QCOMPARE(parseRecord(json).has_value(), parsed);
}

void TestLists::audioQuality_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QVariantMap>("quality"); // empty: nothing emitted

    // All five settings are needed besides the keyword. With complexity missing, nothing is
    // returned, not even the values that are present.
    QTest::newRow("five fields") << "AUDIO_QUALITY|hd|64000|48000|20" << QVariantMap{};
    QTest::newRow("six fields") << "AUDIO_QUALITY|hd|64000|48000|20|8"
                                << QVariantMap{{"preset", "hd"},
                                               {"bitrate", 64000},
                                               {"sample_rate", 48000},
                                               {"frame_duration", 20},
                                               {"complexity", 8}};
    // 2.5 is not a whole number, so it reads as 0 and is not cut to 2. The preset keeps its
    // spaces.
    QTest::newRow("non-numbers read as 0, extra fields ignored") << "AUDIO_QUALITY| low |fast||2.5|x|more"
                                                                 << QVariantMap{{"preset", " low "},
                                                                                {"bitrate", 0},
                                                                                {"sample_rate", 0},
                                                                                {"frame_duration", 0},
                                                                                {"complexity", 0}};
}

void TestLists::audioQuality()
{
    QFETCH(QString, line);
    QFETCH(QVariantMap, quality);
    const auto parsed = parseAudioQuality(fieldsOf(line));
    // An empty expected map stands for no result, which works because a successful parse fills
    // five keys.
    QCOMPARE(parsed.has_value(), !quality.isEmpty());
    if (parsed) {
        QCOMPARE(*parsed, quality);
        // Variants holding an int and a double of the same value can compare equal, so the map
        // comparison alone would not notice a change of type. This checks that the bitrate is an
        // int, unlike the doubles from JSON records.
        QCOMPARE(parsed->value("bitrate").userType(), int(QMetaType::Int));
    }
}

QTEST_APPLESS_MAIN(TestLists)
#include "test_lists.moc"
