// Line-by-line reading of one done file.
#include "donelines/qvdonefilereader.h"

#include "log/qvlog.h"

// Reads a done file line by line and keeps a read that broke off apart from the real end of the
// file. Open closes the file before it, which also clears that mark, so one object can serve file
// after file.
bool QvDoneFileLineReader::Open(const QvString* path, int32_t cacheSize, QvString* errorText) {
    Close();
    path_.Set(path);
    if (cacheSize > 0) {
        reader_.QvSetRamCacheSize(cacheSize, nullptr);
    }
    return reader_.QvOpenFileReadOnly(path_.GetCStr(), errorText);
}

bool QvDoneFileLineReader::ReadLine(QvString* line) {
    if (reader_.QvReadOneLine(line, &error_)) {
        return true;
    }
    // The mark is checked first so that calling ReadLine again after a failure does not log the
    // error twice.
    if (reader_.QvStoppedEarly() && !stoppedEarly_) {
        stoppedEarly_ = true;
        QvLogPrintf("ERROR: could not read done file to its end, %s", error_.GetCStr());
    }
    return false;
}

bool QvDoneFileLineReader::StoppedEarly() const { return stoppedEarly_; }

bool QvDoneFileLineReader::ReadUnfinishedLastLine(QvString* tail) {
    return reader_.QvTakeUnfinishedLastLine(tail);
}

void QvDoneFileLineReader::Close() {
    reader_.QvCloseFile();
    stoppedEarly_ = false;
}
