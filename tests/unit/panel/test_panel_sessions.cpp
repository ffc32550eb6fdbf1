// Sessions end after inactivity or logout, failed logins slow down per
// address, and a change passes only from this panel's origin with the
// session's own token. The clock is driven by the test.
#include "panel/ratelimit.h"
#include "panel/requestguard.h"
#include "panel/sessions.h"

#include <QtTest>

// Each test builds its own store or limiter around the fake clock and moves m_now by hand, so
// minutes of waiting cost no real time and the limits can be checked to the exact millisecond.
class TestPanelSessions : public QObject
{
    Q_OBJECT

    long long m_now = 1000000;
    // The lambda captures this and reads m_now again on each call, so a store built earlier sees
    // later changes to m_now. Returning a copy of the number would freeze time for it.
    PanelClock clock()
    {
        return [this] { return m_now; };
    }

private slots:
    // Qt Test calls init before each test function and each data row, so time moved on by one test
    // does not carry over into the next.
    void init() { m_now = 1000000; }

    void sessionExpiresAfterInactivity()
    {
        SessionStore store(clock(), 900 * 1000);
        const SessionStore::Created s = store.create();
        QCOMPARE(int(s.token.size()), 64);
        QVERIFY(s.token != s.csrf);
        m_now += 899 * 1000;
        // A successful touch yields the session's csrf token. With value_or an ended session shows
        // up as a failed comparison with an empty string instead of a read from an empty optional.
        QCOMPARE(store.touch(s.token).value_or(""), s.csrf);
        // The request above counts as activity: another 899 s are fine.
        m_now += 899 * 1000;
        QVERIFY(store.touch(s.token));
        // Exactly 900 s after the last touch is already too late, while 899 s passed twice above:
        // the idle time must stay below the limit.
        m_now += 900 * 1000;
        QVERIFY(!store.touch(s.token));
        // An expired session is dropped from the store as well as being refused, so it no longer
        // takes up a place.
        QCOMPARE(int(store.size()), 0);
    }

    void logoutEndsOnlyThatSession()
    {
        SessionStore store(clock(), 60000);
        const SessionStore::Created a = store.create();
        const SessionStore::Created b = store.create();
        store.remove(a.token);
        QVERIFY(!store.touch(a.token));
        QVERIFY(store.touch(b.token));
        // Neither an empty token nor the csrf token of a live session opens a session; only the
        // session token itself does.
        QVERIFY(!store.touch(""));
        QVERIFY(!store.touch(b.csrf));
    }

    void fullStoreDropsTheLeastRecentlyUsed()
    {
        // The third argument limits the store to two sessions, so creating c has to push one out.
        SessionStore store(clock(), 60000, 2);
        const SessionStore::Created a = store.create();
        m_now += 10;
        const SessionStore::Created b = store.create();
        m_now += 10;
        // This touch decides who goes. Counted from the start, a was last used at 20 ms and b at
        // 10 ms when c arrives at 30 ms, so b is dropped. Without it a, last used at 0 ms, would
        // go instead.
        QVERIFY(store.touch(a.token));
        m_now += 10;
        const SessionStore::Created c = store.create();
        QVERIFY(store.touch(a.token));
        QVERIFY(!store.touch(b.token));
        QVERIFY(store.touch(c.token));
    }

