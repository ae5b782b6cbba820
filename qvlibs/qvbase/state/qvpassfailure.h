// The record of a backup pass that failed: "qvreports\qvstat_lastpassfailed.xml"
// in the data folder. The file list creator or the upload engine writes it
// when a pass of theirs ends without recording everything it should have (a
// full data folder, a done line that could not be written), and delete it
// when a later pass of theirs ends well. The control panel reads it
// so that a failed pass is never shown as backed up.
//
//   <?xml version="1.0" encoding="UTF-8" ?>
//   <contents>
//   <lastpassfailed program="qvuplink" gmt_millis="1709164800000"
//    localdatetime="20240229010000" reason="a done line could not be appended" />
//   </contents>
//
// (one line for the element). The reason is XML-escaped.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

inline constexpr char kQvLastPassFailedFile[] = "qvreports\\qvstat_lastpassfailed.xml";

struct QvPassFailure {
    QvString program;     // "qvuplink" or "qvscanner"
    int64_t gmtMillis = 0;
    QvString localDateTime;  // "YYYYMMDDhhmmss"
    QvString reason;
};

// Writes the record (through a temporary file and a move) with the time now.
// False when it could not be written, as on a full disk: the program's exit
// code is then the only word of the failure.
bool QvRecordPassFailure(const char* program, const char* reason);

// Deletes the record when program wrote it (a pass of one program that
// ends well says nothing of the other's); true when no record of program is
// left.
bool QvForgetPassFailure(const char* program);

// Reads the record; false (failure untouched) when there is none or it holds
// no time.
bool QvReadPassFailure(QvPassFailure* failure);
