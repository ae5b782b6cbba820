// The compression-savings report "qvreports\qvstat_compress_save.xml": the
// bytes that compression saved across engine runs (a signed 64-bit counter
// the encoders add to), read at the start of a transmission and written back
// as it goes; the client-version report reads it too.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <contents>
//   <info date_time_written_gmt="YYYYMMDDhhmmss" num_bytes_saved="N" />
//   </contents>
//
// Main thread only. Neither operation fails its caller.
#pragma once

#include <cstdint>

#include "files/qvreadwholefile.h"

// Writes the report through a temporary file of its own (the path, the
// process id, "_" and a random number) and one move, up to 19 attempts
// 300 ms apart; a report that cannot be written keeps its old content.
void WriteCompressionSavedBytesReport(int64_t numBytesSaved);

// The counter of the report into numBytesSaved (0 unless kRead; a negative
// value gives 0), and how the read ended: kMissing at once when there is no
// report; otherwise up to 19 reads 300 ms apart while the report cannot be
// read or holds no "num_bytes_saved". kUnreadable when the report is there
// but its bytes could not be had (logged): the stored total is unknown, and
// a caller must not write a count over it. A report read whole that holds
// no count gives kRead and 0 (logged). Nothing for a null output (kUnreadable).
[[nodiscard]] QvReadOutcome ReadCompressionSavedBytesReport(int64_t* numBytesSaved);
