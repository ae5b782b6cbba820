// The current process's id, as the suite's log lines show it.
#pragma once

#include "qvprocessid.h"

// The id of the calling process (GetCurrentProcessId on Windows); the same
// as QvGetCurrentProcessId.
inline unsigned QvPlatformCurrentProcessId() {
    return QvGetCurrentProcessId();
}
