#include "config/paths.h"

// Apart from paths.cpp: only what writes or reads the history needs stateDir().
QString historyFilePath()
{
    return stateDir() + QStringLiteral("/history.sqlite");
}
