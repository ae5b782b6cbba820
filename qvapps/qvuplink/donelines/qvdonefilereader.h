// Line-by-line reading of one done file for the passes over the done files.
//
// It wraps the cached line reader and adds what a pass over the suite's own
// records needs to know: whether the read reached the end of the file (a
// read error must not look like the end of the file, or a rewrite would drop
// the rest), and the bytes after the last LF, an unfinished last line left
// by an append that was cut short, which the line reader never returns. One
// thread uses one reader.
#pragma once

#include <cstdint>

#include "files/qvfastfilereader.h"
#include "text/qvstring.h"

class QvDoneFileLineReader {
public:
    // Cache size of the passes that read every done file several times.
    static constexpr int32_t kPassCacheSize = 10000000;
    static constexpr int32_t kLargeCacheSize = 20000000;

    // Opens an existing, non-empty file with the given cache (0: the line
    // reader's default). False with the reader's error text otherwise.
    bool Open(const QvString* path, int32_t cacheSize, QvString* errorText);
    // True with the next complete line, without LF (and a CR before it).
    bool ReadLine(QvString* line);
    // After ReadLine returned false: true when reading stopped before the end
    // of the file (logged with the file's name).
    bool StoppedEarly() const;
    // After the end: the bytes after the last LF into tail, once; false
    // (tail empty) when the file ends with an LF or reading stopped early.
    bool ReadUnfinishedLastLine(QvString* tail);
    void Close();

private:
    QvFastFileReader reader_;
    QvString path_;
    QvString error_;  // the line reader's text of the last read
    bool stoppedEarly_ = false;
};
