// Line version 4 (written by older engines, read but never written) and the
// obsolete form of governance lines. The engine's main thread calls these.
#pragma once

class QvString;

// Whether the caller holds the four-hour file-id lock, under which alone a
// backup pass writes done files.
enum class QvDoneFilesLock { kHeld, kNotHeld };

// Tells whether the oldest done data is of line version 4: the first data
// line ('4' or '5') of the first done file that has one decides. Comment
// lines are skipped, bad lines logged and skipped. An empty done file that
// cannot be opened is deleted when the caller holds the lock; without it
// the file is left alone (a pass may have just made it, and be about to
// write its first lines). The report (may be null) is "yes_first" or
// "no_first" followed by the date of the file where the search stopped
// ("NoQvDone" without a date, "Err1QvDone" for a date not beginning "2",
// "Err2QvDone" for one not of 8 characters), or "no_firstNoQvDone" when there
// is no done file.
bool DoIHaveLineVers4QvDoneLines(QvString* reportRet, QvDoneFilesLock lock);

// The migration entry: logs that it was called and changes nothing; lines of
// version 4 stay as they are and are read where they stand.
void QvDoneMigrateLineVersion4toLineVersion5();

// Translates an obsolete governance line (ending "_ur_on_g" or "_ur_off_g")
// in place into the current form ("_rollback_change_uxe" ... "_rb365z_g" or
// "_rb030d_g"), logging both forms; any other line is left as it is.
void Transmogrify_QvDoneGovernanceLineInPlaceForCompatibility(QvString* line);
