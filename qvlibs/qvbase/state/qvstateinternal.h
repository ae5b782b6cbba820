// Process-wide values of the shared-state helpers that one source file of
// this folder keeps and another resets. Not for use outside state/.
#pragma once

namespace qvstate {

// Sets the first-backup answer back to "still in progress" and its last
// check to never (the state-path build does this).
void ResetFirstBackupCache();

// Tests only: each forgets its own file's process-wide values.
void ForgetHostIdentityCaches();
void ForgetDataCenterUrlCache();
void ForgetInterfaceTextCache();
void ForgetStatusReaderPaths();
void ForgetAuthTokenCache();
void ForgetInstallerDirs();

}  // namespace qvstate
