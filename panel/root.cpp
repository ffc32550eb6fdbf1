#include "panel/root.h"
#include "config/paths.h"

namespace {
QString &rootValue()
{
    static QString root = QStringLiteral("/opt/vokar-appliance");
    return root;
}
} // namespace

// The panel reaches the gateway's files through the same path functions as
// the daemon, under the root its own configuration names.
QString appRoot()
{
    return rootValue();
}
void setPanelRoot(const QString &root)
{
    rootValue() = root;
}
