/*
 * Pins which list requests listsAfter returns for each event, for an ordinary user and for an
 * administrator. Each row of lists_data() holds an event, the admin flag and the expected
 * requests; lists() makes one call per row and compares whole lists, so order and duplicates count
 * as well.
 */
#include "control/listschedule.h"

#include <QtTest>

using Lists = QList<ListRequest>;
// Both types travel through QVariant in the test table, so they must be declared as metatypes
// before addColumn and QFETCH name them.
Q_DECLARE_METATYPE(ListEvent)
Q_DECLARE_METATYPE(Lists)

class TestListSchedule : public QObject
{
    Q_OBJECT

private slots:
    void lists_data();
    void lists();
};

void TestListSchedule::lists_data()
{
    QTest::addColumn<ListEvent>("event");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<Lists>("expected");

    using R = ListRequest;
    QTest::newRow("login, joining") << ListEvent::LoginJoining << false << Lists{R::Rooms};
    QTest::newRow("login, already in a room") << ListEvent::LoginInRoom << true << Lists{R::Rooms};
    QTest::newRow("after login, user") << ListEvent::LoginSettled << false << Lists{R::OwnInfo};
    QTest::newRow("after login, admin") << ListEvent::LoginSettled << true << Lists{R::AllUsers};
    QTest::newRow("joined, user") << ListEvent::Joined << false << Lists{};
    QTest::newRow("joined, admin") << ListEvent::Joined << true << Lists{R::OnlineUsers};
    QTest::newRow("refresh, user") << ListEvent::Refresh << false << Lists{R::Rooms};
    // The order is part of the expectation: over a socket the same event sends ROOMS,
    // ONLINE_USERS, ADMIN_GET_ALL_USERS in this sequence.
    QTest::newRow("refresh, admin") << ListEvent::Refresh << true
                                    << Lists{R::Rooms, R::OnlineUsers, R::AllUsers};
    QTest::newRow("accounts changed, user") << ListEvent::AccountsChanged << false << Lists{};
    QTest::newRow("accounts changed, admin") << ListEvent::AccountsChanged << true << Lists{R::AllUsers};
    QTest::newRow("rooms changed, user") << ListEvent::RoomsChanged << false << Lists{R::Rooms};
}

void TestListSchedule::lists()
{
    QFETCH(ListEvent, event);
    QFETCH(bool, admin);
    QFETCH(Lists, expected);
    QCOMPARE(listsAfter(event, admin), expected);
}

QTEST_APPLESS_MAIN(TestListSchedule)
#include "test_listschedule.moc"
