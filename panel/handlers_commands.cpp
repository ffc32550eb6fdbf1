/*
 * Turns a JSON body into a file for the daemon. Both handlers parse, build and write in that order
 * and stop at the first failure: 400 for input that is refused, 500 for a file that could not be
 * written. A 200 says only that the file was placed, not that the daemon acted on it.
 */
#include "config/paths.h"
#include "panel/dropfile.h"
#include "panel/handlers.h"
#include "panel/requests.h"

#include <QFileInfo>
#include <QJsonDocument>

ApiResponse handleCommand(PanelState &state, const ApiRequest &request)
{
    const std::optional<QJsonObject> body = bodyObject(request);
    if (!body)
        return refusal(400, QStringLiteral("The request is not a JSON object."));
    QString error;
    const std::optional<QJsonObject> command = buildCommand(*body, &error);
    if (!command)
        return refusal(400, error);
    const std::optional<QString> file = dropCommand(state, *command, &error);
    if (!file)
        return refusal(500, QStringLiteral("The command could not be written: ") + error);
    return jsonResponse(200, {{"file", *file}});
}

ApiResponse handleNetworkLogin(PanelState &, const ApiRequest &request)
{
    const std::optional<QJsonObject> body = bodyObject(request);
    if (!body)
        return refusal(400, QStringLiteral("The request is not a JSON object."));
    QString error;
    // A missing field or one that is no string arrives as an empty text, so buildLoginTrigger has
    // the say on it.
    const std::optional<QJsonObject> trigger =
        buildLoginTrigger(body->value("callsign").toString(), body->value("password").toString(), &error);
    if (!trigger)
        return refusal(400, error);
    // The only place the network password goes: the daemon reads and deletes it.
    const QString name = QFileInfo(loginTriggerPath()).fileName();
    // Mode 0600 keeps the password readable by the file's owner only.
    if (!dropFile(exchangeDir(), name, QJsonDocument(*trigger).toJson(QJsonDocument::Compact), 0600, &error))
        return refusal(500, QStringLiteral("The login could not be written: ") + error);
    return jsonResponse(200, {{"file", name}});
}
