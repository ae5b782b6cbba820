/*
 * Finds an identity text left on this computer and gives its "guid=" value.
 * My_Qvuplink_HuntForFossil asks a cache file in the reports folder first. Only when that gives no
 * answer does it search the product folders, and it then copies what it finds into the cache, so
 * later calls can end early. Both ways go through GuidLineValue and AnswerFromGuid, so they judge
 * a value by the same rules, and only the codes for an empty value differ.
 */
#include "hostsync/qvfossil.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "hostsync/qvhostsyncfiles.h"
#include "log/qvlog.h"
#include "qvdeployment.h"
#include "state/qvinstallerdirs.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// The only length taken as a correct value. Other lengths are still handed out, but logged as a
// half success.
constexpr int kGuidLength = 18;
// Applies to the whole trimmed file text, not to the value: "guid=" with ten characters behind it
// just reaches 15.
constexpr int kShortestIdentity = 15;
// A value of exactly 50 characters is kept whole, while one of 51 or more is cut to 49.
constexpr int kLongestValue = 50;
constexpr int kCutValue = 49;

// The whole file as text, or false when it cannot be read; *count receives
// the bytes read.
bool ReadWhole(const QvString& path, QvString* text, int32_t* count) {
    // The buffer belongs to this function and is freed once its bytes are copied. On failure *text
    // is left as it was, which the caller relies on to see an empty identity.
    char* bytes = QvFile::ReadFileIntoBuf(path.GetCStr(), count);
    if (bytes == nullptr) {
        return false;
    }
    text->Set(bytes, *count);
    std::free(bytes);
    return true;
}

// The value of the first line beginning "guid=" of the text; false when
// there is none.
bool GuidLineValue(const QvStringVector& lines, QvString* value) {
    for (int32_t i = 0; i < lines.GetCount(); ++i) {
        if (lines.GetAt(i)->StartsWith("guid=")) {
            // Skips the five characters of "guid=". A line with nothing behind them gives an empty
            // value and still counts as found.
            value->Set(lines.GetAt(i)->GetCStr() + 5);
            return true;
        }
    }
    return false;
}

// The answer for a "guid=" value found in a file: the 18-character identity,
// the empty-value code, or the value of another length (cut when long).
bool AnswerFromGuid(const QvString& value, const QvString& path, const char* emptyCode,
                    QvString* text) {
    if (value.GetLength() == kGuidLength) {
        QvLogPrintf(
            "My_Qvuplink_HuntForFossil SUCCESS - cache_file_exists, read contents, found correct "
            "18 digit guid=%s, from cacheFileName=%s",
            value.GetCStr(), path.GetCStr());
        text->Set(&value);
        return true;
    }
    QvLogPrintf(
        "My_Qvuplink_HuntForFossil HALF_SUCCESS - cache_file_exists, read contents, found "
        "incorrect number of digits (%d) in guid=%s, from cacheFileName=%s",
        value.GetLength(), value.GetCStr(), path.GetCStr());
    // An empty value is replaced by a code that tells where it was found: err_fossil_b for the
    // cache, err_fossil_d for an identity file.
    if (value.IsEmpty()) {
        text->Set(emptyCode);
    } else if (value.GetLength() > kLongestValue) {
        *text = value.Substring(0, kCutValue);
    } else {
        text->Set(&value);
    }
    // A "guid=" line settles the hunt whatever its value looks like, so the caller has to look at
    // the text and not just at the result.
    return true;
}

// Accepts a parent with or without a trailing backslash. The result is the parent, the product
// folder and ".identity", joined by single backslashes.
QvString ProductFolderIdentity(const QvString& parent) {
    QvString path(&parent);
    if (!path.EndsWith("\\")) {
        path.AppendChar('\\');
    }
    path.Append(kQvFossilProductFolderName);
    path.Append("\\.identity");
    return path;
}

// The identity file of the first place that has one.
bool FindIdentityFile(QvString* found) {
    // *found is used as the work path for each candidate, so after a false result it may hold the
    // last path tried and means nothing.
    QvString os;
    QvSystem::GetOsDetailed(&os);
    if (os.Equals("WinXP")) {
        *found = ProductFolderIdentity("C:\\Documents and Settings\\All Users\\Application Data");
        // On WinXP this is the only place looked at. The profile folders below are not searched.
        if (!QvFile::FileExists(found)) {
            return false;
        }
        QvLogPrintf(
            "My_Qvuplink_HuntForFossil SUCCESS - going_deep on WinXP, foundIdentityFile=%s",
            found->GetCStr());
        return true;
    }
    *found = ProductFolderIdentity("C:\\ProgramData");
    if (QvFile::FileExists(found)) {
        return true;
    }
    QvString profiles;
    QvFile::GetUsersRootDir(&profiles);
    profiles.RemoveTrailingSlash();
    QvStringVector entries;
    // The entries are used as full paths, with only the rest of the folder appended to them. An
    // entry that is not a user's profile simply has no such file.
    if (!QvFile::GetListOfFilesInDir(&profiles, &entries)) {
        return false;
    }
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        QvString local(entries.GetAt(i));
        local.Append("\\AppData\\Local");
        *found = ProductFolderIdentity(local);
        // For each profile the Local folder is tried before Roaming, and the first hit ends the
        // search, so the order of the listing decides between several profiles.
        if (QvFile::FileExists(found)) {
            QvLogPrintf("FoundIdentityFossilHere_Loop_A_%d, nameFossilDeepFile=%s", i,
                        found->GetCStr());
            return true;
        }
        QvString roaming(entries.GetAt(i));
        roaming.Append("\\AppData\\Roaming");
        *found = ProductFolderIdentity(roaming);
        if (QvFile::FileExists(found)) {
            QvLogPrintf("FoundIdentityFossilHere_Loop_B_%d, nameFossilDeepFile=%s", i,
                        found->GetCStr());
            return true;
        }
    }
    return false;
}

}  // namespace

