// The HTTP layer: binds the route table to the server and converts its
// requests and responses to the values the gate and the handlers take.
// Everything that concerns connections (body size, keep-alive, headers of
// every answer, the static pages) is set here.
#include "panel/httpbinding.h"

#include "panel/gate.h"
#include "panel/listener.h"
#include "panel/routes.h"

#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

namespace {

constexpr std::size_t kMaxBody = 64 * 1024;

ApiRequest requestValue(const httplib::Request &req)
{
    ApiRequest request;
    request.method = req.method;
    request.path = req.path;
    request.host = req.get_header_value("Host");
    request.origin = req.get_header_value("Origin");
    request.cookie = req.get_header_value("Cookie");
    request.csrfToken = req.get_header_value("X-CSRF-Token");
    request.authorization = req.get_header_value("Authorization");
    request.remoteAddr = req.remote_addr;
    for (const auto &param : req.params)
        request.query.emplace(param.first, param.second);
    request.body = req.body;
    return request;
}

void sendResponse(const std::shared_ptr<PanelState> &state, ApiResponse response, httplib::Response &res)
{
    res.status = response.status;
    for (const auto &header : response.headers)
        res.set_header(header.first.c_str(), header.second);
    if (!response.events) {
        res.set_content(response.body, response.contentType.c_str());
        return;
    }
    // The provider holds the state too: a stream may outlast the request's handler.
    res.set_chunked_content_provider(
        response.contentType.c_str(),
        [state, events = std::move(response.events)](size_t, httplib::DataSink &sink) {
            bool end = false;
            const std::string piece = events(&end);
            if (!piece.empty() && !sink.write(piece.data(), piece.size()))
                return false;
            if (end) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.is_writable();
        });
}

// A NUL would cut a page's name short of the type its ending claims.
bool hasControlByte(const std::string &path)
{
    for (const unsigned char c : path)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A path the pages directory may answer: no step up and no symbolic link on
// the way, so that only files placed there are served.
bool pagePathAllowed(const std::string &wwwDir, const std::string &path)
{
    if (path.empty() || path.front() != '/' || path.find("/../") != std::string::npos ||
        path.compare(path.size() >= 3 ? path.size() - 3 : 0, 3, "/..") == 0)
        return false;
    std::string at = wwwDir;
    std::size_t pos = 1;
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        if (end > pos) {
            at += '/';
            at.append(path, pos, end - pos);
            struct stat st = {};
            if (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                return false;
        }
        pos = end + 1;
    }
    return true;
}

void refuse(httplib::Response &res, const ApiResponse &refused)
{
    res.status = refused.status;
    res.set_content(refused.body, refused.contentType.c_str());
}

} // namespace

void installRoutes(httplib::Server &server, const PanelConfig &config)
{
    const auto state = std::make_shared<PanelState>(config);
    // Caps a body announced by its length before it is read; a chunked body
    // is counted by the routes' receivers below while it arrives.
    server.set_payload_max_length(kMaxBody);
    // An idle kept-alive connection costs the library a wake-up every 11 ms;
    // the page's requests are small and few, so each gets its own connection.
    server.set_keep_alive_max_count(1);
    server.set_default_headers({
        {"Content-Security-Policy",
         "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
         "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "same-origin"},
    });
    auto routePaths = std::make_shared<std::set<std::pair<std::string, std::string>>>();
    for (const Route &route : panelRoutes()) {
        switch (route.method) {
        case Method::Get:
            routePaths->emplace("GET", route.path);
            server.Get(route.path, [state, &route](const httplib::Request &req, httplib::Response &res) {
                sendResponse(state, serveRoute(*state, route, requestValue(req)), res);
            });
            break;
        case Method::Post:
            routePaths->emplace("POST", route.path);
            server.Post(route.path, [state, &route](const httplib::Request &req, httplib::Response &res,
                                                    const httplib::ContentReader &read) {
                std::string body;
                bool tooLarge = false;
                bool late = false;
                const bool complete = read([&](const char *data, size_t length) {
                    late = requestTimeLeft().count() <= 0;
                    tooLarge = body.size() + length > kMaxBody;
                    if (late || tooLarge)
                        return false;
                    body.append(data, length);
                    return true;
                });
                markRequestRead();
                if (tooLarge)
                    return refuse(
                        res, refusal(413, QStringLiteral("Refused: the request is larger than 64 KiB.")));
                if (!complete || late)
                    return refuse(
                        res, refusal(408, QStringLiteral("Refused: the request did not arrive in time.")));
                ApiRequest request = requestValue(req);
                request.body = std::move(body);
                sendResponse(state, serveRoute(*state, route, request), res);
            });
            break;
        }
    }
    // Before a route or a page: the name the browser used, the path itself,
    // and no body read for a request that has no route to take it.
    const std::string wwwDir = config.wwwDir.toStdString();
    server.set_pre_routing_handler(
        [state, routePaths, wwwDir](const httplib::Request &req, httplib::Response &res) {
            using Handled = httplib::Server::HandlerResponse;
            if (std::optional<ApiResponse> refused = hostRefusal(*state, req.get_header_value("Host"))) {
                refuse(res, *refused);
                return Handled::Handled;
            }
            if (hasControlByte(req.path)) {
                refuse(res, refusal(400, QStringLiteral("Refused: a control character in the path.")));
                return Handled::Handled;
            }
            const bool page = req.method == "GET" || req.method == "HEAD";
            if (page)
                markRequestRead();
            if (routePaths->count({req.method, req.path}))
                return Handled::Unhandled;
            if (!page) {
                refuse(res, refusal(405, QStringLiteral("Refused: no such request.")));
                return Handled::Handled;
            }
            if (!pagePathAllowed(wwwDir, req.path)) {
                refuse(res, refusal(404, QStringLiteral("Refused: no such page.")));
                return Handled::Handled;
            }
            return Handled::Unhandled;
        });
    server.set_mount_point("/", wwwDir);
}
