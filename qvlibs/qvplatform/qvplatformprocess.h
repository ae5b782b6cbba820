// The current process's id, as the suite's log lines show it.
#pragma once

// The id of the calling process (GetCurrentProcessId on Windows).
unsigned QvPlatformCurrentProcessId();
