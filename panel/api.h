#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One request to the panel's JSON interface as the handlers see it: what the
// HTTP layer took from the connection, nothing of the connection itself, so
// that the gate and the handlers run without a socket.
struct ApiRequest
{
    std::string method; // "GET", "POST"
    std::string path;
    std::string host;          // the Host header as the browser sent it
    std::string origin;        // the Origin header, "" when missing
    std::string cookie;        // the Cookie header
    std::string csrfToken;     // the X-CSRF-Token header
    std::string authorization; // the Authorization header (a scraper's bearer token)
    std::string remoteAddr;    // the client's address
    std::map<std::string, std::string> query;
    std::string body;

    std::string queryValue(const std::string &name) const;
};

// A stream of server-sent events instead of a body: the HTTP layer calls it
// about every 100 ms for the next piece ("" when there is nothing new) until
// it sets *end. Whatever the stream holds is released with the function.
using EventSource = std::function<std::string(bool *end)>;

struct ApiResponse
{
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    EventSource events;

    std::string header(const std::string &name) const;
};

// A JSON answer; none is kept by the browser.
ApiResponse jsonResponse(int status, const QJsonObject &body);
// A refusal with the message the page shows.
ApiResponse refusal(int status, const QString &message);

// The body as a JSON object, or nothing when it is not one.
std::optional<QJsonObject> bodyObject(const ApiRequest &request);
