/*
 * Starts the appliance; local builds also pass it the armLoopHang hook.
 */
#include "app/startup.h"

#ifdef VOKAR_LOCAL_BUILD
#include "app/loophang.h"

int main(int argc, char *argv[])
{
    return runAppliance(argc, argv, armLoopHang);
}
#else
int main(int argc, char *argv[])
{
    return runAppliance(argc, argv);
}
#endif
