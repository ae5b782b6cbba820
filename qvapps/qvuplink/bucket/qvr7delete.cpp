#include "bucket/qvr7delete.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_map>

#include "bucket/qvfastflat.h"
#include "bucket/qvr7flags.h"
#include "bucket/qvr7say.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "text/qvhashtable.h"
#include "text/qvtime.h"

namespace {

constexpr int32_t kSeenNamesBuckets = 10000000;

// Deletes one version, or in a dry run only says it would; true when it
// counts as deleted. A refusal is logged in the words of the caller: the
// list deletion names the reply, the sweep the version.
enum class Caller { kList, kSweep };
bool DeleteVersion(const QvString& apiUrl, const QvString& accountAuthToken,
                   const QvString& flagOptions, const QvString& fileId, const QvString& storedName,
                   Caller caller) {
    const QvString line(QvString("x %s, fileName=%s", fileId.GetCStr(), storedName.GetCStr()));
    if (R7_FlagsHave(flagOptions, 'n')) {
        R7_SayOnly(flagOptions, line);
        return true;
    }
    QvString reply;
    if (!QvHttp::R7_delete_file_version(&apiUrl, &fileId, &accountAuthToken, &storedName, &reply)) {
        if (caller == Caller::kList)
            QvLogPrintf(
                "ERROR: R7_DeleteFilesIn_fastflat_list QvHttp::R7_delete_file_version failed "
                "with json: %s",
                QvHttpJsonForLog(&reply).c_str());
        else
            QvLogPrintf(
                "ERROR: R7_DeleteHiddenFilesIn_fastflat_list QvHttp::R7_delete_file_version "
                "failed fileId=%s, fileName=%s",
                fileId.GetCStr(), storedName.GetCStr());
        return false;
    }
    R7_Say(flagOptions, line);
    return true;
}

// Opens a list, telling an empty one from one that cannot be opened.
bool OpenList(QvFastFileReader* reader, const QvString& fileName, QvString* error, bool* empty) {
    *empty = false;
    if (reader->QvOpenFileReadOnly(fileName.GetCStr(), error))
        return true;
    *empty = QvFile::FileExists(&fileName) && QvFile::GetFileSizeInBytes(&fileName) == 0;
    return false;
}

// The hint of a deletion that went through its list with refusals.
bool Refused(int64_t refused, QvString* hint) {
    if (refused == 0)
        return true;
    if (hint != nullptr)
        hint->Format("%lld version(s) could not be deleted, see the log",
                     static_cast<long long>(refused));
    return false;
}

const char* OpenFailure(bool empty) {
    return empty ? " could not QvOpenFileReadOnly_FlatFile_A because it is zero bytes, err="
                 : " could not QvOpenFileReadOnly_FlatFile_B, err=";
}

// The version a file name keeps in the sweep.
struct KeptVersion {
    std::string eventTime, lastModified, fileId;
};

// One version line of a list being worked through.
struct ListedVersion {
    QvString line, eventTime, fileId, name, lastModified, size, storedName;
    bool suffix = false;
};

// Reads the open list to its end, counting lines from 1 (a last line
// without its line feed is a line too); short lines, header lines (with
// checkKind, also lines of another kind) and lines the parser refuses are
// logged (under head, naming listFileName; not at all without a head) and
// passed over; every other line goes to visit with its stored name formed.
// *linesRead is the number of lines read. False (logged) when the list could
// not be read to its end.
bool ForEachListedVersion(QvFastFileReader* reader, const char* head, const QvString& listFileName,
                          bool checkKind, const std::function<void(const ListedVersion&)>& visit,
                          int64_t* linesRead) {
    ListedVersion v;
    QvString error;
    int64_t lineNumber = 0;
    while (reader->QvReadOneLine(&v.line, &error) || reader->QvTakeUnfinishedLastLine(&v.line)) {
        ++lineNumber;
        const long long number = static_cast<long long>(lineNumber);
        if (v.line.GetLength() < kFastFlatMinSimpleLength) {
            if (head != nullptr)
                QvLogPrintf("%s too short a line to be a fastflat on line=%lld, fileName=%s", head,
                            number, listFileName.GetCStr());
            continue;
        }
        const char kind = v.line.GetCharAt(0);
        if (checkKind && kind == '#')
            continue;
        if (checkKind && kind != 's' && kind != 'v') {
            if (head != nullptr)
                QvLogPrintf("%s contains bad line on lineCount=%lld, fileName=%s", head, number,
                            listFileName.GetCStr());
            continue;
        }
        if (!R7_Parse_FastFlat_PullFileIdAndFileName(v.line, &v.eventTime, &v.fileId, &v.name,
                                                     &v.lastModified, &v.size, &v.suffix,
                                                     nullptr)) {
            if (head != nullptr)
                QvLogPrintf(
                    "%s failed to R7_Parse_FastFlat_PullFileIdAndFileName from fastflat on "
                    "line=%lld, fileName=%s",
                    head, number, listFileName.GetCStr());
            continue;
        }
        R7_StoredNameOfFastFlatLine(v.name, v.lastModified, v.suffix, &v.storedName);
        visit(v);
    }
    reader->QvCloseFile();
    *linesRead = lineNumber;
    if (reader->QvStoppedEarly()) {
        QvLogPrintf("%s - could not read the list to its end, %s",
                    head != nullptr ? head : "ERROR: R7_DeleteHiddenFilesIn_fastflat_list",
                    error.GetCStr());
        return false;
    }
    return true;
}

}  // namespace

