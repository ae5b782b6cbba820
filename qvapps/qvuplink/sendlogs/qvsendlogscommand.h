// "-sendlogs": the log upload the control panel starts when the user agrees
// to send the logs.
#pragma once

class QvUplinkRun;

// Pauses backups, packs the logs into a zip in the temporary folder and
// uploads it, reporting progress in the send-logs status file that the
// control panel polls (and cancels through). Success prints "Upload Log
// File: " with the zip's path and "-sendlogs Succeeded" on standard output
// and keeps the zip; a failure is logged and printed on standard error and
// the zip, when there is one, is deleted. Five seconds later (for the panel
// to read the outcome) the status file is deleted. Exit code 0 in every
// case.
int QvSendLogsCommand(QvUplinkRun& run);
