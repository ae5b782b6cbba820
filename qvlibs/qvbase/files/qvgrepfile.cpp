// The line search of the diagnostics: which lines of a file hold a text.
#include <cstring>

#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "text/qvstringvector.h"

bool QvFastFileReader::QvGrepFile(const char* fileName, const char* pattern, bool ignoreCase,
                                  int maxMatches, QvStringVector* lineNumbers,
                                  QvStringVector* lines, QvString* errorText) {
    if (errorText != nullptr) {
        errorText->Clear();
    }
    lineNumbers->Clear();
    lines->Clear();
    // The reader opens no empty file; a file seen empty holds no match (one
    // whose size could not be had goes to the reader, which says so).
    int64_t size = -1;
    if (fileName != nullptr && QvReadFileSize(fileName, &size) == QvReadOutcome::kRead &&
        size == 0) {
        return true;
    }
    QvFastFileReader reader;
    QvString readerError;
    reader.QvSetRamCacheSize(kHelperCacheSize, &readerError);
    if (!reader.QvOpenFileReadOnly(fileName, &readerError)) {
        QvLogPrintf(
            "ERROR: QvFastFileReader::QvGrepFile,  could not QvOpenFileReadOnly, err=%s, "
            "filename=%s",
            readerError.GetCStr(), fileName != nullptr ? fileName : "");
        if (errorText != nullptr) {
            errorText->Set("ERROR:could_not_open_file");
        }
        return false;
    }
    const bool usablePattern = pattern != nullptr && pattern[0] != '\0';
    QvString line;
    int64_t number = 0;
    int matches = 0;
    while (matches < maxMatches && reader.QvReadOneLine(&line, nullptr)) {
        ++number;
        if (!usablePattern || line.IsEmpty()) {
            continue;
        }
        bool found = ignoreCase ? QvStristr(line.GetCStr(), pattern) != nullptr
                                : strstr(line.GetCStr(), pattern) != nullptr;
        if (!found) {
            continue;
        }
        QvString numberText;
        numberText.SetInt64(number);
        lineNumbers->AddCopy(numberText.GetCStr());
        lines->AddCopy(line.GetCStr());
        ++matches;
    }
    reader.QvCloseFile();
    return true;
}
