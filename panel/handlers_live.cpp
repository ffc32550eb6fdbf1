/*
 * Serves the files the daemon publishes, once or as a stream. liveState gathers the content whose
 * change is news and addMoments adds what moves by itself; handleLive sends both together, while
 * handleStream compares the first part before it adds the second. The ages are collected apart
 * from the body during reading, which keeps them out of that comparison.
 */
#include "config/config.h"
#include "config/paths.h"
#include "panel/gate.h"
#include "panel/gatewayfacts.h"
#include "panel/handlers.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <memory>

namespace {

QJsonValue readPublished(PanelState &state, const QString &path, QJsonObject *ages, const QString &name)
{
    const ExchangeView::Reading r = state.view.read(path, QDateTime::currentMSecsSinceEpoch());
    ages->insert(name, r.ageMs);
    return r.value;
}

// The status, levels, members and rooms as the daemon last published them,
// and whether the configuration loads.
QJsonObject liveState(PanelState &state, QJsonObject *ages)
{
    // Read once and used twice, so the raw levels and the meters in one answer come from the same
    // reading.
    const QJsonValue vu = readPublished(state, vuFilePath(), ages, "vu");
    return {{"status", readPublished(state, statusFilePath(), ages, "status")},
            {"vu", vu},
            {"meters", meterReadings(vu)},
            {"members", readPublished(state, roomUsersFilePath(), ages, "members")},
            {"rooms", readPublished(state, roomsFilePath(), ages, "rooms")},
            {"lastheard", readPublished(state, lastHeardFilePath(), ages, "lastheard")},
            {"login_pending", QFileInfo::exists(loginTriggerPath())},
            {"config_error", configLoadProblem()}};
}

// What changes with every reading and alone is no news for a stream: the
// clocks, the board's figures, the ages of the files.
void addMoments(PanelState &state, QJsonObject &body, const QJsonObject &ages)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    body.insert("age_ms", ages);
    body.insert("now_ms", double(now));
    body.insert("board", boardFacts(now));
    // Without a status or a start time this is 0, and keys saved since then are all reported as
    // waiting for a restart.
    const qint64 started = qint64(body.value("status").toObject().value("started_at").toDouble());
    std::lock_guard<std::mutex> lock(state.restartMutex);
    body.insert("restart_pending",
                QJsonArray::fromStringList(keysAwaitingRestart(state.restartSaves, started)));
}

// One of the open streams; the place is given back with the stream.
class StreamPlace
{
public:
    // The constructor does not count: the caller has already added one, and this object takes over
    // the duty to subtract it.
    explicit StreamPlace(std::atomic<int> &count) : m_count(count) {}
    ~StreamPlace() { --m_count; }
    // A copy would subtract the same place a second time when destroyed.
    StreamPlace(const StreamPlace &) = delete;
    StreamPlace &operator=(const StreamPlace &) = delete;

private:
    std::atomic<int> &m_count;
};

} // namespace

ApiResponse handleLive(PanelState &state, const ApiRequest &)
{
    QJsonObject ages;
    QJsonObject body = liveState(state, &ages);
    addMoments(state, body, ages);
    return jsonResponse(200, body);
}

// The live state as server-sent events: a message whenever it changes, and
// at least every second. One connection instead of a request every 200 ms.
ApiResponse handleStream(PanelState &state, const ApiRequest &request)
{
    // fetch_add takes a place and returns the count before it in one atomic step, so two requests
    // cannot both get the last place. If the limit were 4, the fifth request would get 4 back,
    // undo its own addition and be refused.
    if (state.streams.fetch_add(1) >= kMaxStreams) {
        --state.streams;
        return refusal(503, QStringLiteral("Too many open pages."));
    }
    // std::function needs captures that can be copied, and StreamPlace cannot be; the shared
    // pointer gives the place back when the last copy of the function is gone.
    const auto place = std::make_shared<StreamPlace>(state.streams);
    const std::string token = sessionToken(request);
    // The content last sent and when. It starts out empty, which no JSON object equals, so the
    // first call sends at once.
    auto last = std::make_shared<std::pair<QByteArray, long long>>();
    ApiResponse response;
    response.contentType = "text/event-stream";
    response.headers.emplace_back("Cache-Control", "no-store");
    // The function runs after the handler has returned, so it holds its own copy of the token and
    // nothing of the request. state is held by reference and must outlive the stream.
    response.events = [&state, place, token, last](bool *end) -> std::string {
        // Asked on every call, so a stream ends soon after its session does; alive does not
        // prolong the session.
        if (!state.sessions.alive(token)) {
            *end = true;
            return "event: logout\ndata: {}\n\n";
        }
        QJsonObject ages;
        QJsonObject body = liveState(state, &ages);
        const QByteArray content = QJsonDocument(body).toJson(QJsonDocument::Compact);
        const long long now = monotonicMs();
        // Unchanged content is held back at 999 ms and sent again at 1000 ms.
        if (content == last->first && now - last->second < 1000)
            return std::string();
        last->first = content;
        last->second = now;
        // Added only after the comparison: the clock in it differs from call to call and would
        // make each one look like news.
        addMoments(state, body, ages);
        return "data: " + QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString() + "\n\n";
    };
    return response;
}

ApiResponse handleLists(PanelState &state, const ApiRequest &)
{
    QJsonObject ages;
    QJsonObject body{{"admin_users", readPublished(state, adminUsersFilePath(), &ages, "admin_users")},
                     {"online_users", readPublished(state, onlineUsersFilePath(), &ages, "online_users")},
                     {"server_info", readPublished(state, serverInfoFilePath(), &ages, "server_info")},
                     {"rooms", readPublished(state, roomsFilePath(), &ages, "rooms")}};
    body.insert("age_ms", ages);
    return jsonResponse(200, body);
}

// Whether a request file still waits for the daemon.
ApiResponse handlePending(PanelState &, const ApiRequest &request)
{
    // Neither form allows a slash, so the name cannot lead out of the exchange directory.
    // "vokar-cmd-1700000000000-join.json" fits; "../login-cred.json" does not.
    static const QRegularExpression name(QRegularExpression::anchoredPattern(
        QStringLiteral("vokar-cmd-[0-9]{13}-[a-z_]*\\.json|login-cred\\.json")));
    const QString file = QString::fromStdString(request.queryValue("file"));
    if (!name.match(file).hasMatch())
        return refusal(400, QStringLiteral("Not a request file of the panel."));
    // False means only that no such file is there now, be it taken by the daemon or never written.
    return jsonResponse(200, {{"pending", QFileInfo::exists(exchangeFilePath(file))}});
}
