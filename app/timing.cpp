#include "app/timing.h"

AppTiming &appTiming()
{
    static AppTiming timing;
    return timing;
}
