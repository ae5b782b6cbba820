// Line-by-line reading of one done file.
#include "donelines/qvdonefilereader.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "log/qvlog.h"

bool QvDoneFileLineReader::Open(const QvString* path, int32_t cacheSize, QvString* errorText) {
    Close();
    path_.Set(path);
    if (cacheSize > 0) {
        reader_.QvSetRamCacheSize(cacheSize, nullptr);
    }
    return reader_.QvOpenFileReadOnly(path_.GetCStr(), errorText);
}

bool QvDoneFileLineReader::ReadLine(QvString* line) {
    if (reader_.QvReadOneLine(line, nullptr)) {
        endOfLastLine_ = reader_.GetFileOffset();
        return true;
    }
    if (reader_.IsOpen() && reader_.GetFileOffset() < reader_.GetFileSize() && !stoppedEarly_) {
        stoppedEarly_ = true;
        QvLogPrintf("ERROR: could not read done file to its end, stopped at byte %lld of %lld: %s",
                    static_cast<long long>(reader_.GetFileOffset()),
                    static_cast<long long>(reader_.GetFileSize()), path_.GetCStr());
    }
    return false;
}

bool QvDoneFileLineReader::StoppedEarly() const { return stoppedEarly_; }

bool QvDoneFileLineReader::ReadUnfinishedLastLine(QvString* tail) {
    tail->Clear();
    int64_t size = reader_.GetFileSize();
    if (stoppedEarly_ || endOfLastLine_ >= size) {
        return false;
    }
    int32_t read = 0;
    char* bytes = QvFile::ReadNumBytesAtOffsetIntoBuf(
        path_.GetCStr(), static_cast<int32_t>(size - endOfLastLine_), endOfLastLine_, &read,
        nullptr);
    if (bytes == nullptr) {
        return false;
    }
    tail->Set(bytes, read);
    free(bytes);
    return !tail->IsEmpty();
}

void QvDoneFileLineReader::Close() {
    reader_.QvCloseFile();
    endOfLastLine_ = 0;
    stoppedEarly_ = false;
}
