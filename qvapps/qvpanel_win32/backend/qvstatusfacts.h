// Facts other programs of the suite leave in files, as the control panel's
// notices and banner read them (the rest are QvUiUtil's status facts).
#pragma once

#include <cstdint>

class QvString;

// GMT milliseconds of the last completed backup ("gmt_millis" of
// "qvreports\qvstat_lastbackupcompleted.xml"); 0 when it is missing (logged)
// or does not begin with a number.
int64_t GmtMillisLastBackupWasFullyCompleted();

// Whether a typed private key may be used: not empty, no control byte (0 to
// 31 and 127; bytes from 128 on are UTF-8 and pass), at most 50 UTF-16 units.
bool PrivateKeyTextIsAcceptable(const QvString* text);
