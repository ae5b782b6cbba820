// The self-heal of the done files from the data centre's file check.
#include "donefiles/qvselfheal.h"

#include <cstdlib>
#include <cstring>

#include "donefiles/qvageout.h"
#include "donefiles/qvdonepasses.h"
#include "donefiles/qvdonepush.h"
#include "donefiles/qvdonerepair.h"
#include "donefiles/qvdoneresend.h"
#include "donefiles/qvdonerewrite.h"
#include "donefiles/qvfilecheck.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonefilereader.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelineparse.h"
#include "fileids/qvfileids.h"
#include "fileids/qvlargefilechunkids.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvworkercount.h"
#include "qvprocessid.h"
#include "state/qvuiutil.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

using namespace qvdone;

namespace {

// Asks the data centre for a check of the done files and carries out the repairs its XML reply
// calls for. The full and the partial heal share RunSelfHeal, which prepares the worker count, the
// host information and the push keys before SelfHealQvDoneFiles fetches the reply. Each kind of
// instruction has its own handler working on a shared HealRun. Handlers that change local files
// set its modified flag, and that leads to one push at the end. The large-file search near the end
// supplies the file ids that must be removed together.
constexpr char kHeal[] = "SelfHealQvDoneFiles";
constexpr char kLarge[] = "QvFileIdHasEverBeenPartOfALargeFile";
constexpr char kSync[] = "UpdateQvdcSynchostinfoXmlFromServer";
constexpr char kGate[] = "SelfHealingHasBeenRunInLast7Hours";
// 7 hours of 3600000 ms each.
constexpr int64_t kSevenHoursMillis = 25200000;
constexpr char kPlaceholderHguidPart[] = "9999999999999999";
// The chunk table is the larger one because it takes the chunk ids of all known large files, while
// the summary table gets one key per large-file id seen in the done files.
constexpr int32_t kChunkTableBuckets = 100000;
constexpr int32_t kSummaryTableBuckets = 10000;
constexpr int kMostChunks = 100000;
constexpr int kSyncAttempts = 3;
constexpr int64_t kSyncPauseMillis = 15000;

// Set through SetSelfHealHostSync. Its callbacks are optional, and each is compared with null
// before it is called.
QvSelfHealHostSync global_selfHealHostSync;

// Adds no line end itself, so callers pass a line that already ends in a newline.
void AppendReportLine(const char* reportName, const QvString* line) {
    QvString path;
    GetReportsFilePath(reportName, &path);
    QvBestEffort(QvFile::AppendQvStringToFile(path.GetCStr(), line),
                 "a report line nobody reads back");
}

QvString NowDateTime() {
    QvString now;
    GetGmtDateTimeStr(&now);
    return now;
}

bool Attribute(const QvString* element, const char* name, QvString* value) {
    return QvFile::GetUniqueStrAttrFromXmlSnippet(element->GetCStr(), name, value);
}

// Reads exactly count characters without looking for the end of the text, so the caller must have
// checked the length.
bool IsDigits(const char* text, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// The prefix and an 8-digit date at the start of a name.
bool StartsWithDonePrefixAndDate(const QvString* name, const char* prefix) {
    // The length test comes first because the digits are read at fixed positions. "qv_comb_" is as
    // long as "qv_done_", so the date sits at the same offset for both prefixes.
    return name->GetLength() >= kNamePrefixLength + kDateLength && name->StartsWith(prefix) &&
           IsDigits(name->GetCStr() + kNamePrefixLength, kDateLength);
}

// "qv_done_" + the date of a name that begins with a prefix and a date +
// "_0.dat".
void DoneNameWithDateOf(const QvString* name, QvString* localName) {
    // Needs a name whose prefix and date have been checked. "qv_comb_20240101_1.qvcf" becomes
    // "qv_done_20240101_0.dat".
    localName->Set(kNamePrefix);
    localName->Append(name->GetCStr() + kNamePrefixLength, kDateLength);
    localName->Append(kNameSuffix);
}

// The full path of a done file in the done-file folder, for a simple name of
// the done-file form (checked again here: the path stays in the folder).
bool DoneFilePath(const QvString* localName, QvString* path) {
    if (localName->GetLength() != kNameLength ||
        !StartsWithDonePrefixAndDate(localName, kNamePrefix) || !localName->EndsWith(kNameSuffix)) {
        return false;
    }
    GetQvDoneFolder(path);
    path->Append("\\");
    path->Append(localName);
    return true;
}

std::string ElementList(const QvStringVector* elements) {
    std::string text;
    for (int32_t i = 0; i < elements->GetCount(); ++i) {
        text += elements->GetAt(i)->GetCStr();
        text += ' ';
    }
    return text;
}

// ---- The instruction kinds --------------------------------------------------

struct HealRun {
    // What the handlers of one reply share. The pointers are borrowed from SelfHealQvDoneFiles and
    // its caller and are valid only during that call. modified is the one field the handlers
    // write.
    const QvString* hguid;
    const QvPushKeys* keys;
    QvLockHandle* lock;
    const QvString* reply;
    bool modified = false;
};

// Fills the list for one tag. False means the reply has no such element, which is logged and lets
// the handler return at once.
bool Elements(const HealRun& run, const char* tag, const char* noneLine, QvStringVector* elements) {
    QvFile::GetAllXmlSnippetsWithTagNameInXml(run.reply, tag, elements);
    if (elements->GetCount() > 0)
        return true;
    QvLogPrintf("%s - failed checkup, %s", kHeal, noneLine);
    return false;
}

// Handles done files whose copy is reported as shrunk, by fetching the server's copy and repairing
// the local state from it. A malformed element is logged and skipped, so it does not hold up the
// others.
void RepairShrunkCopies(HealRun* run) {
    QvStringVector elements;
    if (!Elements(*run, "qvcomb_shrunk", "but no qvcomb_shrunk lines found in XML", &elements))
        return;
    QvLogPrintf("%s: %d qvcomb_shrunk lines: %s", kHeal, elements.GetCount(),
                ElementList(&elements).c_str());
    const bool privateKey = QvUiUtil::GetIfUserHasPrivateEncryptionKey();
    QvLogPrintf(
        "%s - ENTERING_QVCOMB_SHRUNK failed checkup, and found %d qvcomb_shrunk lines in "
        "XML, so now attempting fix hguid=%s, ThisBackupHasPrivEncryptionKeySet=%s",
        kHeal, elements.GetCount(), run->hguid->GetCStr(), privateKey ? "TRUE" : "FALSE");
    // True once a single repair has worked, even if others fail.
    bool unfrozen = false;
    int64_t deletedByClient = 0;
    for (int32_t i = 0; i < elements.GetCount(); ++i) {
        const QvString* element = elements.GetAt(i);
        QvString name;
        QvString value;
        QvString localName;
        if (!Attribute(element, "filename", &name)) {
            QvLogPrintf("ERROR: %s - bad qvcomb_shrunk line no filename. Completeline=%s", kHeal,
                        element->GetCStr());
            continue;
        }
        if (!LocalNameForShrunkElement(&name, &localName)) {
            QvLogPrintf(
                "ERROR: %s - bad qvcomb_shrunk line. The file name isn't in qvff or qvcf "
                "format: \"%s\", Completeline=%s",
                kHeal, name.GetCStr(), element->GetCStr());
            continue;
        }
        if (!Attribute(element, "client_numbytes_qvcomb", &value)) {
            QvLogPrintf(
                "ERROR: %s - bad qvcomb_shrunk line no client_numbytes_qvcomb. "
                "Completeline=%s",
                kHeal, element->GetCStr());
            continue;
        }
        // digits points into value, so it may be used only until value is filled again by the next
        // attribute.
        const char* digits = value.GetCStr();
        const bool readable =
            (digits[0] >= '0' && digits[0] <= '9') ||
            ((digits[0] == '-' || digits[0] == '+') && digits[1] >= '0' && digits[1] <= '9');
        // Text that does not start with a number, with or without a sign, becomes -1 and is
        // refused below together with real negative numbers. "0" is valid and has a meaning of its
        // own.
        const int64_t clientBytes = readable ? value.ToInt64(-1) : -1;
        if (clientBytes < 0) {
            QvLogPrintf(
                "ERROR: %s - bad qvcomb_shrunk line client_numbytes_qvcomb bad parse. "
                "Completeline=%s",
                kHeal, element->GetCStr());
            continue;
        }
        // Only the presence of this attribute is required. Its value is not used.
        if (!Attribute(element, "ca_numbytes_qvcomb", &value)) {
            QvLogPrintf(
                "ERROR: %s - bad qvcomb_shrunk line no ca_numbytes_qvcomb. "
                "Completeline=%s",
                kHeal, element->GetCStr());
            continue;
        }
        // Counted for the report, but not the end of the matter: the file still goes on to the
        // repair attempt.
        if (clientBytes == 0) {
            ++deletedByClient;
            QvLogPrintf(
                "%s - qvcomb_shrunk line client_numbytes_qvcomb was zero indicates client "
                "deleted qv_done file. Completeline=%s",
                kHeal, element->GetCStr());
        }
        // Placed after the count above, so the report line is also right for a computer with a
        // private key, where nothing is repaired.
        if (privateKey) {
            QvLogPrintf(
                "%s - cannot yet auto fix Safety Frozen hguids with "
                "PrivateEncryptionKeysSet - skipping qvcomb_shrunk line with "
                "qvdoneQvffShortName=%s, Completeline=%s",
                kHeal, name.GetCStr(), element->GetCStr());
            continue;
        }
        QvLogPrintf("About to attempt fix for %s", localName.GetCStr());
        if (AttemptToDownloadFromServerOneQvDoneFile_AndUseItToRepairLocalBackupState(
                run->hguid, run->keys, run->lock, &localName)) {
            unfrozen = true;
            QvLog("This fix attempt WORKED!");
        } else {
            QvLog("This fix attempt failed!");
        }
    }
    QvLogPrintf("clientIsUnfrozen = %s", unfrozen ? "T" : "F");
    QvLogPrintf("%s: Finished main self-healing loop, server thinks client is %s", kHeal,
                unfrozen ? "Unfrozen" : "In safety freeze");
    // A repair that worked may have changed what the server says about this host, so the host
    // information is fetched again.
    if (unfrozen)
        UpdateQvdcSynchostinfoXmlFromServer();
    // Counts each element that did not report zero bytes, including those skipped as malformed.
    // Five elements with two zeros give 3 shrunk and 2 gone.
    int64_t shrank = elements.GetCount() - deletedByClient;
    if (shrank < 0)
        shrank = 0;
    QvString date = NowDateTime();
    // Keeps the first 8 characters, the date without the time.
    date.Erase(8, date.GetLength());
    QvString line;
    // For example "yes_20240101_3shrank_2gone", or "no_20240101_priv_key_3shrank_2gone" with a
    // private key. The first word says whether repairs were attempted at all, not whether they
    // worked.
    line.Format("%s_%s_%s%lldshrank_%lldgone\n", privateKey ? "no" : "yes", date.GetCStr(),
                privateKey ? "priv_key_" : "", static_cast<long long>(shrank),
                static_cast<long long>(deletedByClient));
    AppendReportLine("qvlist_qvdone_safety_fix.txt", &line);
    QvLogPrintf("%s - LEAVING_QVCOMB_SHRUNK attempted fix.", kHeal);
}

void CommentOutDeletedFiles(HealRun* run) {
    QvStringVector elements;
    if (!Elements(*run, "delete_qvdone", "but no delete_qvdone lines found in XML", &elements))
        return;
    for (int32_t i = 0; i < elements.GetCount(); ++i) {
        const QvString* element = elements.GetAt(i);
        QvString name;
        if (!Attribute(element, "filename", &name)) {
            QvLogPrintf("ERROR: %s - bad delete_qvdone line 1: %s", kHeal, element->GetCStr());
            continue;
        }
        QvString localName;
        QvString path;
        // The server's name is reduced to its date and rebuilt as a local name before it becomes a
        // path, so no other part of the reply's text reaches the file system.
        if (!LocalNameForDeleteElement(&name, &localName) || !DoneFilePath(&localName, &path)) {
            QvLogPrintf("ERROR: %s - bad delete_qvdone line 2, not a done file's name: %s", kHeal,
                        element->GetCStr());
            continue;
        }
        // Recorded before the existence check, so the report also lists instructions for files
        // this computer no longer has.
        QvString line(NowDateTime());
        line.AppendFormat(" %s\n", name.GetCStr());
        AppendReportLine("qvlist_qvdone_delete.txt", &line);
        if (!QvFile::FileExists(&path)) {
            QvLogPrintf("WARNING: %s - datacenter's instr gone_B del: %s", kHeal, path.GetCStr());
            continue;
        }
        if (CommentOutAllLinesInQvDoneAndBloatItByOneLine(&path))
            run->modified = true;
        QvLogPrintf("%s - per datacenter's instruction, fully commented out all contents of: %s",
                    kHeal, path.GetCStr());
    }
}

// The two age-out kinds: the id attribute, the form its value must have,
// the function. The values name a file of the data folder, so only their
// documented forms are taken.
void AgeOut(HealRun* run, const char* tag, const char* idName, bool (*idHasItsForm)(const char*),
            const char* noneLine, const char* badLine,
            bool (*ageOut)(const char* id, const char* instructionDateTime)) {
    QvStringVector elements;
    if (!Elements(*run, tag, noneLine, &elements))
        return;
    for (int32_t i = 0; i < elements.GetCount(); ++i) {
        const QvString* element = elements.GetAt(i);
        QvString id;
        QvString when;
        // Null means that all four checks passed. They run in order and stop at the first failure,
        // because the form of a value can be tested only after the attribute has been read. The
        // letter shows in the log which one failed.
        const char* letter = nullptr;
        if (!Attribute(element, idName, &id))
            letter = "A";
        else if (!idHasItsForm(id.GetCStr()))
            letter = "B";
        else if (!Attribute(element, "instruction_datetime", &when))
            letter = "C";
        else if (!IsAgeOutDateTime(when.GetCStr()))
            letter = "D";
        if (letter != nullptr) {
            QvLogPrintf("ERROR: %s - bad %s %s line: %s", kHeal, badLine, letter,
                        element->GetCStr());
            continue;
        }
        // Only an age-out that returns true counts as a change and so leads to the push at the
        // end.
        if (ageOut(id.GetCStr(), when.GetCStr()))
            run->modified = true;
    }
}

void RemoveFileIds(HealRun* run) {
    QvStringVector elements;
    if (!Elements(*run, "remove_from_all_qvdone",
                  "but no remove_from_all_qvdone lines found in XML", &elements)) {
        return;
    }
    QvLogPrintf(
        "%s - failed checkup, and found in the XML %d different remove_from_all_qvdone "
        "lines to remove these qvfileid_short",
        kHeal, elements.GetCount());
    // All ids are gathered before anything is removed. The search for associated ids reads the
    // done lines, so removing one id early could hide what the next search needs.
    QvStringVector ids;
    // Created by the first search and handed to the later ones, so the chunk ids are loaded once
    // per reply. This function owns it and deletes it at the end, and a pointer that is still null
    // does no harm there.
    QvHashTable* chunkTable = nullptr;
    for (int32_t i = 0; i < elements.GetCount(); ++i) {
        const QvString* element = elements.GetAt(i);
        QvString id;
        if (!Attribute(element, "qvfileid_short", &id)) {
            QvLogPrintf("ERROR: %s - bad remove_from_all_ line: %s", kHeal, element->GetCStr());
            continue;
        }
        if (id.GetLength() != kFileIdLength) {
            QvLogPrintf("ERROR: %s - bad remove_from_all_ idlen: %s", kHeal, id.GetCStr());
            continue;
        }
        ids.AddCopy(id.GetCStr());
        QvLogPrintf(
            "WARNING: during self healing datacenter told me (hguid=%s) to purge out this "
            "qvfileid_short=%s from all my qv_done files, including large files that "
            "reference it",
            run->hguid->GetCStr(), id.GetCStr());
        QvStringVector associated;
        if (QvFileIdHasEverBeenPartOfALargeFile(id.GetCStr(), &associated, &chunkTable)) {
            // A chunk cannot be restored without its large file, so the large file's id and those
            // of its other chunks are removed as well. The list also contains the id just added,
            // hence the check for duplicates.
            for (int32_t j = 0; j < associated.GetCount(); ++j) {
                if (!ids.Contains(associated.GetAt(j)))
                    ids.AddCopy(associated.GetAt(j)->GetCStr());
            }
        }
    }
    const bool changed = RemoveTheseQvFileIdsFromAllQvDoneFiles(&ids);
    if (changed)
        run->modified = true;
    const QvString now = NowDateTime();
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        QvString line(&now);
        // The letter tells whether the removal as a whole changed something. It is the same for
        // each id and does not speak for a single one.
        line.AppendFormat(" %s %s\n", changed ? "t" : "f", ids.GetAt(i)->GetCStr());
        AppendReportLine("qvlist_qvdone_remove_fileids.txt", &line);
    }
    delete chunkTable;
}

// Sends done files again whose copy failed verification. The local content stays as it is, so
// modified is not set and no further push follows from here.
void ResendFailedVerifications(HealRun* run) {
    QvStringVector elements;
    if (!Elements(*run, "verify_failed", "but no verify_failed lines found in XML", &elements))
        return;
    const uint32_t pid = QvGetCurrentProcessId();
    for (int32_t i = 0; i < elements.GetCount(); ++i) {
        const QvString* element = elements.GetAt(i);
        QvString name;
        if (!Attribute(element, "filename", &name)) {
            QvLogPrintf("ERROR: %s - bad verify_fail line 1: %s", kHeal, element->GetCStr());
            continue;
        }
        QvString localName;
        QvString path;
        if (!LocalNameForVerifyFailedElement(&name, &localName) ||
            !DoneFilePath(&localName, &path)) {
            QvLogPrintf("ERROR: %s - bad verify_fail line 3, not a done file's push name: %s",
                        kHeal, element->GetCStr());
            continue;
        }
        QvString reason;
        if (!Attribute(element, "reason", &reason)) {
            QvLogPrintf("ERROR: %s - bad verify_fail line 2: %s", kHeal, element->GetCStr());
            // The reason is only written to the report, so a missing one does not prevent the
            // resend.
            reason.Set("unknown");
        }
        QvString line(NowDateTime());
        line.AppendFormat(" %s %s\n", name.GetCStr(), reason.GetCStr());
        AppendReportLine("qvlist_qvdone_retransmit.txt", &line);
        if (!QvFile::FileExists(&path)) {
            QvLogPrintf("ERROR: %s - local missing file: %s", kHeal, path.GetCStr());
            continue;
        }
        QvLogPrintf("%s - transmitQvDone JKJ selfheal", kHeal);
        bool shrunk = false;
        // A failed transmission is logged and the loop goes on to the next file.
        if (!TransmitQvDoneFileToDataCenter(&path, run->hguid, run->keys, run->lock, &shrunk)) {
            QvLogPrintf(
                "ERROR: %s  (processId=%u) - TransmitQvDoneFileToDataCenter failed during "
                "JKJ selfheal CRC fix, qv_done_filename=%s",
                kHeal, pid, path.GetCStr());
        }
    }
}

// ---- The large-file association --------------------------------------------

struct ChunkWalk {
    const char* soughtId;
    bool found = false;
};

// Called for each entry of the chunk table. The ids are the values, not the keys, so a lookup
// cannot find them and the whole table has to be walked.
void CompareChunkId(const char*, void* value, void* userData) {
    auto* walk = static_cast<ChunkWalk*>(userData);
    if (value != nullptr && std::strcmp(static_cast<const char*>(value), walk->soughtId) == 0)
        walk->found = true;
}

void AddOnce(QvStringVector* ids, const char* id) {
    const QvString text(id);
    if (!ids->Contains(&text))
        ids->AddCopy(id);
}

// Reads one done file for the sought id. False (the association then gives
// up) when a done file not seen to be empty cannot be opened or read to its
// end.
bool ScanDoneFileForLargeFile(const QvString* path, const char* soughtId, QvHashTable* summaries,
                              bool* large, QvString* largeFileName) {
    QvDoneFileLineReader reader;
    QvString error;
    if (!reader.Open(path, QvDoneFileLineReader::kLargeCacheSize, &error)) {
        QvLogPrintf("WARNING: %s, could not QvOpenFileReadOnly O, err=%s, filename=%s", kLarge,
                    error.GetCStr(), path->GetCStr());
        // Only a file seen to be empty is deleted: one whose size could
        // not be read may hold records, and counts as not empty.
        int64_t size = 0;
        const QvReadOutcome facts = QvReadFileSize(path->GetCStr(), &size);
        // The file disappeared after it was listed, so it has no lines to offer and the search can
        // continue.
        if (facts == QvReadOutcome::kMissing) {
            return true;
        }
        if (facts == QvReadOutcome::kRead && size == 0) {
            QvBestEffort(QvFile::DeleteFile(path), "an empty done file holds nothing");
            return true;
        }
        QvLogPrintf("ERROR: %s, file was not zero length, filename=%s", kLarge, path->GetCStr());
        return false;
    }
    QvString line;
    while (reader.ReadLine(&line)) {
        const char* text = line.GetCStr();
        // Checked before any fixed column is read, since the offsets below are valid only in a
        // line of at least this length.
        if (line.GetLength() < kV4MinimumLength) {
            QvLogPrintf("ERROR: %s - bad line too short, skipping and continuing: %s", kLarge,
                        text);
            continue;
        }
        if (text[0] != kVersion4 && text[0] != kVersion5 && text[0] != kComment) {
            QvLogPrintf("ERROR: %s - bad line versD, skipping and continuing: %s", kLarge, text);
            continue;
        }
        // Commented-out and expire lines do not count as evidence that the id belongs to a large
        // file.
        if (text[0] == kComment || text[kInstructionOffset] == kExpire)
            continue;
        char kind;
        QvString id;
        if (text[0] == kVersion5) {
            if (line.GetLength() < kVersion5MinimumLength) {
                QvLogPrintf("ERROR: %s - bad line versW, skipping_FF and continuing: %s", kLarge,
                            text);
                continue;
            }
            // The kind decides which column holds the id: a chunk piece is known by its chunk file
            // id, other lines by the id that goes with the file name.
            kind = text[kChunkTypeOffset];
            // A chunk line's id lies past the shortest complete line: one
            // too short to hold it is refused, as the done-line parser does.
            if (kind == kChunkPiece && line.GetLength() < kChunkFileIdIdOffset + kFileIdLength) {
                QvLogPrintf(
                    "ERROR: %s - bad line chunk line too short for its chunk file id, skipping "
                    "and continuing: %s",
                    kLarge, text);
                continue;
            }
            id.Set(text + (kind == kChunkPiece ? kChunkFileIdIdOffset : kFileNameFileIdOffset),
                   kFileIdLength);
        } else {
            kind = text[kV4ChunkTypeOffset];
            id.Set(text + kV4FileIdOffset, kFileIdLength);
        }
        // The table serves as a set, so the value stays null. Each large-file line is entered, not
        // just those with the sought id.
        if (kind == kChunkLargeFile)
            summaries->Insert(id.GetCStr(), nullptr);
        if (!id.Equals(soughtId))
            continue;
        if (kind == kChunkLargeFile || kind == kChunkPiece)
            *large = true;
        // Runs for any line with the sought id, whatever its kind, to learn the file name that the
        // chunk lookup needs later. All matches in all done files share the same largeFileName.
        QvString dedup, chunk, bytes;
        if (!Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(&line, &dedup, &chunk,
                                                                           &bytes, largeFileName)) {
            QvLogPrintf(
                "ERROR: %s - bad line no numbytes and filename_DFiDLF, skipping and "
                "continuing: %s",
                kLarge, text);
        }
    }
    // The unread rest may tell the sought id is part of a large file.
    return !reader.StoppedEarly();
}

// The large file's own id and its chunks' ids, by sequence number from
// 00000 to the first gap.
void AddLargeFileIds(const QvString* largeFileName, QvHashTable* chunkTable, QvStringVector* ids) {
    char* buffer = nullptr;
    int64_t numBytes = 0;
    QvHashTable* names = GetFileNameToQvFileIdHash(&buffer, &numBytes);
    // The code after this block uses names without another check, so it relies on the ending call
    // not returning.
    if (names == nullptr || numBytes < 10) {
        QvLogPrintf(
            "ERROR: Inside %s GetFileNameToQvFileIdHash_D returned NULL or "
            "numBytesInFileIdDatBuf=%lld, is too small so exiting",
            kLarge, static_cast<long long>(numBytes));
        MarkPassFailed(kFileIdsNotRead);
        EndEngineFromInsidePass(nullptr, 1);
    }
    void* value = nullptr;
    // The id comes out of the names table, so it is added to the list before that table and its
    // buffer are released.
    if (names->Lookup(largeFileName->GetCStr(), &value) && value != nullptr)
        AddOnce(ids, static_cast<const char*>(value));
    delete names;
    free(buffer);
    for (int n = 0; n < kMostChunks; ++n) {
        QvString key;
        // The sequence number is five hexadecimal digits: chunk 0 is looked up as "5_00000", chunk
        // 26 as "5_0001a", each followed by a tab and the file name. The highest number, 99999, is
        // 1869f and still fits.
        key.Format("5_%05x\t%s", n, largeFileName->GetCStr());
        if (!chunkTable->Lookup(key.GetCStr(), &value) || value == nullptr)
            break;
        AddOnce(ids, static_cast<const char*>(value));
    }
}

}  // namespace