void R7_StoredNameOfFastFlatLine(const QvString& fileName, const QvString& lastModified,
                                 bool hadLastModifiedSuffix, QvString* storedName) {
    if (hadLastModifiedSuffix && lastModified.GetLength() == 16)
        R7_AppendLastModifiedSuffix(fileName, lastModified.GetCStr() + 4, storedName);
    else
        storedName->Set(&fileName);
}

bool R7_DeleteFilesIn_fastflat_list(const QvString& apiUrl, const QvString& accountAuthToken,
                                    const QvString& listFileName, int64_t* linesRead,
                                    int64_t* versionsDeleted, int64_t* millis,
                                    const QvString& flagOptions, QvString* hint) {
    static constexpr char kHead[] = "ERROR: R7_DeleteFilesIn_fastflat_list";
    const int64_t start = GetCurrentGmtMillis();
    *linesRead = 0;
    *versionsDeleted = 0;
    *millis = 0;
    QvFastFileReader reader;
    QvString error;
    bool empty = false;
    if (!OpenList(&reader, listFileName, &error, &empty)) {
        QvLogPrintf("%s,%s%s, filename=%s", kHead, OpenFailure(empty), error.GetCStr(),
                    listFileName.GetCStr());
        if (hint != nullptr)
            hint->Set(empty ? "fastflat_file_is_zero_bytes" : "could_not_open_fastflat_file");
        return false;
    }
    int64_t deleted = 0;
    int64_t refused = 0;
    const bool readWhole = ForEachListedVersion(
        &reader, kHead, listFileName, false,
        [&](const ListedVersion& v) {
            if (DeleteVersion(apiUrl, accountAuthToken, flagOptions, v.fileId, v.storedName,
                              Caller::kList))
                ++deleted;
            else
                ++refused;
        },
        linesRead);
    *versionsDeleted = deleted;
    *millis = std::llabs(GetCurrentGmtMillis() - start);
    if (!readWhole) {
        // The versions the rest of the list names were not deleted.
        if (hint != nullptr)
            hint->Set("could_not_read_fastflat_file_to_its_end");
        return false;
    }
    return Refused(refused, hint);
}

