// Rewriting done files: the shared skeleton and the four operations.
#include "donefiles/qvdonerewrite.h"

#include "donefiles/qvchunksha1cache.h"
#include "donefiles/qvdonebloat.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonefilereader.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelineparse.h"
#include "files/qvfile.h"
#include "files/qvlock.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvtodofile.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Comments out lines of done files, by file name, by file id or wholesale, by building a file's
// new contents in memory and swapping them in. Each operation describes itself in a
// QvDoneRewriteOp and supplies a decision for single lines. RewriteDoneFileLineByLine feeds that
// decision, and only when something changed does it go on to the temporary file, the move and the
// bloat lines. The two operations that cover the whole list of done files share
// RewriteEachDoneFile, where a failed move ends the run but a skipped file or a failed write does
// not.
constexpr int32_t kContentReserve = 10485760;
// 50 MiB (50 * 1024 * 1024), used by CommentOutEntireFile; the other three operations reserve the
// 10 MiB above.
constexpr int32_t kEntireFileReserve = 52428800;

// Head and text are separate so that an operation can keep its log prefix in one constant and vary
// only the reason.
void LogWithHead(const char* head, const char* text, const QvString* value) {
    QvString message(head);
    message.Append(text);
    message.Append(value);
    QvLog(&message);
}

// start must be an earlier GetCurrentGmtMillis reading, since it is subtracted from a new one. A
// run that ends on a failed move does not get here, so its log has no "Leaving" line.
void LogLeaving(const char* name, int64_t start) {
    QvLogPrintf("Leaving %s - totMilliSec=%lld", name,
                static_cast<long long>(GetCurrentGmtMillis() - start));
}

// The chunk type of a version-5 or version-4 line.
char ChunkTypeOf(const QvString* line) {
    // Anything that is not version 5 is read at the version-4 offset, so callers check the version
    // and the length first.
    return line->GetCharAt(line->GetCharAt(0) == qvdone::kVersion5 ? qvdone::kChunkTypeOffset
                                                                    : qvdone::kV4ChunkTypeOffset);
}

}  // namespace

void AppendCommentedOutLine(QvString* content, const QvString* line, const char* marker,
                            const char* tag) {
    // Without this test an empty line would give a length of -1 and a start beyond its text; it
    // gets the marker alone.
    if (line != nullptr && !line->IsEmpty()) {
        content->AppendChar(qvdone::kComment);
        // The first character is overwritten, not pushed along: "short" becomes "#hort" before the
        // marker, so the version digit of a record is lost.
        content->Append(line->GetCStr() + 1, line->GetLength() - 1);
    }
    content->Append(marker);
    content->Append(tag);
    content->AppendChar('\n');
}

// Call it once ReadLine has answered false and the read did not stop early. It answers true even
// for a comment tail, which makes the caller write the file out again with the missing LF in
// place.
bool AppendUnfinishedLastLine(QvDoneFileLineReader* reader, QvString* content,
                              const char* operationName) {
    QvString tail;
    if (!reader->ReadUnfinishedLastLine(&tail)) {
        return false;
    }
    QvString message("ERROR: ");
    message.Append(operationName);
    message.Append(" - unfinished last line, commenting out: ");
    message.Append(&tail);
    QvLog(&message);
    // A tail that is already a comment gains just its LF; sending it through
    // AppendCommentedOutLine would add a marker to a line that never counted.
    if (tail.GetCharAt(0) == qvdone::kComment) {
        content->Append(&tail);
        content->AppendChar('\n');
    } else {
        AppendCommentedOutLine(content, &tail, qvdone::kTornTailMarker, nullptr);
    }
    return true;
}

