// The installed-programs report qvreports\qvstat_progs.txt: "yes_" and the
// one-letter codes of the programs of a fixed table found on this computer,
// in table order and once per match, or "no_none". The upload engine sends it
// with its client-version request.
#pragma once

// Writes the report through ".tmp" and a move (up to 6 writes and 11 moves,
// 500 ms apart; a failure is logged and the previous report stays).
void CreateInstalledProgramsReport();
