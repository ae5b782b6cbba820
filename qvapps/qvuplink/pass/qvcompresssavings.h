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

// Writes the report through a temporary file of its own (the path, the
// process id, "_" and a random number) and one move, up to 19 attempts
// 300 ms apart; a report that cannot be written keeps its old content.
void WriteCompressionSavedBytesReport(int64_t numBytesSaved);

// The counter of the report: 0 at once when there is none; 19 reads 300 ms
// apart when it holds no "num_bytes_saved", then 0 (logged); a negative
// value gives 0.
void ReadCompressionSavedBytesReport(int64_t* numBytesSaved);
