// What a finished upload does to the pass: whether it is stored, the done
// lines of its file versions in the slot's done file, the pass's tables and
// counters, the upload outcome counters, the bandwidth measurement, the
// interim push of the done file, one in-process re-post after a checksum
// complaint, and fresh upload targets after a failure or after the fallback
// target had to take the data.
//
// Runs on the engine's main thread only, once per finished upload, with the
// slot still busy (its caller resets it afterwards).
#pragma once

#include <cstdint>

class QvString;
struct QvPodParcel;

// The vault's result attributes a stored upload answers with.
inline constexpr char kQvVaultResultAttribute[] = "result";
inline constexpr char kQvVaultReasonAttribute[] = "reason";

// Files stored since the engine started; the speed test series runs once, at
// the 50th (qvuploadresults.cpp).
extern bool global_speedTestsStartedThisRun;
// Calls since the upload success report was last written (every 1,001st
// call writes it).
extern int32_t global_numProcessResultsCalls;

// Processes the slot's result. True when the upload is stored (the worker or
// post said so and the vault's reply has result "true") and its done lines
// reached the done file; false otherwise, the file then left for a later
// pass. A storage-id rewrite that fails (the fallback target took the data)
// also gives false and records nothing, so the version is sent again rather
// than recorded under a vault that lacks it. A done line that was not
// composed (empty) or not appended marks the pass failed
// (FailPassOverUnappendedDoneLines) and records nothing. The files count in
// global_runFilesSent only once their lines are written. Frees the payload.
// May end the
// process (done file over its cap, blocked network, a self-heal that changed
// a done file).
bool PodParcelCompletedDelivery_ProcessResults(QvPodParcel* slot);

// Replaces the 19-character vault target id at offset 87 of a version-5
// done line by newCvt. False, the line unchanged and logged, when either is
// missing, the line is shorter than 200 characters or no version-5 line, or
// either id is not of the form "c", 3 digits, "_v", 7 digits, "_t", 4 digits.
bool ModifyQvDoneLineInPlace_ChangeCvt(QvString* line, const QvString* newCvt);

// The 51-character key of a stored copy from a version-5 done line: its
// stored file id, "_", date and time, "_", vault target id.
void ComposeStoredCopyKeyOfDoneLine(const QvString* line, QvString* key);
