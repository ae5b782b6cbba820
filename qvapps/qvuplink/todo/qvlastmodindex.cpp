#include "todo/qvlastmodindex.h"

#include <cstdlib>
#include <cstring>

#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonefilereader.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelineparse.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "state/qvuiutil.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

// Shorter lines are no done lines at all and are skipped without a word.
constexpr int kShortestLine = 143;

// A malloc'ed copy of count characters and a NUL; null when memory ran out.
char* CopyOf(const char* text, int count) {
    char* copy = static_cast<char*>(malloc(static_cast<size_t>(count) + 1));
    if (copy != nullptr) {
        memcpy(copy, text, static_cast<size_t>(count));
        copy[count] = '\0';
    }
    return copy;
}

// The vault target id of a line: in place on a version-5 line, built from
// the cluster number and the line's vault digits on a version-4 line. The
// cluster number is looked up once for a whole fold and kept in cluster
// ("-" when it could not be read). False (cvt empty) for a version-4 line
// while the cluster number is unknown: its copy cannot be named, and a
// guessed cluster would name a copy that does not exist.
bool GetCvtOfLine(const QvString& line, bool version5, QvString* cluster, QvString* cvt) {
    const char* text = line.GetCStr();
    cvt->Clear();
    if (version5) {
        cvt->Set(text + qvdone::kCvtOffset, qvdone::kCvtLength);
        return true;
    }
    if (cluster->IsEmpty() && !QvUiUtil::GetClusterNum(cluster)) {
        QvLog("ERROR: ReadQvDoneFileIntoLastModHash - the cluster number could not be read, so "
              "the stored copies of version 4 lines are left out of this fold");
        cluster->Set("-");
    }
    if (cluster->Equals("-")) {
        return false;
    }
    cvt->Set("c");
    cvt->Append(cluster);
    cvt->Append("_v0000");
    cvt->Append(text + qvdone::kV4VaultLowOffset, qvdone::kV4VaultLowLength);
    cvt->Append("_t");
    cvt->Append(text + qvdone::kV4TomeOffset, qvdone::kV4TomeLength);
    return true;
}

}  // namespace

