#include "bucket/qvr7listing.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "bucket/qvfastflat.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "text/qvtime.h"

namespace {

// Asks for one page until it comes, at most kR7ListingPageAttempts times,
// pausing 1, 2, 4 and 8 seconds between. request() asks once and restores
// the start values it was given when it fails.
template <typename Request>
bool RequestPage(const char* name, const QvString& apiUrl, Request request) {
    int64_t pause = kR7ListingFirstPauseMillis;
    for (int attempt = 1;; ++attempt) {
        if (request())
            return true;
        if (attempt >= kR7ListingPageAttempts) {
            QvLogPrintf("ERROR: %s - a page failed %d times, the listing is not complete: %s", name,
                        attempt, apiUrl.GetCStr());
            return false;
        }
        QvLogPrintf("WARNING: %s - page failed, asking again in %lld ms (attempt %d of %d)", name,
                    static_cast<long long>(pause), attempt + 1, kR7ListingPageAttempts);
        QvSleep(pause);
        pause *= 2;
    }
}

// Whether the cursor a page gave moves the listing on from the one it was
// asked from. Names come in byte order, so the next name must lie beyond
// the name asked from; a listing of versions may stay at one name (its
// versions span pages), but only with an id it has not been at before.
// A cursor that stands still or goes back would have the same pages asked
// for again and again. seenIds (null for a listing of names) gathers the
// ids of the current name.
bool CursorMovesForward(const char* name, const QvString& askedName, const QvString& nextName,
                        const QvString* nextId, std::set<std::string>* seenIds) {
    const int order = strcmp(nextName.GetCStr(), askedName.GetCStr());
    if (order > 0) {
        if (seenIds != nullptr && nextId != nullptr) {
            seenIds->clear();
            seenIds->insert(nextId->GetCStr());
        }
    } else if (order < 0 || nextId == nullptr || seenIds == nullptr ||
               !seenIds->insert(nextId->GetCStr()).second) {
        QvLogPrintf("ERROR: %s - the reply asked to go on from %s%s%s, which does not lie beyond "
                    "%s, the listing is not complete",
                    name, nextName.GetCStr(), nextId != nullptr ? " " : "",
                    nextId != nullptr ? nextId->GetCStr() : "", askedName.GetCStr());
        return false;
    }
    return true;
}

// Sorts the finished listing and logs its "Done" line.
bool FinishSorted(const char* name, const QvString& outputFileName, int64_t written) {
    if (!R7_sort_FastFlat_byEventTime(outputFileName, outputFileName, true)) {
        QvLogPrintf("ERROR: %s - failed to sort by eventTime!\n", name);
        return false;
    }
    QvLogPrintf("%s - Done.  Result file is %lld lines long.", name,
                static_cast<long long>(written));
    return true;
}

// An empty listing leaves the output file in place, as the caller had it
// or empty.
// One that could not be looked at is neither emptied nor taken as there.
bool MakeSureOutputExists(const QvString& outputFileName) {
    QvFileInfo facts;
    const QvReadOutcome look = QvReadFacts(outputFileName.GetCStr(), &facts);
    if (look == QvReadOutcome::kRead)
        return true;
    if (look == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: could not look at the listing's output file: %s",
                    outputFileName.GetCStr());
        return false;
    }
    return QvFile::WriteFileToDisk(outputFileName.GetCStr(), "", 0);
}

}  // namespace

