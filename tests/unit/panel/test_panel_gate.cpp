// The panel's routes as the HTTP layer serves them, without a socket. Every
// route that changes something refuses a request that is not from this
// panel's page with a live session and that session's token, before anything
// is written; the same request with all of them passes. Reads need a
// session. The routes come from the table the HTTP layer binds, so a new
// route that forgets its gate fails here.
#include "config/config.h"
#include "config/paths.h"
#include "panel/password.h"
#include "panel/routes.h"
#include "tests/support/fakes/testroot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <sodium.h>
#include <sys/stat.h>

#include <memory>

namespace {

const char kHost[] = "127.0.0.1:8080";
const char kOrigin[] = "http://127.0.0.1:8080";
const char kPassword[] = "panel-pass-1";

// A body that changes something once the gate lets it through, so that
// "nothing written" means the gate stopped it. A route without one here is
// still checked for its refusals, with an empty object.
std::optional<std::string> changingBody(const std::string &path)
{
    static const std::map<std::string, std::string> bodies{
        {"/api/logout", "{}"},
        {"/api/command", R"({"action":"join","room":"Regional"})"},
        {"/api/network-login", R"({"callsign":"X1ABC","password":"stolen-pass"})"},
        {"/api/settings", R"({"values":{"server_port":1234,"mic_gain":120}})"},
        {"/api/setup", R"({"password":"taken-over-1"})"},
        {"/api/login", R"({"password":"panel-pass-1"})"},
    };
    const auto it = bodies.find(path);
    if (it == bodies.end())
        return std::nullopt;
    return it->second;
}

// The ways in: before a session exists only the origin is checked. The
// first password is chosen while none is set; a login needs one.
struct WayIn
{
    const char *path;
    bool passwordSet;
};
const WayIn kWaysIn[] = {{"/api/setup", false}, {"/api/login", true}};

const WayIn *wayIn(const Route &route)
{
    for (const WayIn &w : kWaysIn)
        if (route.path == std::string(w.path))
            return &w;
    return nullptr;
}

enum class Way {
    Right,
    NoCookie,
    WrongToken,
    MissingToken,
    OtherSessionsToken,
    ForeignOrigin,
    NullOrigin,
    NoOrigin,
    WrongHost,
    ForeignHost,
};

struct WayRow
{
    Way way;
    const char *name;
    bool needsSession; // a refusal only for routes behind a session
    int status;
};
const WayRow kWays[] = {
    {Way::NoCookie, "no cookie", true, 403},
    {Way::WrongToken, "wrong token", true, 403},
    {Way::MissingToken, "missing token", true, 403},
    {Way::OtherSessionsToken, "another session's token", true, 403},
    {Way::ForeignOrigin, "foreign Origin", false, 403},
    {Way::NullOrigin, "Origin null", false, 403},
    {Way::NoOrigin, "no Origin", false, 403},
    {Way::WrongHost, "Host not the Origin's", false, 403},
    // DNS rebinding: a foreign name resolving to the board, its page's
    // Origin matching the Host.
    {Way::ForeignHost, "foreign Host", false, 421},
};

int expectedStatus(Way way)
{
    for (const WayRow &w : kWays)
        if (w.way == way)
            return w.status;
    return 0;
}

const char *method(const Route &route)
{
    return route.method == Method::Get ? "GET" : "POST";
}

const Route *findGet(const std::string &path)
{
    for (const Route &route : panelRoutes())
        if (route.method == Method::Get && route.path == path)
            return &route;
    return nullptr;
}

// Every file under dir, hidden ones too, with its mode and content.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        struct stat st = {};
        ::stat(QFile::encodeName(path).constData(), &st);
        files.insert(path, QByteArray::number(st.st_mode, 8) + ' ' +
                               (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable")));
    }
    return files;
}

} // namespace

Q_DECLARE_METATYPE(Way)

class TestPanelGate : public QObject
{
    Q_OBJECT

    std::string m_hash;
    long long m_now = 0;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<PanelState> m_state;
    SessionStore::Created m_session; // the operator's browser
    SessionStore::Created m_other;   // another logged-in browser