    void failedLoginsSlowDown()
    {
        LoginLimiter limiter(clock(), 5, 60000);
        // Failures land at 0, 1, 2, 3 and 4 s, and the clock ends at 5 s. The wait is still zero
        // with four failures on record; only the fifth brings a delay.
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(limiter.waitMs("10.0.0.7"), 0LL);
            limiter.failed("10.0.0.7");
            m_now += 1000;
        }
        // The first failure was 5 s ago: it leaves the window in 55 s.
        QCOMPARE(limiter.waitMs("10.0.0.7"), 55000LL);
        // Failures are counted per address, so a neighbour is not held up.
        QCOMPARE(limiter.waitMs("10.0.0.8"), 0LL);
        // The clock now stands exactly 60 s after the first failure, which no longer counts. Four
        // remain, so one more try is allowed, and the failure below fills the window again.
        m_now += 55000;
        QCOMPARE(limiter.waitMs("10.0.0.7"), 0LL);
        limiter.failed("10.0.0.7");
        QVERIFY(limiter.waitMs("10.0.0.7") > 0);
    }

    // Tries checked side by side: each is counted before its password is,
    // so a burst of parallel requests gets no more tries than one at a time.
    void triesInFlightCountAsFailures()
    {
        LoginLimiter limiter(clock(), 5, 60000);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(limiter.attempt("10.0.0.7"), 0LL);
        // All five tries were made at the same instant, so the oldest leaves only after the whole
        // window of 60000 ms. No call to failed() was needed: attempt() counts the try itself.
        QCOMPARE(limiter.attempt("10.0.0.7"), 60000LL);
        QCOMPARE(limiter.waitMs("10.0.0.7"), 60000LL);
        QCOMPARE(limiter.attempt("10.0.0.8"), 0LL);
        // The right password clears the address; the window then slides on.
        limiter.succeeded("10.0.0.7");
        QCOMPARE(limiter.attempt("10.0.0.7"), 0LL);
        m_now += 60000;
        for (int i = 0; i < 5; ++i)
            QCOMPARE(limiter.attempt("10.0.0.8"), 0LL);
        QVERIFY(limiter.attempt("10.0.0.8") > 0);
    }

    void successForgetsTheFailures()
    {
        // With a limit of three, the two failures before and the two after the success would add
        // up to four and cause a wait. A zero wait at that point shows that succeeded() erased the
        // first two.
        LoginLimiter limiter(clock(), 3, 60000);
        limiter.failed("::1");
        limiter.failed("::1");
        limiter.succeeded("::1");
        limiter.failed("::1");
        limiter.failed("::1");
        QCOMPARE(limiter.waitMs("::1"), 0LL);
        limiter.failed("::1");
        QVERIFY(limiter.waitMs("::1") > 0);
    }

    void origin_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("same") << "http://192.168.1.5"
                              << "192.168.1.5" << false << true;
        QTest::newRow("same with port") << "http://gw.local:8080"
                                        << "gw.local:8080" << false << true;
        QTest::newRow("https") << "https://gw.local"
                               << "gw.local" << true << true;
        QTest::newRow("scheme differs") << "http://gw.local"
                                        << "gw.local" << true << false;
        QTest::newRow("other site") << "http://evil.example"
                                    << "gw.local" << false << false;
        QTest::newRow("port differs") << "http://gw.local:81"
                                      << "gw.local" << false << false;
        // The origin begins with the right host, so a comparison that only looked at the start
        // would let it through.
        QTest::newRow("suffix trick") << "http://gw.local.evil.example"
                                      << "gw.local" << false << false;
        QTest::newRow("no origin") << ""
                                   << "gw.local" << false << false;
        // Browsers send the word null for an origin they will not name. It is refused just like a
        // missing origin.
        QTest::newRow("null origin") << "null"
                                     << "gw.local" << false << false;
        // Scheme plus empty host would give exactly this origin, so an empty host needs a refusal
        // of its own.
        QTest::newRow("no host") << "http://"
                                 << "" << false << false;
    }
    void origin()
    {
        QFETCH(QString, origin);
        QFETCH(QString, host);
        QFETCH(bool, tls);
        QFETCH(bool, allowed);
        QCOMPARE(originMatches(origin.toStdString(), host.toStdString(), tls), allowed);
    }

    void tokensCompare()
    {
        QVERIFY(tokensEqual("abc123", "abc123"));
        QVERIFY(!tokensEqual("abc123", "abc124"));
        QVERIFY(!tokensEqual("abc123", "abc12"));
        // Two empty strings are equal as text but must not count as matching tokens, or a missing
        // token would match another missing one.
        QVERIFY(!tokensEqual("", ""));
    }

    void cookie_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("value");
        QTest::newRow("alone") << "vokar_panel=abc"
                               << "abc";
        QTest::newRow("among others") << "a=1; vokar_panel=abc; b=2"
                                      << "abc";
        // The name has to match as a whole up to the equals sign. A search for the bare name would
        // stop at vokar_panel_old and miss the real cookie behind it.
        QTest::newRow("prefix of another name") << "vokar_panel_old=x; vokar_panel=abc"
                                                << "abc";
        // A cookie that is not there gives an empty string, the same as an empty header.
        QTest::newRow("missing") << "a=1"
                                 << "";
        QTest::newRow("empty header") << ""
                                      << "";
    }
    void cookie()
    {
        QFETCH(QString, header);
        QFETCH(QString, value);
        QCOMPARE(QString::fromStdString(cookieValue(header.toStdString(), "vokar_panel")), value);
    }
};

QTEST_MAIN(TestPanelSessions)
#include "test_panel_sessions.moc"