// ---- Names in the reply -------------------------------------------------------

bool LocalNameForShrunkElement(const QvString* serverName, QvString* localName) {
    // Cleared first, so a refused name leaves an empty result and not that of an earlier call.
    localName->Clear();
    // "qv_done_YYYYMMDD_1.qvff", or the 46-character "qv_comb_YYYYMMDD_....qvcf".
    const bool qvff = serverName->GetLength() == 23 &&
                      StartsWithDonePrefixAndDate(serverName, kNamePrefix) &&
                      serverName->EndsWith("_1.qvff");
    const bool qvcf = serverName->GetLength() == 46 &&
                      StartsWithDonePrefixAndDate(serverName, "qv_comb_") &&
                      serverName->GetCStr()[16] == '_' && serverName->EndsWith(".qvcf");
    if (!qvff && !qvcf)
        return false;
    DoneNameWithDateOf(serverName, localName);
    return true;
}

bool LocalNameForDeleteElement(const QvString* serverName, QvString* localName) {
    localName->Clear();
    // Takes exactly 16 characters, such as "qv_done_20240101". A name with an ending is refused.
    if (serverName->GetLength() != kNamePrefixLength + kDateLength ||
        !StartsWithDonePrefixAndDate(serverName, kNamePrefix)) {
        return false;
    }
    DoneNameWithDateOf(serverName, localName);
    return true;
}

