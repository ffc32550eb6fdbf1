/*
 * Connects the history queries to the panel's requests: each handler passes the configured file
 * and a parameter lookup to its query, and responseOf turns the answer into a response.
 */
#include "panel/handlers.h"
#include "panel/historyapi.h"

#include <QDateTime>

namespace {

HistoryParam paramOf(const ApiRequest &request)
{
    // The lookup holds a reference to the request, so it must not be kept beyond the handler's
    // call.
    return [&request](const char *key) { return QString::fromStdString(request.queryValue(key)); };
}

ApiResponse responseOf(const HistoryAnswer &answer)
{
    ApiResponse response;
    response.status = answer.status;
    response.contentType = answer.contentType.toStdString();
    response.body = answer.body.toStdString();
    response.headers.emplace_back("Cache-Control", "no-store");
    // With a file name the browser saves the body as a download; without one the header is left
    // out.
    if (!answer.fileName.isEmpty())
        response.headers.emplace_back("Content-Disposition",
                                      "attachment; filename=\"" + answer.fileName.toStdString() + "\"");
    return response;
}

} // namespace

ApiResponse handleHistoryPage(PanelState &state, const ApiRequest &request)
{
    return responseOf(historyPageAnswer(state.config.historyFile, paramOf(request)));
}

ApiResponse handleHistoryCsv(PanelState &state, const ApiRequest &request)
{
    return responseOf(historyCsvAnswer(state.config.historyFile, paramOf(request)));
}

ApiResponse handleHistoryActivity(PanelState &state, const ApiRequest &request)
{
    return responseOf(historyActivityAnswer(state.config.historyFile, QDateTime::currentMSecsSinceEpoch(),
                                            paramOf(request)));
}
