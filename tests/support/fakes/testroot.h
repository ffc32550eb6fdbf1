#pragma once

#include <QString>

// The unit tests choose their own root (a temporary directory) so that no
// test ever touches the daemon's installation paths.
void setTestRoot(const QString &root);