QvDoneSwapResult SwapInRewrittenDoneFile(const QvString* qvDoneFile, const QvString* content) {
    QvString tmpPath(qvDoneFile);
    tmpPath.Append(qvdone::kTemporarySuffix);
    // The temporary file is written in full first, so a failure here returns with the done file
    // not yet touched and the chunk cache still matching it.
    if (!QvFile::WriteQvStringToFile(tmpPath.GetCStr(), content)) {
        return QvDoneSwapResult::kWriteFailed;
    }
    if (!QvFile::AtomicMoveWithRetries(&tmpPath, qvDoneFile, kDoneFileMoveAttempts,
                                       kDoneFileMoveSleepMillis)) {
        return QvDoneSwapResult::kMoveFailed;
    }
    // The chunk cache was built from what the done files said before.
    DiscardChunkSha1RetainCache();
    return QvDoneSwapResult::kSwapped;
}

// Nothing on disk changes until the whole file has been read into content. The result tells the
// caller how far it came: kSkipped when the file did not open or was not read to its end,
// kWriteFailed and kMoveFailed when the old contents are still in place.
QvDoneRewriteResult RewriteDoneFileLineByLine(const QvDoneRewriteOp& op, const QvString* path,
                                              const QvDoneLineDecision& decide) {
    QvDoneFileLineReader reader;
    QvString error;
    // An empty file ends up in this branch too, not just a missing or locked one, which is why its
    // size is looked at below.
    if (!reader.Open(path, 0, &error)) {
        QvLogPrintf("WARNING: %s, could not QvOpenFileReadOnly%s, err=%s, filename=%s", op.name,
                    op.openCode, error.GetCStr(), path->GetCStr());
        // kLeave returns before the size is read, so CommentOutEntireFile neither deletes nor
        // bloats a file it could not open.
        if (op.unopenable == QvUnopenableDoneFile::kLeave) {
            return QvDoneRewriteResult::kSkipped;
        }
        // Only a file seen to be empty is deleted or bloated: one whose size
        // could not be read may hold records, and counts as not empty.
        int64_t size = 0;
        // A missing file is not kUnreadable and leaves size at 0, so it goes on to the delete or
        // bloat branch like an empty one.
        if (QvReadFileSize(path->GetCStr(), &size) == QvReadOutcome::kUnreadable || size != 0) {
            QvLogPrintf("ERROR: %s,  file was not zero length, filename=%s", op.name,
                        path->GetCStr());
        } else if (op.unopenable == QvUnopenableDoneFile::kDeleteWhenEmpty) {
            QvBestEffort(QvFile::DeleteFile(path), "an empty done file holds nothing");
        } else {
            AddFakeBloatLinesToQvDoneFile(path, 1);
        }
        // Also the answer after a delete or a bloat: no line was commented out, so callers do not
        // count the file as rewritten.
        return QvDoneRewriteResult::kSkipped;
    }
    QvString content;
    // The space is set aside once, so that appending line after line need not keep growing the
    // buffer.
    content.Reserve(op.reserve, QvString::ReserveMode::Exact);
    bool changed = false;
    QvString line;
    while (reader.ReadLine(&line)) {
        // Lines commented out earlier are copied as they stand, so a second run adds no second
        // marker, and a file of nothing but comments comes out as kUnchanged.
        if (line.GetCharAt(0) == qvdone::kComment) {
            content.Append(&line);
            content.AppendChar('\n');
            continue;
        }
        // The decision has to append the line in one form or the other even when it answers false;
        // a line it does not append is missing from the new file.
        if (decide(&line, &content)) {
            changed = true;
        }
    }
    // Must come before the swap: content holds just the lines read so far, and moving it into
    // place would lose the rest of the file.
    if (reader.StoppedEarly()) {
        return QvDoneRewriteResult::kSkipped;
    }
    if (AppendUnfinishedLastLine(&reader, &content, op.name)) {
        changed = true;
    }
    // Closed before the swap because Windows can refuse to replace a file that is still open.
    reader.Close();
    // No write, no move and no bloat lines, so running an operation that finds nothing does not
    // make the file grow.
    if (!changed) {
        return QvDoneRewriteResult::kUnchanged;
    }
    // Built again for the log lines alone; it has to use the same suffix as
    // SwapInRewrittenDoneFile to name the right file.
    QvString tmpPath(path);
    tmpPath.Append(qvdone::kTemporarySuffix);
    switch (SwapInRewrittenDoneFile(path, &content)) {
        case QvDoneSwapResult::kWriteFailed:
            QvLogPrintf("ERROR: %s - could not write tmp qv_done_ file so bailing: %s", op.name,
                        tmpPath.GetCStr());
            return QvDoneRewriteResult::kWriteFailed;
        case QvDoneSwapResult::kMoveFailed:
            QvLogPrintf("ERROR: %s - could not swap in tmp qv_done_ file so bailing: %s", op.name,
                        tmpPath.GetCStr());
            return QvDoneRewriteResult::kMoveFailed;
        case QvDoneSwapResult::kSwapped:
            break;
    }
    QvLogPrintf("%s - %s%s", op.name, op.successText, path->GetCStr());
    // Bloat comes after the move: lines appended to the old file would be replaced along with it.
    // Both failure cases have returned by now, so a file that kept its old contents gets none.
    AddFakeBloatLinesToQvDoneFile(path, op.bloatLines);
    return QvDoneRewriteResult::kRewritten;
}