bool LocalNameForVerifyFailedElement(const QvString* serverName, QvString* localName) {
    localName->Clear();
    const bool qvff = serverName->GetLength() == 23 &&
                      StartsWithDonePrefixAndDate(serverName, kNamePrefix) &&
                      serverName->EndsWith("_1.qvff");
    // Unlike the shrunk elements, which use a 46-character name, a combined file has the short
    // form here, such as "qv_comb_20240101_1.qvcf".
    const bool qvcf = serverName->GetLength() == 23 &&
                      StartsWithDonePrefixAndDate(serverName, "qv_comb_") &&
                      serverName->EndsWith("_1.qvcf");
    if (!qvff && !qvcf)
        return false;
    DoneNameWithDateOf(serverName, localName);
    return true;
}

// ---- The runs -----------------------------------------------------------------

void SetSelfHealHostSync(const QvSelfHealHostSync& sync) {
    // Has to be called before a heal starts, or the host exchange is skipped and only noted in the
    // log.
    global_selfHealHostSync = sync;
}

// Returns true only when a handler changed a local done file. False covers a failed contact, a
// healthy reply and a run that just repaired or resent files, so it is not a sign of failure.
bool SelfHealQvDoneFiles(const QvString* hguid, const QvPushKeys* keys, QvLockHandle* lock) {
    QvString reply;
    if (!DoFileCheck(&reply)) {
        QvLogPrintf("%s - could not contact datacenter so returning", kHeal);
        return false;
    }
    QvLogPrintf("Call to DoFileCheck returned XML: \n%s", reply.GetCStr());
    QvString clean;
    // Without this flag the reply cannot be judged, so no instruction in it is carried out.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "file_check_is_clean", &clean)) {
        QvLogPrintf(
            "%s - contacted datacenter but XML we got back did not contain "
            "file_check_is_clean flag",
            kHeal);
        return false;
    }
    // Any value other than "true", in whatever case, counts as a failed check.
    if (clean.GetLength() == 4 && clean.EqualsNoCase("true")) {
        QvLogPrintf("%s - healthy checkup", kHeal);
        return false;
    }
    QvString reason;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "failure_reason", &reason)) {
        QvLog("XML from DoFileCheck didn't contain a failure_reason string");
        // "none_1" marks an absent reason and "none_2" an empty one, so the log line below tells
        // them apart.
        reason.Set("none_1");
    } else if (reason.IsEmpty()) {
        reason.Set("none_2");
    }
    QvLogPrintf(
        "%s - contacted datacenter and XML we got back said file_check_is_clean=FALSE, "
        "failure_reason=%s",
        kHeal, reason.GetCStr());
    HealRun run{hguid, keys, lock, &reply};
    RepairShrunkCopies(&run);
    CommentOutDeletedFiles(&run);
    AgeOut(&run, "age_qvstorageid_out_in_all_qvdone", "qvstorageid", IsAgeOutStorageId,
           "but no age_qvstorageid_out_in_all_qvdone E lines found in XML",
           "age_qvstorageid_out_in_all_qvdone",
           HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles);
    AgeOut(&run, "age_qvcvt_out_in_all_qvdone", "qv_cvt", IsAgeOutVaultTargetId,
           "but no age_qvcvt_out_in_all_qvdone EY lines found in XML",
           "age_qvcvt_out_in_all_qvdone", HealingDoOnlyOnce_Age_qvcvt_OutFromQvDoneFiles);
    RemoveFileIds(&run);
    ResendFailedVerifications(&run);
    // The push comes after all handlers, so one push covers whatever they changed. Its outcome is
    // logged but does not alter the return value.
    if (run.modified) {
        QvLogPrintf(
            "%s - because we modified a qv_done_ running "
            "IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem",
            kHeal);
        const bool synced =
            IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem(hguid, keys, lock);
        QvLogPrintf(
            "%s - after IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem, "
            "fullySynced=%s",
            kHeal, synced ? "TRUE" : "FALSE");
    }
    return run.modified;
}

