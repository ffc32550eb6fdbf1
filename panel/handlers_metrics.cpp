/*
 * Copies what serveMetrics() decides from the Authorization header into an ApiResponse, and adds a
 * Bearer challenge when the reply asks for a token.
 */
#include "panel/handlers.h"
#include "panel/metricsroute.h"

ApiResponse handleMetrics(PanelState &state, const ApiRequest &request)
{
    const MetricsReply reply = serveMetrics(state.config, request.authorization);
    ApiResponse response;
    response.status = reply.status;
    response.contentType = reply.contentType;
    response.body = reply.body.toStdString();
    if (reply.askForToken)
        response.headers.emplace_back("WWW-Authenticate", "Bearer");
    return response;
}