namespace {

// Rewrites each of files line by line: a line is kept where markFor(path,
// line) answers null and commented out with the marker it answers (and tag)
// otherwise. Stops at the first file that could not be swapped in; true when
// any file was rewritten.
template <typename MarkFor>
bool RewriteEachDoneFile(const QvDoneRewriteOp& op, const QvStringVector& files, const char* tag,
                         int64_t start, MarkFor markFor) {
    bool anyRewritten = false;
    for (int32_t i = 0; i < files.GetCount(); ++i) {
        const QvString* path = files.GetAt(i);
        // Turns a marker into the yes-or-no answer the skeleton expects. Only a null marker keeps
        // a line; an empty string would still comment it out.
        auto decide = [&](const QvString* line, QvString* content) {
            const char* marker = markFor(path, line);
            if (marker == nullptr) {
                content->Append(line);
                content->AppendChar('\n');
                return false;
            }
            AppendCommentedOutLine(content, line, marker, tag);
            return true;
        };
        // The same markFor serves file after file in list order, so what it learns in one file,
        // such as an added id, applies to the files after it.
        QvDoneRewriteResult result = RewriteDoneFileLineByLine(op, path, decide);
        // Files swapped in before this one keep their new contents, so the answer can still be
        // true although the run was cut short.
        if (result == QvDoneRewriteResult::kMoveFailed) {
            return anyRewritten;
        }
        anyRewritten = anyRewritten || result == QvDoneRewriteResult::kRewritten;
    }
    LogLeaving(op.name, start);
    return anyRewritten;
}

}  // namespace

// Marks lines without looking at their length or version, so even the one-character line "x"
// becomes "#_purge_via_cmdline_".
bool CommentOutEntireFile(const QvString* qvDoneFile) {
    if (qvDoneFile == nullptr || qvDoneFile->IsEmpty()) {
        QvLog("ERROR: CommentOutEntireFile NULL arg");
        return false;
    }
    int64_t start = GetCurrentGmtMillis();
    // openCode is joined straight onto the log text, giving "QvOpenFileReadOnly_C1"; the codes of
    // the other operations bring their own leading space.
    const QvDoneRewriteOp op = {"CommentOutEntireFile", "_C1", QvUnopenableDoneFile::kLeave,
                          "successfully commented out qv_done_ file: ", 10, kEntireFileReserve};
    QvDoneRewriteResult result = RewriteDoneFileLineByLine(op, qvDoneFile, [](const QvString* line, QvString* content) {
        AppendCommentedOutLine(content, line, "_purge_via_cmdline_", nullptr);
        return true;
    });
    if (result == QvDoneRewriteResult::kMoveFailed) {
        return false;
    }
    // The decision answers true for whatever line it gets, so kUnchanged means there were only
    // comment lines and no unfinished last line.
    if (result == QvDoneRewriteResult::kUnchanged) {
        LogWithHead("WARNING: CommentOutEntireFile - ",
                    "we did not modify a single line so not replacing: ", qvDoneFile);
    }
    LogLeaving(op.name, start);
    // kMoveFailed has returned already, which leaves kRewritten and kUnchanged as the results that
    // answer true.
    return result != QvDoneRewriteResult::kSkipped && result != QvDoneRewriteResult::kWriteFailed;
}

