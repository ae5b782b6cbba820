// The interim push schedule of the done file a backup pass fills: besides
// the push at the end of each todo file, the done file goes to the data
// centre in between, often while the computer's first backup is still in
// progress (sooner the fewer files the pass has handed over), at most every
// four hours afterwards. Main thread only.
#pragma once

#include <cstdint>

// Whether an interim push is due now. firstBackupInProgress: the computer's
// first backup is still in progress; filesCounted: the files the current
// todo file's transmission counted while it was. The first question of a
// process takes the last push to lie 6 hours back (first backup: due at
// once) or 3 hours 50 minutes back (due 10 minutes later). Logs the rule
// that made it due.
bool WeShouldTransmitQvDoneFile(bool firstBackupInProgress, int32_t filesCounted);
