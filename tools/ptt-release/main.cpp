#include "config/paths.h"
#include "tools/ptt-release/pttrelease.h"

// Run by the service manager after the daemon has ended, however it ended:
// no way out of the daemon leaves the transmitter keyed.
int main()
{
    return runPttRelease(configFileName());
}