// Gives a line the first marker that fits: malformed first, then a meta key, then a file name.
// Malformed lines are commented out even when no name or key matches, so the answer can be true
// without a match.
bool PurgeFileNamesFromAllQvDoneFiles(const QvHashTable* fileNames, const QvHashTable* metaKeys,
                                      const QvString* tag, QvLockHandle* lock) {
    if (fileNames == nullptr) {
        QvLog("ERROR: called PurgeFileNamesFromAllQvDoneFiles with NULL");
        return false;
    }
    // An empty name table is accepted once metaKeys is given, which allows a purge of meta lines
    // alone.
    if (fileNames->GetCount() == 0 && metaKeys == nullptr) {
        QvLog("PurgeFileNamesFromAllQvDoneFiles - called with zero items in hash.");
        return false;
    }
    int64_t start = GetCurrentGmtMillis();
    // Comes before the files are listed, so a lost lock ends the call with no done file opened.
    if (lock != nullptr && !QvLock::RefreshFileBasedLock(lock)) {
        QvLog(
            "ERROR: PurgeFileNamesFromAllQvDoneFiles - lost the fourHourLock, so not touching any "
            "qv_done_ file");
        return false;
    }
    QvStringVector files;
    if (!GetListOfQvDoneFilesOnSystem(&files)) {
        QvLog("ERROR: PurgeFileNamesFromAllQvDoneFiles - the qv_done_ files could not be listed, "
              "so none is touched");
        return false;
    }
    QvString opening;
    opening.Format("PurgeFileNamesFromAllQvDoneFiles - found %d qv_done_ files, will remove %d "
                   "fileNames",
                   files.GetCount(), fileNames->GetCount());
    if (metaKeys != nullptr) {
        opening.AppendFormat(" and %d meta lines", metaKeys->GetCount());
    }
    QvLog(&opening);

    // Points into tag's own buffer, so tag must stay unchanged until the last file is done.
    const char* tagText = tag != nullptr ? tag->GetCStr() : nullptr;
    const QvDoneRewriteOp op = {"PurgeFileNamesFromAllQvDoneFiles", " U", QvUnopenableDoneFile::kDeleteWhenEmpty,
                          "successfully migrated qv_done_ file: ", 1, kContentReserve};
    constexpr char kErrorHead[] = "ERROR: PurgeFileNamesFromAllQvDoneFiles - ";
    // Declared outside the decision so that the same strings serve line after line.
    QvString nameId, storedId, chunkId, eventTime, storedTime;
    QvString dedup, chunkField, numBytes, fileName;
    return RewriteEachDoneFile(
        op, files, tagText, start, [&](const QvString* path, const QvString* line) {
            const char* marker = nullptr;
            char version = line->GetCharAt(0);
            // Length is tested before the version, so 143 characters of "x" get "_purge_A_" and
            // not "_purge_C_", and the fixed offsets below are read only on longer lines.
            if (line->GetLength() <= 143) {
                LogWithHead(kErrorHead, "bad line too short, skipping and continuing: ", line);
                marker = "_purge_A_";
            } else if (version == qvdone::kVersion5 &&
                       line->GetLength() <= qvdone::kVersion5TooShort) {
                // Version 5 needs more than the general minimum: a version-5 line cut to 216
                // characters passes the first test and stops here.
                LogWithHead(kErrorHead, "bad line versT, skipping_FF and continuing: ", line);
                marker = "_purge_D_";
            } else if (version != qvdone::kVersion4 && version != qvdone::kVersion5) {
                LogWithHead(kErrorHead, "bad line versF, skipping and continuing: ", line);
                marker = "_purge_C_";
            }
            if (marker == nullptr && metaKeys != nullptr &&
                line->GetCharAt(qvdone::kInstructionOffset) == qvdone::kLargeFile &&
                ChunkTypeOf(line) == qvdone::kChunkLargeFile) {
                // Instruction and chunk type are passed as constants because the condition above
                // has just established both.
                FastParse_qvdone_LineForThreeFileIds(line, version, qvdone::kLargeFile,
                                                     qvdone::kChunkLargeFile, &nameId, &storedId,
                                                     &chunkId, &eventTime, &storedTime);
                // Id and event time together pick one version of a large file: id 00000000000000b2
                // at 20240101010101 gives "00000000000000b2_20240101010101".
                QvString key(&nameId);
                key.AppendChar('_');
                key.Append(&eventTime);
                if (metaKeys->ContainsKey(key.GetCStr())) {
                    QvLogPrintf(
                        "PurgeFileNamesFromAllQvDoneFiles - removing line which contains "
                        "fileNameId_DateTime=%s, toasted_qv_done_line=%s",
                        key.GetCStr(), line->GetCStr());
                    marker = "_purge_G_Meta_";
                }
            }
            // Also reached by large-file lines whose key was not listed, so those can still be
            // removed by name.
            if (marker == nullptr) {
                if (!Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(
                        line, &dedup, &chunkField, &numBytes, &fileName)) {
                    // Logs but sets no marker; the length of fileName below decides that.
                    LogWithHead(kErrorHead,
                                "bad line no numbytes and filename, skipping and continuing: ",
                                line);
                }
                // A name of one character or none counts as not parsed, and the line is treated as
                // malformed.
                if (fileName.GetLength() <= 1) {
                    QvLogPrintf(
                        "ERROR: PurgeFileNamesFromAllQvDoneFiles,  could not parse filename out "
                        "of in filename=%s, oneLine=%s",
                        path->GetCStr(), line->GetCStr());
                    marker = "_purge_E_";
                } else if (fileNames->ContainsKey(fileName.GetCStr())) {
                    QvLogPrintf(
                        "PurgeFileNamesFromAllQvDoneFiles - removing line which contains "
                        "fileName_z=%s, from filename_z=%s, toasted_qv_done_line=%s",
                        fileName.GetCStr(), path->GetCStr(), line->GetCStr());
                    marker = "_purge_Fk_";
                }
            }
            return marker;
        });
}