bool ReadQvDoneFileIntoLastModHash(const QvString* doneFile, QvHashTable* lastModifiedIndex,
                                   QvHashTable* storedCopyIndex, QvString* clusterNum) {
    if (doneFile == nullptr || lastModifiedIndex == nullptr) {
        return false;
    }
    QvString ownClusterNum;
    if (clusterNum == nullptr) {
        clusterNum = &ownClusterNum;
    }
    QvDoneFileLineReader reader;
    QvString errorText;
    if (!reader.Open(doneFile, QvDoneFileLineReader::kLargeCacheSize, &errorText)) {
        QvLogPrintf(
            "ERROR: ReadQvDoneFileIntoLastModHash,  could not QvOpenFileReadOnly G, err=%s, "
            "filename=%s",
            errorText.GetCStr(), doneFile->GetCStr());
        // A done file seen to be empty holds nothing to miss; one whose size
        // could not be read may hold anything.
        int64_t size = 0;
        return QvReadFileSize(doneFile->GetCStr(), &size) == QvReadOutcome::kRead && size == 0;
    }
    QvString line;
    QvString fileNameFileId;
    QvString storedFileId;
    QvString chunkFileId;
    QvString eventTime;
    QvString storedDateTime;
    QvString key;
    QvString cvt;
    int64_t lineNumber = 0;
    while (reader.ReadLine(&line)) {
        ++lineNumber;
        const int32_t length = line.GetLength();
        const char* text = line.GetCStr();
        if (length < kShortestLine || text[0] == qvdone::kComment) {
            continue;
        }
        if (text[0] == qvdone::kVersion5 && length < qvdone::kVersion5MinimumLength) {
            QvLogPrintf(
                "ERROR: ReadQvDoneIntoLastModHash - bad line versM_5, skipping_GG_e and "
                "continuing: %s",
                text);
            continue;
        }
        if (text[0] != qvdone::kVersion5 && text[0] != qvdone::kVersion4) {
            QvLogPrintf(
                "ERROR: ReadQvDoneIntoLastModHash - bad line versM_6, skipping_GG_k and "
                "continuing: %s",
                text);
            continue;
        }
        const bool version5 = text[0] == qvdone::kVersion5;
        const char instruction = text[qvdone::kInstructionOffset];
        const char firstHint = text[qvdone::kHintsOffset];
        const char chunkType = text[version5 ? qvdone::kChunkTypeOffset : qvdone::kV4ChunkTypeOffset];
        const char* sha1 = text + (version5 ? qvdone::kSha1Offset : qvdone::kV4Sha1Offset);
        const char* modTime = text + (version5 ? qvdone::kModTimeOffset : qvdone::kV4ModTimeOffset);
        if (instruction == qvdone::kGovernance) {
            continue;
        }
        FastParse_qvdone_LineForThreeFileIds(&line, text[0], instruction, chunkType,
                                             &fileNameFileId, &storedFileId, &chunkFileId,
                                             &eventTime, &storedDateTime);

        const bool storesVersion = instruction == qvdone::kPlus ||
                                   instruction == qvdone::kDedup ||
                                   instruction == qvdone::kLargeFile;
        if (storesVersion) {
            // A line the parser refused names no file; it logged why.
            if (!fileNameFileId.IsEmpty()) {
                void* value = nullptr;
                if (lastModifiedIndex->Lookup(fileNameFileId.GetCStr(), &value)) {
                    memcpy(value, modTime, qvdone::kTimeHexLength);
                } else {
                    char* time = CopyOf(modTime, qvdone::kTimeHexLength);
                    if (time == nullptr) {
                        QvLog("ERROR: ReadQvDoneFileIntoLastModHash malloc 17, 1");
                        return false;
                    }
                    lastModifiedIndex->Insert(fileNameFileId.GetCStr(), time);
                }
            }
        } else if (instruction == qvdone::kMinus) {
            if (!fileNameFileId.IsEmpty()) {
                lastModifiedIndex->Remove(fileNameFileId.GetCStr());
            }
        } else if (instruction != qvdone::kExpire && instruction != qvdone::kExpireZ) {
            QvLogPrintf(
                "ERROR: ReadQvDoneFileIntoLastModHash - bad instr char A, filen=%s, "
                "line_num=%lld, line_content: %s",
                doneFile->GetCStr(), static_cast<long long>(lineNumber), text);
            continue;
        }

        if (storedCopyIndex == nullptr) {
            continue;
        }
        if (storesVersion && firstHint != qvdone::kHintDedup &&
            chunkType != qvdone::kChunkLargeFile) {
            if (storedFileId.GetLength() != qvdone::kFileIdLength) {
                QvLogPrintf("ERROR: ReadQvDoneFileIntoLastModHashErr_ZZppQQdd oneLine: %s", text);
                continue;
            }
            if (!GetCvtOfLine(line, version5, clusterNum, &cvt)) {
                continue;
            }
            char* value = CopyOf(sha1, qvdone::kSha1Length);
            if (value == nullptr) {
                QvLog("ERROR: ReadQvDoneFileIntoLastModHash malloc 41");
                return false;
            }
            key.Format("%s_%s_%s", storedFileId.GetCStr(), storedDateTime.GetCStr(),
                       cvt.GetCStr());
            storedCopyIndex->Insert(key.GetCStr(), value);
        } else if (instruction == qvdone::kExpire) {
            if (storedFileId.GetLength() != qvdone::kFileIdLength) {
                QvLogPrintf(
                    "ERROR: ReadQvDoneFileIntoLastModHashErr_YYxxDDee instructionCharIsX "
                    "oneLine: %s",
                    text);
                continue;
            }
            if (!GetCvtOfLine(line, version5, clusterNum, &cvt)) {
                continue;
            }
            key.Format("%s_%s_%s", storedFileId.GetCStr(), storedDateTime.GetCStr(),
                       cvt.GetCStr());
            storedCopyIndex->Remove(key.GetCStr());
        }
    }
    return !reader.StoppedEarly();
}

int QvDoneFilesOnDisk::FoldDoneFilesIntoIndexes(QvHashTable* lastModifiedIndex,
                                                QvHashTable* storedCopyIndex) {
    QvStringVector doneFiles;
    if (!GetListOfQvDoneFilesOnSystem(&doneFiles)) {
        // A folder that could not be listed may hold every done file: its
        // files are not to be taken for never sent.
        QvLog(
            "ERROR: FoldDoneFilesIntoIndexes - could not list the qv_done_ files, so none "
            "was read");
        lastFoldReadEveryFile_ = false;
        return -1;
    }
    lastFoldReadEveryFile_ = true;
    QvString clusterNum;  // looked up once for the whole fold
    for (int32_t i = 0; i < doneFiles.GetCount(); ++i) {
        if (!ReadQvDoneFileIntoLastModHash(doneFiles.GetAt(i), lastModifiedIndex,
                                           storedCopyIndex, &clusterNum)) {
            lastFoldReadEveryFile_ = false;
        }
    }
    return doneFiles.GetCount();
}
