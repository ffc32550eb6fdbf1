#pragma once

#include "panel/panelconfig.h"

namespace httplib {
class Server;
}

// Installs the pages and the panel's JSON interface (the route table of
// routes.h) on the server. The interface speaks to the daemon only through
// the exchange directory and the configuration file.
void installRoutes(httplib::Server &server, const PanelConfig &config);
