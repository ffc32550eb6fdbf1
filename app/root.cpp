#include "app/instancelock.h"
#include "config/paths.h"

#ifndef VOKAR_ROOT
#error "VOKAR_ROOT must be set by the build"
#endif

QString appRoot()
{
    return QStringLiteral(VOKAR_ROOT);
}

QString runtimeDir()
{
#ifdef VOKAR_RUNTIME_DIR
    return QStringLiteral(VOKAR_RUNTIME_DIR);
#else
    // Builds of different trees must not lock each other out.
    return appRoot() + QStringLiteral("/run");
#endif
}

QString stateDir()
{
#ifdef VOKAR_STATE_DIR
    return QStringLiteral(VOKAR_STATE_DIR);
#else
    return appRoot() + QStringLiteral("/state");
#endif
}