// Works like the purge by names but compares up to three ids per line, and its set of ids can grow
// while the files are read. Malformed lines are commented out here too, under markers of their
// own.
bool RemoveTheseQvFileIdsFromAllQvDoneFiles(const QvStringVector* fileIds) {
    if (fileIds == nullptr) {
        QvLog("ERROR: called RemoveTheseQvFileIdsFromAllQvD with NULL");
        return false;
    }
    if (fileIds->GetCount() == 0) {
        QvLog("RemoveTheseQvFileIdsFromAllQvD - called with zero items.");
        return false;
    }
    int64_t start = GetCurrentGmtMillis();
    QvStringVector files;
    if (!GetListOfQvDoneFilesOnSystem(&files)) {
        QvLog("ERROR: RemoveTheseQvFileIdsFromAllQvDoneFiles - the qv_done_ files could not be "
              "listed, so none is touched");
        return false;
    }
    QvLogPrintf(
        "RemoveTheseQvFileIdsFromAllQvDoneFiles - found %d qv_done_ files, will remove %d "
        "qvFileIds from them, where ever they appear (3 types).",
        files.GetCount(), fileIds->GetCount());
    // A hash table, since up to three ids of each line are looked up and more may be added on the
    // way.
    QvHashTable ids(1000, nullptr);
    for (int32_t i = 0; i < fileIds->GetCount(); ++i) {
        const QvString* id = fileIds->GetAt(i);
        if (id == nullptr || id->GetLength() != qvdone::kFileIdLength) {
            QvLogPrintf("ERROR: RemoveTheseQvFileIdsFromAllQvDoneFiles, bad qvFileIdLen: %s",
                        id != nullptr ? id->GetCStr() : "");
            // An id of the wrong length is logged and passed over; the remaining ids are still
            // handled.
            continue;
        }
        ids.Insert(id->GetCStr(), nullptr);
    }

    const QvDoneRewriteOp op = {"RemoveTheseQvFileIdsFromAllQvDoneFiles", " L",
                          QvUnopenableDoneFile::kDeleteWhenEmpty, "successfully migrated qv_done_ file: ", 1,
                          kContentReserve};
    constexpr char kErrorHead[] = "ERROR: RemoveTheseQvFileIdsFromAllQvDoneFiles - ";
    constexpr char kHead[] = "RemoveTheseQvFileIdsFromAllQvDoneFiles - ";
    QvString nameId, storedId, chunkId, eventTime, storedTime;
    return RewriteEachDoneFile(
        op, files, nullptr, start, [&](const QvString* path, const QvString* line) {
            const char* marker = nullptr;
            char version = line->GetCharAt(0);
            if (line->GetLength() <= qvdone::kAnyVersionTooShort) {
                LogWithHead(kErrorHead, "bad line too short, skipping and continuing: ", line);
                marker = "_purge_G_";
            } else if (version == qvdone::kVersion5 &&
                       line->GetLength() <= qvdone::kVersion5TooShort) {
                LogWithHead(kErrorHead, "bad line versU, skipping_FF and continuing: ", line);
                marker = "_purge_5a_";
            } else if (version != qvdone::kVersion4 && version != qvdone::kVersion5) {
                LogWithHead(kErrorHead, "bad line versB, skipping and continuing: ", line);
                marker = "_purge_RmFiDa_";
            } else if (line->GetCharAt(qvdone::kInstructionOffset) != qvdone::kGovernance) {
                // Takes the instruction and chunk type from the line itself, because here a line
                // of any kind but governance may name a listed id.
                FastParse_qvdone_LineForThreeFileIds(
                    line, version, line->GetCharAt(qvdone::kInstructionOffset), ChunkTypeOf(line),
                    &nameId, &storedId, &chunkId, &eventTime, &storedTime);
                // Only ids of kFileIdLength are ever inserted, so a field of another length is
                // turned down without a lookup.
                auto listed = [&](const QvString* id) {
                    return id->GetLength() == qvdone::kFileIdLength &&
                           ids.ContainsKey(id->GetCStr());
                };
                // Name id, stored id and chunk id are tried in that order and the first match sets
                // the marker; a line whose name and stored ids are both listed gets
                // "_purge_RmFiDc_".
                if (listed(&nameId)) {
                    QvLogPrintf("%sremoving line because it contains curFile_NAME_Id_qvFileId=%s, "
                                "from filename=%s",
                                kHead, nameId.GetCStr(), path->GetCStr());
                    marker = "_purge_RmFiDc_";
                } else if (listed(&storedId)) {
                    QvLogPrintf("%sremoving line because it contains "
                                "curFileInDatacenterId_qvFileId=%s, from filename=%s",
                                kHead, storedId.GetCStr(), path->GetCStr());
                    marker = "_purge_RmFiDd_";
                    // With a1 listed, a line of name b2 stored as a1 is removed and b2 joins the
                    // set, so a later b2 line gets "_purge_RmFiDc_" even if its stored copy is b2.
                    // Lines already passed are not looked at again.
                    if (nameId.GetLength() == qvdone::kFileIdLength) {
                        ids.Insert(nameId.GetCStr(), nullptr);
                        QvLogPrintf("%sadding short file name Id=%s because it contains "
                                    "curFileInDatacenterId_qvFileId=%s, from filename=%s",
                                    kHead, nameId.GetCStr(), storedId.GetCStr(), path->GetCStr());
                    }
                } else if (listed(&chunkId)) {
                    QvLogPrintf("%sremoving line because it contains curChunkId_qvFileId=%s, "
                                "from filename=%s",
                                kHead, chunkId.GetCStr(), path->GetCStr());
                    marker = "_purge_RmFiDe_";
                }
            }
            return marker;
        });
}

