/*
 * Answers the program's path queries with places under a replaceable root, by default a temporary
 * path carrying the process id. Paths are built on each call, so setTestRoot affects later queries
 * only.
 */
#include "tests/support/fakes/testroot.h"
#include "app/instancelock.h"
#include "config/paths.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString &root()
{
    static QString value = QDir::tempPath() + QStringLiteral("/vokar-test-root-") +
                           QString::number(QCoreApplication::applicationPid());
    return value;
}
} // namespace

void setTestRoot(const QString &path)
{
    root() = path;
}
QString appRoot()
{
    return root();
}
QString runtimeDir()
{
    return root() + QStringLiteral("/run");
}
QString stateDir()
{
    return root() + QStringLiteral("/state");
}
