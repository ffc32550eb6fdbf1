#include "config/paths.h"

#ifndef VOKAR_ROOT
#error "VOKAR_ROOT must be set by the build"
#endif

QString appRoot()
{
    return QStringLiteral(VOKAR_ROOT);
}
