#pragma once

#include <QString>

// Set once at start, before any request is served.
void setPanelRoot(const QString &root);
