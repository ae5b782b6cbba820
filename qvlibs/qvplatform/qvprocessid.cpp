#include "qvprocessid.h"

#include <unistd.h>

uint32_t QvGetCurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}