namespace {

// The common road of the full and the partial self-heal. prefix: the
// messages' opening ("DoFullSelfHeal ZZ", "DoPartialSelfHeal_ToRepairSafetyFreeze
// processId=N").
bool RunSelfHeal(const char* label, const QvString* prefix, bool pushFirst, QvLockHandle* lock) {
    const int64_t start = GetCurrentGmtMillis();
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    // Searches for 16 nines anywhere in the GUID, which also matches the fallback of 24 nines.
    if (hguid.Find(0, kPlaceholderHguidPart) >= 0) {
        if (pushFirst)
            QvLog("Bad host guid, probably no client installed, failing out");
        else
            QvLogPrintf("%s - Bad host guid, probably no client installed, failing out",
                        prefix->GetCStr());
        return false;
    }
    // The worker count is passed to the host exchange just below, so it must be set by then.
    if (global_numThreadsWeAreUsingToSend < 1)
        SetUploadWorkerCountFromSettings(label);
    if (global_selfHealHostSync.refreshHostInfoAndTargets != nullptr) {
        global_selfHealHostSync.refreshHostInfoAndTargets(global_numThreadsWeAreUsingToSend, lock);
    } else {
        QvLogPrintf("%s - no host-information exchange installed, going on without it", label);
    }
    // One set of keys serves the whole run: the first push, the repairs, the resends and the last
    // push.
    QvPushKeys keys;
    QvString keyPath;
    const QvPushKeysResult made = MakePushKeys(&keys, &keyPath);
    const char* errorOpening = pushFirst ? "DoFullSelfHeal" : prefix->GetCStr();
    if (made == QvPushKeysResult::kNoPublicKey) {
        QvLogPrintf("ERROR: %s - could not read userPub.pem file, fatal: %s, so self healing!",
                    errorOpening, keyPath.GetCStr());
        return false;
    }
    if (made == QvPushKeysResult::kEncryptionFailed) {
        if (pushFirst)
            QvLog("ERROR: DoFullSelfHeal error in QvOpenSSL::QvEncryptWithRSAPubKeyInPlace");
        else
            QvLogPrintf("ERROR: %s - error in QvOpenSSL::QvEncryptWithRSAPubKeyInPlace",
                        prefix->GetCStr());
        return false;
    }
    // Only the full heal sends pending local changes ahead of the file check. A failed push is
    // logged and the heal goes on.
    if (pushFirst &&
        !IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem(&hguid, &keys, lock)) {
        QvLog(
            "ERROR: DoFullSelfHeal ZZ - LocallyModified_qv_done could not be pushed first, but "
            "yes_performing SelfHeal anyway to fix issues!");
    }
    const bool modified = SelfHealQvDoneFiles(&hguid, &keys, lock);
    // The time is counted from the start of this function, so it includes the host exchange, the
    // key setup and the first push.
    QvLogPrintf("%s - SelfHealQvDoneFiles took: %lld millisecs, we%s", prefix->GetCStr(),
                static_cast<long long>(GetCurrentGmtMillis() - start),
                modified ? " modified at least one local qv_done_ file and retransmitted it"
                         : " did NOT modify any files, but we may have retransmitted a qv_done_");
    return modified;
}

}  // namespace

