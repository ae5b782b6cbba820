/*
 * Gives the calling process's id on Linux, taken from getpid.
 */
#include <unistd.h>

#include "qvplatformprocess.h"

unsigned QvPlatformCurrentProcessId() {
    return static_cast<unsigned>(getpid());
}
