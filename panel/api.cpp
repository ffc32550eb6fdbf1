/*
 * Small helpers for an HTTP API that speaks JSON: lookups in requests and responses, building
 * answers, and parsing a body.
 */
#include "panel/api.h"

#include "config/jsonread.h"

#include <QJsonDocument>

std::string ApiRequest::queryValue(const std::string &name) const
{
    const auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

std::string ApiResponse::header(const std::string &name) const
{
    // The first exact match wins, case included; a missing header and an empty one look the same.
    for (const auto &h : headers)
        if (h.first == name)
            return h.second;
    return std::string();
}

ApiResponse jsonResponse(int status, const QJsonObject &body)
{
    ApiResponse response;
    response.status = status;
    response.contentType = "application/json";
    response.body = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    // Keeps browsers from storing an answer and showing it later.
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

ApiResponse refusal(int status, const QString &message)
{
    return jsonResponse(status, {{"error", message}});
}

std::optional<QJsonObject> bodyObject(const ApiRequest &request)
{
    QJsonParseError error;
    const QJsonDocument doc = parseJsonDocument(QByteArray::fromStdString(request.body), &error);
    // Valid JSON is not enough: "[]" gives nullopt, "{}" an empty object.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}
