/*
 * Reads a simple list line by line and writes a richer line for each version it can complete,
 * asking the file-info API where the line itself lacks the data. One loop serves both enrichments;
 * a constant record picks the line format, the flush size and the log texts. The loop holds its
 * own copy of the token, which the request helper replaces after a refusal, so later lines go on
 * with the new one. Output gathers in memory and is appended in blocks of whole lines. An
 * unanswered version does not stop the loop, but turns the final result to false.
 */
#include "bucket/qvr7enrich.h"

#include "bucket/qvfastflat.h"
#include "bucket/qvr7upload.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "text/qvtime.h"

namespace {

// What sets the two enrichments apart.
struct Enrichment {
    const char* prefix;      // "ERROR: " and the function's name
    bool verbose;            // else: the last-modified list
    // Compared after a line has been added, so the gathered text can exceed it by part of a line.
    int32_t flushSize;       // output gathered before an append
    const char* openEmpty;   // the open failure of an empty source
    const char* openFailed;  // any other open failure
    const char* appendC;     // an append in the middle fails
    // Logged without the prefix, unlike the other texts, so it carries its own "ERROR: ".
    const char* appendD;     // the last append fails
};

// The values are positional and must stay in the order of the fields. The open texts begin with a
// space because the log format puts only a comma between prefix and text.
const Enrichment kVerbose{
    "ERROR: R7_ProduceVerbose_FastFlat_FromSimple_FastFlat_ImpleOneThread",
    true,
    10000000,
    " could not QvOpenFileReadOnly_FlatFile_C because it is zero bytes, err=",
    " could not QvOpenFileReadOnly_FlatFile_D, err=",
    " - could not append to outputFileName_C: ",
    "ERROR: could not append to outputFileName_D: ",
};
// The prefix repeats the name of the public function as plain text, so renaming the function does
// not change it; the tests search the log for it.
const Enrichment kLastModified{
    "ERROR: R7_AddLastModifiedTimesToSimple_FastFlat_ImpleOneThread",
    false,
    2000000,
    " could not QvOpenFileReadOnly_FlatFile_CX because it is zero bytes, err=",
    " could not QvOpenFileReadOnly_FlatFile_DX, err=",
    " - could not append to outputFileName_CX: ",
    "ERROR: could not append to outputFileName_DX: ",
};

// The verbose list logs kWithoutValue and kFailed differently; the last-modified list treats both
// as no answer.
enum class InfoAnswer { kGot, kWithoutValue, kFailed };

// Asks for one version's information: kGot with *reply and *value when the
// API answered 200 with a non-empty value of the key, kWithoutValue for a
// 200 without it, kFailed for anything else. A 401 re-authorizes once (when
// credentials are given) and asks again with the new token.
InfoAnswer FetchFileInfo(const QvString& url, QvString* token, const QvString& fileId,
                         const char* requiredKey, const QvR7Credentials* credentials,
                         QvString* reply, QvString* value) {
    // The second round exists only to repeat the request with a fresh token. With two refusals in
    // a row, round 0 re-authorizes and round 1 returns kFailed.
    for (int round = 0; round < 2; ++round) {
        // Reset in each round, so that a request that sets no status is not judged by the 401 of
        // the round before.
        long status = -1;
        const bool answered =
            QvHttp::R7_get_file_info(url.GetCStr(), token, &fileId, reply, &status);
        if (answered && status == 200) {
            return QvFile::GetUniqueStrAttrFromJsonSnippet(reply, requiredKey, value) &&
                           !value->IsEmpty()
                       ? InfoAnswer::kGot
                       : InfoAnswer::kWithoutValue;
        }
        // A 200 has already returned above. Only a 401 in the first round, with both credentials
        // set, gets past this check.
        if (!answered || status != 401 || credentials == nullptr || !credentials->IsSet() ||
            round > 0)
            return InfoAnswer::kFailed;
        QvString authorization;
        QvString fresh;
        // Only the token is taken from the authorization answer; the request address stays the one
        // the caller built.
        if (!QvHttp::R7_authorize_account(&credentials->accountId, &credentials->applicationKey,
                                          &authorization, kR7ToolTimeoutMillis) ||
            !QvFile::GetUniqueStrAttrFromJsonSnippet(&authorization, "authorizationToken",
                                                     &fresh)) {
            QvLog("ERROR: R7 file info - the token was refused and re-authorizing failed");
            return InfoAnswer::kFailed;
        }
        QvLog("R7 file info - the token was refused, re-authorized the account");
        // Writes into the caller's token, so the requests for the following lines start with the
        // new one. The limit of one re-authorization holds per call: a later line that is refused
        // can re-authorize again.
        token->Set(&fresh);
    }
    return InfoAnswer::kFailed;
}

// A time of the answer as 16 hex digits; the event time when the answer
// lacks it.
QvString TimeField(const QvString& reply, const char* key, const QvString& eventTime) {
    QvString value;
    // The event time is the default and is replaced only by a non-empty value of the key, so a
    // missing source time does not cost the line.
    int64_t millis = TimestampToGmtMillis(eventTime.GetCStr());
    if (QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, key, &value) && !value.IsEmpty())
        millis = value.ToInt64(0);
    QvString field;
    // The fixed width keeps the columns after it in place: 4369 becomes 0000000000001111.
    field.SetHex64ZeroPadded(millis, 16);
    return field;
}