bool R7_Get_FastFlat_ofCurrentFiles(const QvString& apiUrl, const QvString& bucketId,
                                    const QvString& accountAuthToken,
                                    const QvString& outputFileName, const QvString& namePrefix,
                                    int64_t* lineCount, int64_t* millis,
                                    bool* sawNameWithoutLastModSuffix) {
    static constexpr char kName[] = "R7_Get_FastFlat_ofCurrentFiles";
    const int64_t start = GetCurrentGmtMillis();
    *lineCount = 0;
    *millis = 0;
    bool withoutSuffix = false;
    int64_t written = 0;
    QvString startName(&namePrefix);
    QvString reply;
    bool result = false;
    for (;;) {
        const QvString askedName(&startName);
        const bool got = RequestPage(kName, apiUrl, [&] {
            const QvString asked(&startName);
            if (QvHttp::R7_list_file_names(&apiUrl, &bucketId, &accountAuthToken, &startName,
                                           &reply))
                return true;
            QvLogPrintf("ERROR: %s QvHttp::R7_list_file_versions failed: %s", kName,
                        apiUrl.GetCStr());
            startName.Set(&asked);
            return false;
        });
        if (!got)
            break;
        if (!startName.IsEmpty() &&
            !CursorMovesForward(kName, askedName, startName, nullptr, nullptr))
            break;
        bool beyondPrefix = false;
        if (!R7_AppendJsonFileListAs_FastFlatLine_ToEndOfFile(
                reply, outputFileName, namePrefix, &beyondPrefix, &written, &withoutSuffix)) {
            QvLogPrintf(
                "ERROR: %s - R7_AppendJsonFileListAs_FastFlatLine_ToEndOfFile failed on file: %s",
                kName, outputFileName.GetCStr());
            break;
        }
        if (beyondPrefix) {
            result = MakeSureOutputExists(outputFileName) &&
                     FinishSorted(kName, outputFileName, written);
            break;
        }
        if (startName.IsEmpty()) {
            result = MakeSureOutputExists(outputFileName);
            break;
        }
    }
    if (result) {
        *lineCount += written;
        if (sawNameWithoutLastModSuffix != nullptr)
            *sawNameWithoutLastModSuffix = withoutSuffix;
    }
    *millis = std::llabs(GetCurrentGmtMillis() - start);
    return result;
}

bool R7_Get_FastFlat_ofAllFiles(const QvString& apiUrl, const QvString& bucketId,
                                const QvString& accountAuthToken, const QvString& outputFileName,
                                const QvString& namePrefix, int64_t* lineCount, int64_t* millis) {
    static constexpr char kName[] = "R7_Get_FastFlat_ofAllFiles";
    const int64_t start = GetCurrentGmtMillis();
    *lineCount = 0;
    *millis = 0;
    int64_t written = 0;
    QvString startName(&namePrefix);
    QvString startFileId;
    QvString reply;
    bool result = false;
    std::set<std::string> idsOfName;  // the cursors' ids at the current name
    for (;;) {
        const QvString askedName(&startName);
        // The client call leaves its start values as they were when a page
        // fails, so asking again asks for the same page.
        const bool got = RequestPage(kName, apiUrl, [&] {
            if (QvHttp::R7_list_file_versions(&apiUrl, &bucketId, &accountAuthToken, &startName,
                                              &startFileId, &reply))
                return true;
            QvLogPrintf("ERROR: %s QvHttp::R7_list_file_versions failed: %s", kName,
                        apiUrl.GetCStr());
            return false;
        });
        if (!got)
            break;
        if (!startFileId.IsEmpty() &&
            !CursorMovesForward(kName, askedName, startName, &startFileId, &idsOfName))
            break;
        bool beyondPrefix = false;
        if (!R7_AppendJsonFileListAs_FastFlatLine_ToEndOfFile(reply, outputFileName, namePrefix,
                                                              &beyondPrefix, &written, nullptr)) {
            QvLogPrintf(
                "ERROR: %s - R7_AppendJsonFileListAs_FastFlatLine_ToEndOfFile failed on file: %s",
                kName, outputFileName.GetCStr());
            break;
        }
        if (startFileId.IsEmpty() || beyondPrefix) {
            result = MakeSureOutputExists(outputFileName) &&
                     FinishSorted(kName, outputFileName, written);
            break;
        }
    }
    if (result)
        *lineCount += written;
    *millis = std::llabs(GetCurrentGmtMillis() - start);
    return result;
}