bool R7_DeleteHiddenFilesIn_fastflat_list(const QvString& apiUrl, const QvString& accountAuthToken,
                                          const QvString& listFileName, int64_t* linesRead,
                                          int64_t* versionsDeleted, int64_t* millis,
                                          const QvString& flagOptions, QvString* hint) {
    static constexpr char kHead[] = "ERROR: R7_DeleteHiddenFilesIn_fastflat_list";
    const int64_t start = GetCurrentGmtMillis();
    *linesRead = 0;
    *versionsDeleted = 0;
    *millis = 0;
    QvString sorted;
    QvFile::ComposeUniqueTempFileName(&sorted, "qvt", ".dat");
    if (!R7_sort_FastFlat_byEventTime(listFileName, sorted, false)) {
        QvLogPrintf(
            "%s - R7_sort_FastFlat_byReverseEventTime failed, not safe to continue, bailing.",
            kHead);
        hint->Set("R7_sort_FastFlat_byReverseEventTime_failed");
        return false;
    }
    QvLogPrintf("ReverseTimeOrderSortedFile=%s", sorted.GetCStr());
    auto openSorted = [&](QvFastFileReader* reader) {
        QvString error;
        bool empty = false;
        if (OpenList(reader, sorted, &error, &empty))
            return true;
        QvLogPrintf("%s,%s%s, sorted_filename=%s", kHead, OpenFailure(empty), error.GetCStr(),
                    sorted.GetCStr());
        hint->Set(empty ? "SortedFastFlat_file_is_zero_bytes"
                        : "could_not_open_SortedFastFlat_file");
        QvBestEffort(QvFile::ForceDeleteFile(sorted.GetCStr()), "clean-up of our temporary");
        return false;
    };

    // First pass, newest first: the versions that stay. Each local change
    // is stored under a name of its own, so a hide marker is read per stored
    // name: a stored name whose newest entry is a hide marker goes whole,
    // and a hide marker of an older stored name leaves the newer ones alone.
    // Of the stored names that survive, each file name keeps exactly its
    // newest version: the latest event time, and of equal event times the
    // latest last-modified time.
    QvHashTable storedNames(kSeenNamesBuckets, nullptr);
    std::unordered_map<std::string, KeptVersion> kept;
    static int marker = 0;
    QvFastFileReader firstReader;
    if (!openSorted(&firstReader))
        return false;
    int64_t firstLines = 0;
    const bool firstWhole = ForEachListedVersion(
        &firstReader, nullptr, listFileName, true,
        [&](const ListedVersion& v) {
            if (storedNames.ContainsKey(v.storedName.GetCStr()))
                return;
            storedNames.Insert(v.storedName.GetCStr(), &marker);
            if (v.line.GetCharAt(2) == '-')
                return;
            const std::string name(v.name.GetCStr(), static_cast<size_t>(v.name.GetLength()));
            const auto found = kept.find(name);
            if (found != kept.end() &&
                (found->second.eventTime != v.eventTime.GetCStr() ||
                 R7_CompareLastModifiedFields(found->second.lastModified.c_str(),
                                              v.lastModified.GetCStr()) >= 0))
                return;
            kept[name] = {v.eventTime.GetCStr(), v.lastModified.GetCStr(), v.fileId.GetCStr()};
        },
        &firstLines);
    if (!firstWhole) {
        // A version the unread rest keeps would be deleted by the second pass.
        hint->Set("could_not_read_SortedFastFlat_file_to_its_end");
        QvBestEffort(QvFile::ForceDeleteFile(sorted.GetCStr()), "clean-up of our temporary");
        return false;
    }

    // Second pass: every other version goes.
    QvFastFileReader reader;
    if (!openSorted(&reader))
        return false;
    int64_t deleted = 0;
    int64_t refused = 0;
    const bool readWhole = ForEachListedVersion(
        &reader, kHead, listFileName, true,
        [&](const ListedVersion& v) {
            const auto found =
                kept.find(std::string(v.name.GetCStr(), static_cast<size_t>(v.name.GetLength())));
            if (found != kept.end() && found->second.fileId == v.fileId.GetCStr())
                return;
            if (DeleteVersion(apiUrl, accountAuthToken, flagOptions, v.fileId, v.storedName,
                              Caller::kSweep))
                ++deleted;
            else
                ++refused;
        },
        linesRead);
    *versionsDeleted = deleted;
    *millis = std::llabs(GetCurrentGmtMillis() - start);
    QvBestEffort(QvFile::ForceDeleteFile(sorted.GetCStr()), "clean-up of our temporary");
    if (!readWhole) {
        hint->Set("could_not_read_SortedFastFlat_file_to_its_end");
        return false;
    }
    return Refused(refused, hint);
}