bool CommentOutAllLinesInQvDoneAndBloatItByOneLine(const QvString* fullPathQvDone) {
    constexpr char kName[] = "CommentOutAllLinesInQvDoneAndBloatItByOneLine";
    if (fullPathQvDone == nullptr) {
        QvLogPrintf("ERROR - %s - bad NULL argument.", kName);
        return false;
    }
    // Turns down a path too short to be a full one: "C:\qv_done_20240101_0.dat" has 25 characters.
    if (fullPathQvDone->GetLength() <= 27) {
        QvLogPrintf("ERROR - %s - bad argument fullPathQvDone not at least 28 digits: %s", kName,
                    fullPathQvDone->GetCStr());
        return false;
    }
    int64_t start = GetCurrentGmtMillis();
    QvLogPrintf("Entering %s - PERFORMING_COMMENT_OUT for qv_done=%s", kName,
                fullPathQvDone->GetCStr());
    QvStringVector files;
    // The list serves as a check and for the count in the log; just the file named by the argument
    // is rewritten.
    if (!GetListOfQvDoneFilesOnSystem(&files)) {
        QvLogPrintf("ERROR - %s - the qv_done_ files could not be listed, so none is touched",
                    kName);
        return false;
    }
    QvLogPrintf("%s - found %d qv_done_ files to fix up after commenting out this one", kName,
                files.GetCount());
    if (!RemoveEveryTodoFileBeforeARewrite(kName)) {
        return false;
    }

    const QvDoneRewriteOp op = {kName, " X", QvUnopenableDoneFile::kBloatWhenEmpty,
                          "successfully commented out qv_done_ file: ", 1, kContentReserve};
    // Counts well-formed version-4 and version-5 lines. Malformed ones are commented out but not
    // counted, so a file of nothing but bad lines is rewritten and still answers false.
    int64_t count = 0;
    QvDoneRewriteResult result =
        RewriteDoneFileLineByLine(op, fullPathQvDone, [&](const QvString* line, QvString* content) {
            // The "?" gives an empty line a first character to replace, so it ends up as
            // "#_purge_Raa_" and not as a marker without "#".
            QvString text(line->IsEmpty() ? "?" : line->GetCStr());
            char version = text.GetCharAt(0);
            if (text.GetLength() <= 144) {
                QvLogPrintf("ERROR: %s - bad line too short, skipping and continuing: %s", kName,
                            text.GetCStr());
                AppendCommentedOutLine(content, &text, "_purge_Raa_", nullptr);
            } else if (version == qvdone::kVersion4 || version == qvdone::kVersion5) {
                // With an empty marker the line keeps its length and differs from the old one in
                // its first character alone.
                AppendCommentedOutLine(content, &text, "", nullptr);
                ++count;
            } else {
                QvLogPrintf("ERROR: %s - bad line vers_K, skipping and continuing: %s", kName,
                            text.GetCStr());
                AppendCommentedOutLine(content, &text, "_purge_Rbb_", nullptr);
            }
            return true;
        });
    // A temporary file that could not be written changed nothing: the done
    // file stays as it was, and no line of it was commented out.
    if (result == QvDoneRewriteResult::kMoveFailed || result == QvDoneRewriteResult::kSkipped ||
        result == QvDoneRewriteResult::kWriteFailed) {
        // kSkipped includes the empty or missing file that has just been given its one bloat line.
        return false;
    }
    // Read once so that both figures in the log agree; the seconds are cut off, so 1999 ms shows
    // as 1.
    int64_t millis = GetCurrentGmtMillis() - start;
    QvLogPrintf(
        "Leaving %s - all finished, commented out %lld lines in qvdone files, totMilliSec=%lld "
        "(%lld seconds)",
        kName, static_cast<long long>(count), static_cast<long long>(millis),
        static_cast<long long>(millis / 1000));
    // A file of comments alone arrives here as kUnchanged with count 0 and answers false, where
    // CommentOutEntireFile would answer true.
    return count > 0;
}