bool DoFullSelfHeal(QvLockHandle* lock) {
    QvLog("DoFullSelfHeal ZZ - entering a full self heal cycle.");
    const QvString prefix("DoFullSelfHeal ZZ");
    return RunSelfHeal("DoFullSelfHeal", &prefix, true, lock);
}

bool DoPartialSelfHeal_ToRepairSafetyFreeze(QvLockHandle* lock) {
    const uint32_t pid = QvGetCurrentProcessId();
    QvString prefix;
    prefix.Format("DoPartialSelfHeal_ToRepairSafetyFreeze processId=%u", pid);
    QvLogPrintf("%s - entering a partial self heal cycle.", prefix.GetCStr());
    // With a private key the repair of shrunk copies is skipped for every element, so a partial
    // heal could not achieve its purpose.
    if (QvUiUtil::GetIfUserHasPrivateEncryptionKey()) {
        QvLogPrintf(
            "ERROR - DoPartialSelfHeal_ToRepairSafetyFreeze processId=%u) - this user has "
            "a private encryption key set, why was this function called, this should "
            "never occur!",
            pid);
        return false;
    }
    return RunSelfHeal("DoPartialSelfHeal_ToRepairSafetyFreeze", &prefix, false, lock);
}

bool SelfHealingHasBeenRunInLast7Hours() {
    QvString marker;
    GetDataFolderPath("qvreports\\qvstat_lastcheck_selfheal.dat", &marker);
    QvString text;
    // The text itself is not used. Reading it here separates a marker that cannot be read (B) from
    // one outside the period (A) in the log.
    if (!QvFile::ReadFileIntoQvString(marker.GetCStr(), &text)) {
        QvLogPrintf("%s - has not run B within within the last 7 hours", kGate);
        return false;
    }
    if (!PassRanWithinPeriod(&marker, kSevenHoursMillis)) {
        QvLogPrintf("%s - has not run A within within the last 7 hours", kGate);
        return false;
    }
    QvLogPrintf("%s - ran within within the last 7 hours, so skip this time.", kGate);
    return true;
}

