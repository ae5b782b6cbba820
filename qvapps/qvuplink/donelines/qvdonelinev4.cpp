// Line version 4 and the translation of obsolete governance lines.
#include "donelines/qvdonelinev4.h"

#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonelineformat.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

// The date part of a done file's path, or empty when it does not end in
// "_0.dat".
void DateOfDoneFile(const QvString* path, QvString* date) {
    // Clearing first leaves the date empty for a path that does not fit. The last 14 characters
    // are an 8-digit date and "_0.dat": "qv_done_20240229_0.dat" has 22, so the date is read from
    // 22 - 14 = 8 and is "20240229". The length test keeps that start from going negative.
    date->Clear();
    if (path->GetLength() > 16 && path->EndsWith(qvdone::kNameSuffix)) {
        *date = path->Substring(path->GetLength() - 14, qvdone::kDateLength);
    }
}

}  // namespace

// Looks through the files in list order for the first line that begins with version 4 or 5, and
// returns true if it is version 4. Later lines and files are not read once one has decided.
// Without such a line the result is false. reportRet may be null; otherwise it gets a short text
// such as "yes_first20240229". lock says whether the caller holds the done files lock, without
// which no file is deleted.
bool DoIHaveLineVers4QvDoneLines(QvString* reportRet, QvDoneFilesLock lock) {
    QvStringVector files;
    if (!GetListOfQvDoneFilesOnSystem(&files)) {
        // Nothing is known of the oldest lines: no migration, and the report
        // does not say there are no done files.
        if (reportRet != nullptr) {
            reportRet->Set("no_firstErr3QvDone");
        }
        return false;
    }
    if (files.GetCount() == 0) {
        if (reportRet != nullptr) {
            reportRet->Set("no_firstNoQvDone");
        }
        return false;
    }
    bool version4 = false;
    bool decided = false;
    QvString date;
    QvString line;
    QvString error;
    for (int32_t i = 0; i < files.GetCount() && !decided; ++i) {
        const QvString* path = files.GetAt(i);
        // Set anew for each file, so after the loop it belongs to the last file looked at, which
        // is the deciding one if there was one.
        DateOfDoneFile(path, &date);
        QvFastFileReader reader;
        if (!reader.QvOpenFileReadOnly(path->GetCStr(), &error)) {
            QvLogPrintf(
                "WARNING: DoIHaveLineVers4QvDoneLines, could not QvOpenFileReadOnly SK_78, err=%s, "
                "filename=%s",
                error.GetCStr(), path->GetCStr());
            // Only a file seen to be empty is deleted: one whose size could
            // not be read may hold records, and counts as not empty.
            int64_t size = 0;
            const QvReadOutcome facts = QvReadFileSize(path->GetCStr(), &size);
            if (facts == QvReadOutcome::kUnreadable || size != 0) {
                QvLogPrintf(
                    "ERROR: DoIHaveLineVers4QvDoneLines,  file was not zero length, filename=%s",
                    path->GetCStr());
            } else if (facts == QvReadOutcome::kRead && lock == QvDoneFilesLock::kHeld) {
                // Reached only when the size was read as 0 and the caller holds the lock. A failed
                // deletion does not stop the search.
                QvBestEffort(QvFile::DeleteFile(path), "an empty done file holds nothing");
            }
            // The reader did not open, so there is nothing to close, and the next file may still
            // decide.
            continue;
        }
        while (reader.QvReadOneLine(&line, &error)) {
            char first = line.GetCharAt(0);
            // Comment lines, which include the bloat lines beginning with "#", tell nothing about
            // the version.
            if (first == qvdone::kComment) {
                continue;
            }
            if (first != qvdone::kVersion4 && first != qvdone::kVersion5) {
                QvLogPrintf(
                    "ERROR: DoIHaveLineVers4QvDoneLines - bad line versA_679, skipping and "
                    "continuing: %s",
                    line.GetCStr());
                continue;
            }
            // One good line settles the answer, even if lines of the other version follow it. The
            // break still passes through QvCloseFile below.
            version4 = first == qvdone::kVersion4;
            decided = true;
            break;
        }
        reader.QvCloseFile();
    }
    if (reportRet != nullptr) {
        reportRet->Set(version4 ? "yes_first" : "no_first");
        // An empty date here means that the last path looked at did not end like a done file; the
        // report then ends in "NoQvDone", as it does for an empty list.
        if (date.IsEmpty()) {
            reportRet->Append("NoQvDone");
        } else if (date.GetLength() == qvdone::kDateLength && date.GetCharAt(0) == '2') {
            reportRet->Append(&date);
        } else if (date.GetLength() == qvdone::kDateLength) {
            QvLogPrintf(
                "ERROR: DoIHaveLineVers4QvDoneLines - 8 chars of date, but does not start with a "
                "2, dateStr=%s",
                date.GetCStr());
            reportRet->Append("Err1QvDone");
        } else {
            QvLogPrintf("ERROR: DoIHaveLineVers4QvDoneLines - is not 8 chars of date, dateStr=%s",
                        date.GetCStr());
            reportRet->Append("Err2QvDone");
        }
    }
    return version4;
}

void QvDoneMigrateLineVersion4toLineVersion5() {
    QvLog(
        "Entering QvDoneMigrateLineVersion4toLineVersion5, caller must think we have "
        "qv_done_line_version_4 lines");
    QvLog("Leaving QvDoneMigrateLineVersion4toLineVersion5");
}

// Rewrites an obsolete governance line in place and leaves other lines as they are. The ending
// decides, so the line must come without its LF. A translated line no longer has an old ending, so
// a second call changes nothing.
void Transmogrify_QvDoneGovernanceLineInPlaceForCompatibility(QvString* line) {
    if (line == nullptr) {
        return;
    }
    bool on = line->EndsWith("_ur_on_g");
    if (!on && !line->EndsWith("_ur_off_g")) {
        return;
    }
    QvLogPrintf(
        "WARNING - Transmogrify_QvDoneGovernanceLineInPlaceForCompatibility - noticed obsolete "
        "qv_done format for governance line, so translating, origLine=%s",
        line->GetCStr());
    if (on) {
        // The old text's last underscore goes too, so the digits join the hints:
        // "_unlimited_rollback_on_20240101000000_ur_on_g" becomes
        // "_rollback_change_uxe20240101000000_rb365z_g" after both replacements.
        line->ReplaceAll(0, "_unlimited_rollback_on_", "_rollback_change_uxe");
        line->ReplaceAll(0, "_ur_on_g", "_rb365z_g");
    } else {
        // The off form gets the same new head as the on form, so the two differ only in the
        // ending, here "_rb030d_g".
        line->ReplaceAll(0, "_unlimited_rollback_off_", "_rollback_change_uxe");
        line->ReplaceAll(0, "_ur_off_g", "_rb030d_g");
    }
    QvLogPrintf(
        "WARNING - Transmogrify_QvDoneGovernanceLineInPlaceForCompatibility -  fully translated "
        "qv_done line=%s",
        line->GetCStr());
}
