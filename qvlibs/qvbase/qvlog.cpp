// Placeholder until the log writer lands: logging stays off, every line is
// dropped, exactly as before SetLogDirectory.
#include "qvlog.h"

void SetLogDirectory(const char*) {}
void QvLog(const QvString*) {}
void QvLog(const char*) {}
void QvLogPrintf(const char*, ...) {}
void QvLogWithLevel(int, const char*, int, const char*, const char*, ...) {}
void GetLogFileNameForToday(int, QvString*) {}
