// The HTTP layer: binds the route table to the server and converts its
// requests and responses to the values the gate and the handlers take.
// Everything that concerns connections (body size, keep-alive, headers of
// every answer, the static pages) is set here.
#include "panel/httpbinding.h"

#include "panel/routes.h"

#include <httplib.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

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

} // namespace

void installRoutes(httplib::Server &server, const PanelConfig &config)
{
    const auto state = std::make_shared<PanelState>(config);
    server.set_payload_max_length(64 * 1024);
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
    for (const Route &route : panelRoutes()) {
        const httplib::Server::Handler handler = [state, &route](const httplib::Request &req,
                                                                 httplib::Response &res) {
            sendResponse(state, serveRoute(*state, route, requestValue(req)), res);
        };
        switch (route.method) {
        case Method::Get:
            server.Get(route.path, handler);
            break;
        case Method::Post:
            server.Post(route.path, handler);
            break;
        }
    }
    server.set_mount_point("/", config.wwwDir.toStdString());
}