// The heal functions above do not write this marker themselves, so their caller has to. It must
// name the same file that SelfHealingHasBeenRunInLast7Hours reads.
void WriteSelfHealingLastRunTime() {
    QvString marker;
    GetReportsFilePath("qvstat_lastcheck_selfheal.dat", &marker);
    WritePassMarkerNow(&marker);
}

// Finds out whether an id belongs to a large file, either as the file itself or as one of its
// chunks, and lists all ids that go with it. chunkTable is in and out: the caller passes a null
// pointer the first time, keeps the table for further calls and deletes it. On false, retVec is
// empty unless a parameter was null.
bool QvFileIdHasEverBeenPartOfALargeFile(const char* qvShortFileId, QvStringVector* retVec,
                                         QvHashTable** chunkTable) {
    if (qvShortFileId == nullptr || retVec == nullptr) {
        QvLogPrintf("ERROR: %s - null param1", kLarge);
        return false;
    }
    if (chunkTable == nullptr) {
        QvLogPrintf("ERROR: %s - null param2 hashtable myPersistent_fileNameToChunkIdHashInOut",
                    kLarge);
        return false;
    }
    QvLogPrintf("Entering the very slow %s, qvShortFileId=%s", kLarge, qvShortFileId);
    retVec->Clear();
    if (*chunkTable == nullptr) {
        *chunkTable = new QvHashTable(kChunkTableBuckets, FreeHashTableItem);
        if (!LoadExistingLargeFileQvChunkFileIds(*chunkTable,
                                                 "QvFileIdHasEverBeenPartOfALargeFileFnc")) {
            QvLogPrintf("ERROR: %s - failed to LoadExistingLargeFileQvChunkFileIds so exiting",
                        kLarge);
            // A search without the chunk ids could wrongly deny the association, so the engine is
            // ended and no answer is given.
            MarkPassFailed(kFileIdsNotRead);
            EndEngineFromInsidePass(nullptr, 1);
        }
    }
    QvHashTable summaries(kSummaryTableBuckets, nullptr);
    bool large = false;
    QvString largeFileName;
    QvStringVector doneFiles;
    if (!GetListOfQvDoneFilesOnSystem(&doneFiles)) {
        return false;
    }
    for (int32_t i = 0; i < doneFiles.GetCount(); ++i) {
        // One unreadable done file ends the search with false, because its lines might have named
        // the large file.
        if (!ScanDoneFileForLargeFile(doneFiles.GetAt(i), qvShortFileId, &summaries, &large,
                                      &largeFileName)) {
            return false;
        }
    }
    ChunkWalk walk{qvShortFileId};
    (*chunkTable)->ForEach(CompareChunkId, &walk);
    // Three sources can show the association: a large-file line with this id, a matching
    // large-file or chunk line, and the chunk table.
    bool result = summaries.ContainsKey(qvShortFileId) || large || walk.found;
    // The chunk ids are looked up by file name, so a match without a name is of no use. An id
    // found only in the chunk table has no done line to supply one, and the answer is turned to
    // false.
    if (result && !largeFileName.IsEmpty()) {
        AddOnce(retVec, qvShortFileId);
        AddLargeFileIds(&largeFileName, *chunkTable, retVec);
    } else if (result) {
        QvLog(
            "we have detected a large file, but we do not have the large file name, so "
            "changing judgement to survive!");
        result = false;
    }
    if (!result) {
        QvLogPrintf("Leaving the very slow %s, res=FALSE", kLarge);
        return false;
    }
    QvString text;
    text.Format(
        "Leaving the very slow %s, res=TRUE, and here are all the associated "
        "qvFileIds:\n",
        kLarge);
    for (int32_t i = 0; i < retVec->GetCount(); ++i)
        text.AppendFormat("qvShortFileId of index %d in retVec is: %s\n", i,
                          retVec->GetAt(i)->GetCStr());
    QvLog(&text);
    return true;
}

void UpdateQvdcSynchostinfoXmlFromServer() {
    if (global_selfHealHostSync.syncHostInfo == nullptr) {
        QvLogPrintf("%s: no sync-host-info exchange installed, the stored reply stays", kSync);
        return;
    }
    QvString result;
    bool synced = false;
    // Stops at the first success. The pause follows each failure, the last one included, so three
    // failures add 45 seconds of waiting.
    for (int attempt = 0; attempt < kSyncAttempts && !synced; ++attempt) {
        synced = global_selfHealHostSync.syncHostInfo(&result);
        if (synced) {
            QvLogPrintf("%s: DoHttpPostSyncHostInfo succeeded", kSync);
        } else {
            QvLogPrintf("%s: DoHttpPostSyncHostInfo failed; waiting 15 seconds to try again",
                        kSync);
            QvSleep(kSyncPauseMillis);
        }
    }
    QvLogPrintf("%s: %s\n%s\n", kSync, synced ? "Success - result XML was" : "Result XML was",
                result.GetCStr());
}
