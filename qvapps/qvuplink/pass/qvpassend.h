// Ending the upload engine from inside a pass.
#pragma once

class QvLockHandle;

// Sets "overviewstatus.xml" to "not_running", deletes the stop flag file
// "qvuplink_stop_flag.txt", releases the four-hour file-id lock (null: none
// is held) and ends the process with exitCode: 0 for an orderly end, 1 for a
// state from which a pass cannot safely go on. A pass marked failed
// (MarkPassFailed) has its failure recorded first and ends with 1.
[[noreturn]] void EndEngineFromInsidePass(QvLockHandle* lock, int exitCode);

// Whether the engine's stop flag file exists (a stop is requested).
bool StopFlagIsSet();

// A step of the pass that could not write what it had to (a full disk, a
// data folder that refuses writes) marks the pass failed: the pass then ends
// as a failed one (an ERROR line, exit code 1, no "backup completed" report)
// instead of a successful one, so that the service and the control panel see
// it. The first reason given is kept. Main thread only.
void MarkPassFailed(const char* reason);
// The reason a pass gives when a done line of a stored version could not be
// appended.
inline constexpr char kDoneLineNotAppended[] =
    "a done line could not be appended (is the data folder's disk full?)";
// The reason a pass gives when the done line of a stored version could not
// be composed (the composer refused its fields and gave an empty line).
inline constexpr char kDoneLineNotComposed[] = "a done line could not be composed";
// The one end of a step of the pass whose done lines could not be appended
// (AppendLinesToDoneFile, which has logged why): logs the step's own line,
// format and its arguments as QvLogPrintf takes them (which step stops, and
// the done file), and marks the pass failed with reason. The step then
// returns without recording anything more of what it sent. Main thread only.
void FailPassOverUnappendedDoneLines(const char* reason, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The reason a pass gives when a step could not read the file ids already
// handed out ("qvfileids.dat"): without them no step may decide what was
// sent, and the pass ends as a failed one (MarkPassFailed, then
// EndEngineFromInsidePass with 1).
inline constexpr char kFileIdsNotRead[] = "the file ids already handed out could not be read";
// The reason a pass gives when a done file could not be read to its end:
// the files its unread lines record as sent would look never sent, and be
// sent and recorded a second time.
inline constexpr char kDoneFileNotRead[] = "a done file could not be read";
// The reason a pass gives when the settings file could not be read and no
// earlier read of it is in force: the selected volumes, the size limit and
// the blocked networks would be start values, not the user's choices.
inline constexpr char kSettingsNotRead[] = "the settings file could not be read";
// The reason a pass gives when, at its end, a done file the data centre
// lacks could not be pushed: the versions the pass stored are on the data
// centre, but no restore holds them until their done lines arrive.
inline constexpr char kDoneFileNotPushed[] = "a done file could not be pushed to the data centre";
// The reason the pass failed, or null while it has not.
const char* PassFailureReason();
// For the ends of a pass that leave from inside it (a stop, a pause): when
// the pass was marked failed, writes the failure record
// "qvstat_lastpassfailed.xml" (as the failed pass's own end does), logs the
// failure and gives 1; otherwise gives exitCode. A failure is never left
// behind as an orderly end.
int RecordMarkedPassFailure(int exitCode);
void ForgetPassFailureForTesting();
