// Applying the rollback settings the data centre reported: each setting of
// the recent history ("qvreports\rollback_settings_hist_recent.txt") that is
// not yet in the finalized history ("..._finalized.txt") is applied, oldest
// first, one per call: when it keeps versions longer than the setting in
// force, the expiry pass runs once more under the old window; a governance
// line records the change in the current done file; the setting joins the
// finalized history, which from then on gives every expiry pass its window.
#pragma once

// One step: applies at most one new setting. Every outcome is a log line.
// Ends the process (exit code 0) when the setting in force cannot be read
// or names a window other than 2, 30 or 365 days before a longer window is
// applied.
void Qvuplink_QvRollback_ProcessAnyNewRollbackSettings();

// The callers' loop: while the recent history is not all processed, one
// step and a log line of the setting in force, at most eleven steps.
void ProcessRollbackSettingsUntilDone();