// Returns true when there is something to report, which may be an error code or a value of odd
// length, and false when no usable identity was found.
bool My_Qvuplink_HuntForFossil(QvString* text) {
    if (text == nullptr) {
        QvLog("ERROR: My_Qvuplink_HuntForFossil bad NULL arg returning false");
        return false;
    }
    text->Clear();
    const QvString cache = ReportsDirFilePath("qvfossil_cache.txt");
    if (QvFile::FileExists(&cache)) {
        QvString contents;
        // A cache that exists but cannot be read does not end the hunt, which goes on to the
        // identity files.
        if (!QvReadFileWithRetries(cache, 7, 200, -1, &contents)) {
            QvLogPrintf(
                "ERROR: My_Qvuplink_HuntForFossil cache_file_exists but could not read contents, "
                "falling back deeper: %s",
                cache.GetCStr());
        } else {
            QvStringVector lines;
            QvString::SplitIntoStringVector(&contents, '\n', &lines);
            if (lines.GetCount() == 0) {
                QvLogPrintf(
                    "WARNING: My_Qvuplink_HuntForFossil cache_file_exists, read contents, but "
                    "linesplit_a failed to produce even one line%s",
                    cache.GetCStr());
                // A cache without a single line does end it, with a code as the answer and true as
                // the result.
                text->Set("err_fossil_a");
                return true;
            }
            QvString value;
            // A cache with lines but no "guid=" among them is passed over, and the search below
            // may then replace it.
            if (GuidLineValue(lines, &value)) {
                return AnswerFromGuid(value, cache, "err_fossil_b", text);
            }
        }
    }

    QvString identityFile;
    if (!FindIdentityFile(&identityFile)) {
        QvLog(
            "My_Qvuplink_HuntForFossil - went_deep, did not find any identity fossile files, "
            "returning false");
        return false;
    }
    QvString identity;
    int32_t count = 0;
    // The three outcomes differ only in their log lines. After a failed read or a read of 0 bytes
    // the identity is empty and is turned away below.
    if (!ReadWhole(identityFile, &identity, &count)) {
        QvLogPrintf(
            "My_Qvuplink_HuntForFossil FAILURE_B reading 0 bytes from file, identityFileName=%s",
            identityFile.GetCStr());
    } else if (count == 0) {
        QvLogPrintf(
            "My_Qvuplink_HuntForFossil FAILURE_A reading %d bytes from file, identityFileName=%s",
            count, identityFile.GetCStr());
    } else {
        QvLogPrintf(
            "My_Qvuplink_HuntForFossil SUCCESS - success reading %d bytes from file, "
            "identityFileName=%s",
            count, identityFile.GetCStr());
    }
    // Trimmed before the length is judged, so a file of nothing but blanks counts as empty. The
    // trimmed text is also what goes into the cache.
    identity.Trim();
    if (identity.IsEmpty()) {
        QvLogPrintf(
            "My_Qvuplink_HuntForFossil - went_deep, found identity fossil file, but zero length or "
            "failed to read so returning false, fossilName=%s",
            identityFile.GetCStr());
        return false;
    }
    // Checked before the cache is written, so a text that is too short is not kept for later
    // calls.
    if (identity.GetLength() < kShortestIdentity) {
        QvLogPrintf(
            "My_Qvuplink_HuntForFossil - went_deep, found identity fossil file, but it returned "
            "too short, fossilName=%s",
            identityFile.GetCStr());
        return false;
    }
    bool written = false;
    // Stops at the first success. Each failed try is followed by a pause, also the twelfth, so a
    // cache that cannot be written delays the caller by twelve pauses.
    for (int attempt = 1; attempt <= 12 && !written; ++attempt) {
        written = QvFile::ReplaceFileThroughTemporary(&cache, &identity, 1, 1, 0) == QvFile::ReplaceResult::kReplaced;
        if (!written) {
            QvSleep(200);
        }
    }
    // A cache that could not be written is only logged. The answer comes from the text in memory,
    // and the next call searches the folders again.
    QvLogPrintf(written ? "My_Qvuplink_HuntForFossil - SUCCESS writing out fossilCacheFileWithName=%s"
                        : "My_Qvuplink_HuntForFossil - ERROR writing out fossilCacheFileWithName=%s",
                cache.GetCStr());
    QvStringVector lines;
    QvString::SplitIntoStringVector(&identity, '\n', &lines);
    if (lines.GetCount() == 0) {
        QvLogPrintf(
            "WARNING: My_Qvuplink_HuntForFossil cache_file_exists, read contents, but linesplit_b "
            "failed to produce even one line%s",
            cache.GetCStr());
        text->Set("err_fossil_c");
        return true;
    }
    QvString value;
    if (GuidLineValue(lines, &value)) {
        return AnswerFromGuid(value, identityFile, "err_fossil_d", text);
    }
    // Reached when the identity is long enough but has no "guid=" line. The result is true with
    // *text still empty from the start of the function.
    return true;
}