    void makePanel(bool passwordSet)
    {
        PanelConfig config;
        config.passwordFile = m_root->filePath(QStringLiteral("state/password"));
        QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("state"))));
        if (passwordSet) {
            QString error;
            QVERIFY2(writePasswordFile(config.passwordFile, m_hash, false, &error), qPrintable(error));
        }
        m_state = std::make_unique<PanelState>(config, [this] { return m_now; });
        m_session = m_state->sessions.create();
        m_other = m_state->sessions.create();
    }

    ApiRequest request(const Route &route, Way way) const
    {
        ApiRequest r;
        r.method = method(route);
        r.path = route.path;
        r.host = kHost;
        r.origin = kOrigin;
        r.cookie = std::string("theme=dark; ") + sessionCookieName + "=" + m_session.token;
        r.csrfToken = m_session.csrf;
        r.remoteAddr = "127.0.0.1";
        r.body = changingBody(route.path).value_or("{}");
        switch (way) {
        case Way::Right:
            break;
        case Way::NoCookie:
            r.cookie.clear();
            break;
        case Way::WrongToken:
            r.csrfToken.back() = r.csrfToken.back() == '0' ? '1' : '0';
            break;
        case Way::MissingToken:
            r.csrfToken.clear();
            break;
        case Way::OtherSessionsToken:
            r.csrfToken = m_other.csrf;
            break;
        case Way::ForeignOrigin:
            r.origin = "http://evil.example";
            break;
        case Way::NullOrigin:
            r.origin = "null";
            break;
        case Way::NoOrigin:
            r.origin.clear();
            break;
        case Way::WrongHost:
            r.host = "localhost:8080";
            break;
        case Way::ForeignHost:
            r.host = "evil.example:8088";
            r.origin = "http://evil.example:8088";
            break;
        }
        return r;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        setConfigLockAttempts(3, 1);
        const std::optional<std::string> hash = hashPanelPassword(kPassword);
        QVERIFY(hash);
        m_hash = *hash;
    }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        setTestRoot(m_root->path());
        QVERIFY(QDir().mkpath(exchangeDir()));
        QVERIFY(QDir().mkpath(configDir()));
        QFile file(configFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"server_port": 8090, "mic_gain": 80, "site_note": "kept"})");
    }

    void cleanup()
    {
        m_state.reset();
        m_root.reset();
    }

    // A request that changes something passes Gate::Change; only the ways
    // in, where no session can exist yet, pass on the origin alone.
    void changeRoutesHaveTheChangeGate()
    {
        for (const Route &route : panelRoutes()) {
            if (!changesSomething(route))
                continue;
            const Gate expected = wayIn(route) ? Gate::SameOrigin : Gate::Change;
            QVERIFY2(route.gate == expected, route.path);
        }
    }

    void refusedChangesWriteNothing_data()
    {
        QTest::addColumn<int>("route");
        QTest::addColumn<Way>("way");
        const std::vector<Route> &routes = panelRoutes();
        for (std::size_t i = 0; i < routes.size(); ++i) {
            if (!changesSomething(routes[i]))
                continue;
            for (const WayRow &w : kWays) {
                if (w.needsSession && wayIn(routes[i]))
                    continue;
                QTest::addRow("%s %s, %s", method(routes[i]), routes[i].path, w.name) << int(i) << w.way;
            }
        }
    }
    void refusedChangesWriteNothing()
    {
        QFETCH(int, route);
        QFETCH(Way, way);
        const Route &r = panelRoutes()[std::size_t(route)];
        makePanel(wayIn(r) ? wayIn(r)->passwordSet : true);
        const QMap<QString, QByteArray> before = snapshot(m_root->path());

        const ApiResponse response = serveRoute(*m_state, r, request(r, way));

        QCOMPARE(response.status, expectedStatus(way));
        QCOMPARE(snapshot(m_root->path()), before);
        QVERIFY(response.header("Set-Cookie").empty());
        // No session began or ended.
        QCOMPARE(int(m_state->sessions.size()), 2);
        QVERIFY(m_state->sessions.alive(m_session.token));
    }

    // A foreign name gets no answer from any route, before the first
    // password and after it; the names the panel knows pass.
    void foreignHostRefusedEverywhere_data()
    {
        QTest::addColumn<int>("route");
        QTest::addColumn<bool>("passwordSet");
        const std::vector<Route> &routes = panelRoutes();
        for (std::size_t i = 0; i < routes.size(); ++i)
            for (const bool set : {false, true})
                QTest::addRow("%s %s, %s", method(routes[i]), routes[i].path,
                              set ? "after setup" : "before setup")
                    << int(i) << set;
    }
    void foreignHostRefusedEverywhere()
    {
        QFETCH(int, route);
        QFETCH(bool, passwordSet);
        const Route &r = panelRoutes()[std::size_t(route)];
        makePanel(passwordSet);
        const QMap<QString, QByteArray> before = snapshot(m_root->path());
        QCOMPARE(serveRoute(*m_state, r, request(r, Way::ForeignHost)).status, 421);
        QCOMPARE(snapshot(m_root->path()), before);
    }

    // The same requests from this panel's page with the session and its
    // token do what they are for: the refusals above are the gate's.
    void rightChangesPass_data()
    {
        QTest::addColumn<int>("route");
        const std::vector<Route> &routes = panelRoutes();
        for (std::size_t i = 0; i < routes.size(); ++i)
            if (changesSomething(routes[i]))
                QTest::addRow("%s %s", method(routes[i]), routes[i].path) << int(i);
    }
    void rightChangesPass()
    {
        QFETCH(int, route);
        const Route &r = panelRoutes()[std::size_t(route)];
        makePanel(wayIn(r) ? wayIn(r)->passwordSet : true);
        const QMap<QString, QByteArray> before = snapshot(m_root->path());

        const ApiResponse response = serveRoute(*m_state, r, request(r, Way::Right));

        QVERIFY2(response.status != 403, response.body.c_str());
        if (changingBody(r.path)) {
            QVERIFY2(response.status == 200, response.body.c_str());
            const bool sessionsChanged =
                m_state->sessions.size() != 2 || !m_state->sessions.alive(m_session.token);
            QVERIFY2(snapshot(m_root->path()) != before || sessionsChanged, "the request changed nothing");
        }
    }

    // Nothing of the gateway is read without a session; only whether one
    // exists is open to anyone, and the figures for a Prometheus server,
    // which have a token of their own.
    void readsNeedASession_data()
    {
        QTest::addColumn<int>("route");
        const std::vector<Route> &routes = panelRoutes();
        for (std::size_t i = 0; i < routes.size(); ++i)
            if (!changesSomething(routes[i]) && routes[i].path != std::string("/api/session") &&
                routes[i].path != std::string("/metrics"))
                QTest::addRow("%s %s", method(routes[i]), routes[i].path) << int(i);
    }
    void readsNeedASession()
    {
        QFETCH(int, route);
        const Route &r = panelRoutes()[std::size_t(route)];
        makePanel(true);
        QCOMPARE(serveRoute(*m_state, r, request(r, Way::NoCookie)).status, 401);
        const ApiResponse right = serveRoute(*m_state, r, request(r, Way::Right));
        QVERIFY2(right.status != 401 && right.status != 403, right.body.c_str());
    }

    // What the page fetches on its own keeps no session alive; what the
    // operator asked to see does.
    void onlyAskedReadsKeepTheSession_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("keeps");
        QTest::newRow("settings") << "/api/settings" << true;
        QTest::newRow("live") << "/api/live" << false;
        QTest::newRow("stream") << "/api/stream" << false;
        QTest::newRow("lists") << "/api/lists" << false;
        QTest::newRow("pending") << "/api/pending" << false;
    }
    void onlyAskedReadsKeepTheSession()
    {
        QFETCH(QString, path);
        QFETCH(bool, keeps);
        const Route *route = findGet(path.toStdString());
        QVERIFY(route);
        makePanel(true);
        const long long idleMs = m_state->config.sessionIdleS * 1000LL;
        m_now += idleMs - 1;
        QVERIFY(serveRoute(*m_state, *route, request(*route, Way::Right)).status != 401);
        m_now += 2;
        QCOMPARE(m_state->sessions.alive(m_session.token), keeps);
    }

    // Each open stream holds one of the server's threads: a fifth page is
    // refused until one closes. A stream whose session ended says so and ends.
    void streamsAreFewAndEndWithTheirSession()
    {
        const Route *route = findGet("/api/stream");
        QVERIFY(route);
        makePanel(true);
        std::vector<ApiResponse> open;
        for (int i = 0; i < kMaxStreams; ++i) {
            open.push_back(serveRoute(*m_state, *route, request(*route, Way::Right)));
            QCOMPARE(open.back().status, 200);
            QVERIFY(open.back().events);
        }
        QCOMPARE(serveRoute(*m_state, *route, request(*route, Way::Right)).status, 503);

        bool end = false;
        QVERIFY(QByteArray::fromStdString(open.front().events(&end)).startsWith("data: {"));
        QVERIFY(!end);
        m_state->sessions.remove(m_session.token);
        QCOMPARE(open.front().events(&end), std::string("event: logout\ndata: {}\n\n"));
        QVERIFY(end);
        open.erase(open.begin());
        QCOMPARE(m_state->streams.load(), kMaxStreams - 1);
    }
};

QTEST_GUILESS_MAIN(TestPanelGate)
#include "test_panel_gate.moc"