// *linesWritten stays 0 on every early return, though blocks appended before it remain in the
// destination. When only answers are missing, it is set and the result is still false: four lines
// with one unanswered give 3 and false.
bool Enrich(const Enrichment& e, const QvString& apiUrl, const QvString& accountAuthToken,
            const QvString& source, const QvString& destination, int64_t* linesWritten,
            const QvR7Credentials* credentials) {
    *linesWritten = 0;
    const QvString url(QvString("%s/%s", apiUrl.GetCStr(), kQvR7GetFileInfoPath));
    // A copy, because FetchFileInfo overwrites the token after a refusal while the caller's is
    // const.
    QvString token(&accountAuthToken);
    QvFastFileReader reader;
    QvString error;
    reader.QvSetRamCacheSize(2000000, &error);
    if (!reader.QvOpenFileReadOnly(source.GetCStr(), &error)) {
        // The size is looked at only after the open has failed, to choose the text. A missing file
        // also gets the zero-bytes text, as its size is not above 0 either.
        QvLogPrintf("%s,%s%s, filename=%s", e.prefix,
                    QvFile::GetFileSizeInBytes(&source) <= 0 ? e.openEmpty : e.openFailed,
                    error.GetCStr(), source.GetCStr());
        return false;
    }
    QvString output;
    QvString line, eventTime, fileId, name, lastModified, size, reply, value;
    bool suffix = false;
    int64_t written = 0;
    int64_t unanswered = 0;
    // A last line without its line feed is a line too.
    for (int64_t lineNumber = 1;
         reader.QvReadOneLine(&line, &error) || reader.QvTakeUnfinishedLastLine(&line);
         ++lineNumber) {
        // The header line ends up here and is not carried into the new list. The last-modified
        // list passes over lines that begin with '#' in silence; the verbose list logs them too.
        // Neither makes the result false.
        if (line.GetLength() < kFastFlatMinSimpleLength) {
            if (e.verbose || line.GetCharAt(0) != '#')
                QvLogPrintf("%s too short a line to be a fastflat on line=%lld, fileName=%s",
                            e.prefix, static_cast<long long>(lineNumber), source.GetCStr());
            continue;
        }
        if (!R7_Parse_FastFlat_PullFileIdAndFileName(line, &eventTime, &fileId, &name,
                                                     &lastModified, &size, &suffix, nullptr)) {
            QvLogPrintf(
                "%s failed to R7_Parse_FastFlat_PullFileIdAndFileName from fastflat on "
                "line=%lld, fileName=%s",
                e.prefix, static_cast<long long>(lineNumber), source.GetCStr());
            continue;
        }
        // The action is the third character, after the type letter and a tab: "s\t+\t" is a stored
        // version, "s\t-\t" is not.
        const bool stored = line.GetCharAt(2) == '+';
        if (e.verbose) {
            // Forty dashes, as wide as a SHA-1 in hex, so that lines of other actions keep the
            // same column positions.
            QvString sha1("----------------------------------------");
            QvString created(kFastFlatNoTime);
            QvString modified(kFastFlatNoTime);
            if (stored) {
                // This one request serves the whole line: the two source times below are read from
                // the same reply.
                const InfoAnswer got =
                    FetchFileInfo(url, &token, fileId, "contentSha1", credentials, &reply, &value);
                if (got != InfoAnswer::kGot) {
                    ++unanswered;
                    if (got == InfoAnswer::kFailed)
                        QvLogPrintf("%s no QvHttp::R7_get_file_info failed for fileId=%s", e.prefix,
                                    fileId.GetCStr());
                    else
                        QvLogPrintf("%s no contentSha1 for fileId=%s, in this Json snippet : %s",
                                    e.prefix, fileId.GetCStr(), QvHttpJsonForLog(&reply).c_str());
                    continue;
                }
                // Another length would shift every column after the checksum, so the version
                // counts as unanswered.
                if (value.GetLength() != 40) {
                    ++unanswered;
                    QvLogPrintf("%s contentSha1 in this Json snippet is not 40 chars: %s", e.prefix,
                                QvHttpJsonForLog(&reply).c_str());
                    continue;
                }
                sha1.Set(&value);
                created = TimeField(reply, "src_created_millis", eventTime);
                modified = TimeField(reply, "src_last_modified_millis", eventTime);
            }
            // The third column is "--1" when the parser found a suffix in the name. The times come
            // from the file information even then.
            output.AppendFormat("v\t%c\t%s\t%s\t%s\tu--\t%s\tk0_n00000\t%s\t%s\t%s\t-\t%s\t%s\n",
                                line.GetCharAt(2), suffix ? "--1" : "---", eventTime.GetCStr(),
                                fileId.GetCStr(), kFastFlatNoTime, sha1.GetCStr(),
                                created.GetCStr(), modified.GetCStr(), size.GetCStr(),
                                name.GetCStr());
        } else if (suffix || !stored) {
            // The reader hands out lines without their line feed, so it is put back; a last line
            // that had none gains one.
            output.Append(&line);
            output.Append("\n");
        } else {
            // Only stored versions without a suffix get here, so a list whose names all carry one
            // causes no request.
            if (FetchFileInfo(url, &token, fileId, "src_last_modified_millis", credentials, &reply,
                              &value) != InfoAnswer::kGot) {
                ++unanswered;
                QvLogPrintf("%s no QvHttp::R7_get_file_info failed for fileId=%s", e.prefix,
                            fileId.GetCStr());
                continue;
            }
            QvString modifiedField;
            modifiedField.SetHex64ZeroPadded(value.ToInt64(0), 16);
            output.AppendFormat("s\t+\t---\t%s\t%s\t%s\t%s\t%s\n", eventTime.GetCStr(),
                                fileId.GetCStr(), modifiedField.GetCStr(), size.GetCStr(),
                                name.GetCStr());
        }
        // Counts copied and newly built lines alike; every line left out has gone on to the next
        // one before this point.
        ++written;
        // Keeps memory bounded on long lists. As this runs between lines, a block does not end in
        // the middle of one.
        if (output.GetLength() > e.flushSize) {
            if (!QvFile::AppendQvStringToFile(destination.GetCStr(), &output)) {
                QvLogPrintf("%s%s%s", e.prefix, e.appendC, destination.GetCStr());
                return false;
            }
            output.Clear();
        }
    }
    reader.QvCloseFile();
    // The versions the rest of the list names would be missing from the
    // enriched list.
    if (reader.QvStoppedEarly()) {
        QvLogPrintf("%s - could not read the list to its end, %s", e.prefix, error.GetCStr());
        // The lines still gathered in memory are dropped, and *linesWritten keeps its 0.
        return false;
    }
    // A source with nothing but a header leaves the output empty: nothing is appended, and the
    // result is true with 0 lines.
    if (!output.IsEmpty() && !QvFile::AppendQvStringToFile(destination.GetCStr(), &output)) {
        QvLogPrintf("%s%s", e.appendD, destination.GetCStr());
        return false;
    }
    *linesWritten = written;
    if (unanswered > 0) {
        QvLogPrintf("%s - %lld stored versions got no file information, the list lacks them",
                    e.prefix, static_cast<long long>(unanswered));
        return false;
    }
    return true;
}

}  // namespace

bool R7_ProduceVerbose_FastFlat_FromSimple_FastFlat_ImpleOneThread(
    const QvString& apiUrl, const QvString& accountAuthToken, const QvString& source,
    const QvString& destination, int64_t* linesWritten, const QvR7Credentials* credentials) {
    return Enrich(kVerbose, apiUrl, accountAuthToken, source, destination, linesWritten,
                  credentials);
}

bool R7_AddLastModifiedTimesToSimple_FastFlat_ImpleOneThread(
    const QvString& apiUrl, const QvString& accountAuthToken, const QvString& source,
    const QvString& destination, int64_t* linesWritten, const QvR7Credentials* credentials) {
    return Enrich(kLastModified, apiUrl, accountAuthToken, source, destination, linesWritten,
                  credentials);
}
