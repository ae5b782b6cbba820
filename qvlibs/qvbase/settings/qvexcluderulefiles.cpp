// The exclusion rule files in the qvdata folder and the loader that turns
// them, with the built-in texts and the settings, into the rule index.
//
// Four data sets make up a program's rules, parsed in this order into one
// index: the built-in mandatory text (from memory: editing the mandatory file
// changes nothing), the user's editable file, the rules made from the
// settings file, and the registry rules block for installations whose
// mandatory file is older than the current text.
#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "qvplatformprocess.h"
#include "settings/qvexcluderule.h"
#include "settings/qvexcluderules_builtin.h"
#include "settings/qvinfomanager.h"
#include "text/qvcstring.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// The loader never parses this file into the index. It is written when missing, and its content on
// disk is read back only by WeNeedToLoadRegistryExclusionRulesBecauseMigration, to decide whether
// the registry rules are added.
constexpr const char kMandatoryFileName[] = "qvexcluderules_mandatory.xml";
constexpr const char kEditableFileName[] = "qvexcluderules_editable.xml";
// Relative to the data folder. Each entry is one line with a time and a qvmergeblock attribute,
// and a block named here is not merged into the editable file again.
constexpr const char kMergeLogName[] = "qvreports\\qvexcluderules_editable_mergelog.txt";
// Merged rules are inserted directly in front of this tag, so the editable file has to end with it
// once white space is trimmed. The rules made from the settings are closed with it too.
constexpr const char kEndTag[] = "</qvexclusions>";
constexpr const char kRuleTag[] = "excludefname_rule";

void Sleep(int64_t milliseconds) {
    qvhost::GetClock()->SleepMilliseconds(milliseconds);
}

// The qvdata folder (ending in a backslash) followed by the name.
QvString DataFolderPath(const char* name) {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append(name);
    return path;
}

// Reads a whole file into the output. False when it cannot be read.
bool ReadWholeFile(const QvString& path, QvString* output) {
    // The buffer belongs to this function after the call and is released with free(). The byte
    // count goes to Set along with it, so the length does not depend on a terminating zero.
    int32_t count = 0;
    char* buffer = QvFile::ReadFileIntoBuf(path.GetCStr(), &count);
    if (buffer == nullptr) {
        return false;
    }
    output->Set(buffer, count);
    free(buffer);
    return true;
}

// The three parts are joined without separators, so callers end the text with "=" or a space and
// begin the tail with its own comma or space.
void LogWithPath(const char* text, const QvString& path, const char* tail = nullptr) {
    QvString line(text);
    line.Append(&path);
    line.Append(tail);
    QvLog(&line);
}

// Writes one built-in text to its file when the file is missing. True when
// the file was created by this call.
bool WriteRuleFileIfMissing(const char* name, const QvString& text) {
    QvString path = DataFolderPath(name);
    int64_t size = 0;
    // The outcome tells a missing file from one that exists but cannot be looked at. Only a
    // missing file goes on to the writing below; the other two outcomes return false and leave the
    // disk as it was.
    const QvReadOutcome look = QvReadFileSize(path.GetCStr(), &size);
    if (look == QvReadOutcome::kRead) {
        LogWithPath("MakeSureExcludeRulesFilesExistIn_qvdata_Folder - fileName already exists=",
                    path);
        return false;
    }
    // A file the disk would not show may hold the user's rules: it is not
    // written over with the built-in ones.
    if (look == QvReadOutcome::kUnreadable) {
        LogWithPath("ERROR: MakeSureExcludeRulesFilesExistIn_qvdata_Folder - could not look at "
                    "fileName=",
                    path, ", so leaving it as it is");
        return false;
    }
    // The text goes to a neighbouring temporary name first and is then moved into place, so a
    // write that breaks off halfway never leaves a partial rule file under the real name.
    QvString tmpPath(&path);
    tmpPath.Append(".tmp");
    int failedWrites = 0;
    int failedMoves = 0;
    bool created = false;
    bool written = false;
    // Up to ten tries with a 200 ms pause after each failure, so about two seconds at worst. If
    // all of them fail, written stays false and the move loop below does not run at all.
    for (int attempt = 0; attempt < 10 && !written; attempt++) {
        written = QvFile::WriteFileToDisk(tmpPath.GetCStr(), text.GetCStr(), text.GetLength());
        if (!written) {
            failedWrites++;
            Sleep(200);
        }
    }
    for (int attempt = 0; written && attempt < 10; attempt++) {
        if (QvFile::AtomicMove(&tmpPath, &path)) {
            LogWithPath(
                "MakeSureExcludeRulesFilesExistIn_qvdata_Folder - successfully wrote out fileName=",
                path);
            // The result is true for the editable file only. A newly written mandatory file still
            // gives false, because nothing has to be merged into it; true is what makes the caller
            // drop the merge log and merge every block again.
            created = path.EndsWith(kEditableFileName);
            break;
        }
        failedMoves++;
        Sleep(200);
    }
    // Failures are logged even when a later try worked: two failed writes followed by a good write
    // and move give "i=2, j=0" although the file is in place. Ten failed writes give "i=10, j=0".
    if (failedWrites > 0 || failedMoves > 0) {
        QvString line(
            "ERROR: MakeSureExcludeRulesFilesExistIn_qvdata_Folder - something bad occurred, i=");
        line.AppendInt(failedWrites);
        line.Append(", j=");
        line.AppendInt(failedMoves);
        QvLog(&line);
    }
    return created;
}

// Removes the merge log, so that every block is merged again into a newly
// created editable file.
void RemoveMergeLog() {
    // The log is renamed first and deleted afterwards. Either step is enough to make ReadMergeLog
    // find no log under the real name, which it takes to mean that no block has been merged yet.
    QvString logPath = DataFolderPath(kMergeLogName);
    QvString asidePath(&logPath);
    asidePath.Append(".aside");
    // Only a log seen to be missing is left alone: one the disk would not
    // show is moved aside all the same.
    int64_t size = 0;
    if (QvReadFileSize(logPath.GetCStr(), &size) == QvReadOutcome::kMissing) {
        LogWithPath(
            "MakeSureExcludeRulesFilesExistIn_qvdata_Folder - mergeLog_did_not_exist fName=",
            logPath);
        return;
    }
    LogWithPath(
        "MakeSureExcludeRulesFilesExistIn_qvdata_Folder - mergeLog_existed, so about to move aside "
        "fName=",
        logPath);
    bool moved = false;
    for (int attempt = 0; attempt < 8; attempt++) {
        if (QvFile::AtomicMove(&logPath, &asidePath)) {
            moved = true;
            break;
        }
        Sleep(100);
    }
    if (moved) {
        LogWithPath(
            "MakeSureExcludeRulesFilesExistIn_qvdata_Folder - mergeLog_existed, successfully moved "
            "aside fName=",
            logPath);
    } else {
        LogWithPath(
            "ERROR - MakeSureExcludeRulesFilesExistIn_qvdata_Folder - mergeLog_existed, but failed "
            "to moving aside fName=",
            logPath);
    }
    // Both names are deleted whichever way the loop ended. After a successful move the second call
    // finds nothing left to do; after eight failed moves it is the last chance to get rid of the
    // log.
    QvBestEffort(QvFile::DeleteFile(&asidePath), "clean-up of our temporary");
    QvBestEffort(QvFile::DeleteFile(&logPath), "clean-up of the merge log");
}

// The rule line the settings make for one extension or one folder.
void AppendSettingsRule(QvString* output, const char* key, const char* extension) {
    // Callers pass "*" for the criterion they do not use. The excluded type "tmp" comes in as key
    // "*" and extension "tmp"; an excluded folder comes in as its path without the drive letter
    // and extension "*".
    QvString escaped;
    output->Append(
        "<excludefname_rule plat=\"win\" osVers=\"*\"  ruleIsOptional=\"t\" "
        "skipFirstCharThenStartsWith=\"");
    // Both values end up inside quoted attributes, so a raw quote or ampersand from the settings
    // would break the element and with it the parse of the generated text.
    QvFile::XmlEscape(key, &escaped);
    output->Append(&escaped);
    output->Append(
        "\" contains_1=\"*\" contains_2=\"*\" doesNotContain=\"*\" endsWith=\"*\" "
        "hasFileExtension=\"");
    QvFile::XmlEscape(extension, &escaped);
    output->Append(&escaped);
    output->Append("\" />\n");
}

// Put into the log lines of the helpers below, so that their messages all carry the name of the
// method they work for.
constexpr const char kSettingsRules[] =
    "QvInfoManager::ParseQvInfo_MakeIntoExcludeFileNameRulesXml";

// Builds prefix, method name, text and path in that order, for example "ERROR: ", the name, " no
// qvinfo.xml found at: " and the path. The snippet, when given, shows which filter element the
// message is about.
void LogSettingsRules(const char* prefix, const char* text, const QvString& path,
                      const QvString* snippet = nullptr) {
    QvString line(prefix);
    line.Append(kSettingsRules);
    line.Append(text);
    line.Append(&path);
    if (snippet != nullptr) {
        line.Append(", qvdirfilterSnippet=");
        line.Append(snippet);
    }
    QvLog(&line);
}

// Reads the settings file whole, retrying a file that exists but cannot be
// read. False (logged) when it is missing or stays unreadable.
bool ReadSettingsText(const QvString& path, QvString* text) {
    // Seventeen tries with 500 ms between them make sixteen pauses, so a settings file that stays
    // locked holds the caller for about eight seconds before false is returned.
    constexpr int kAttempts = 17;
    for (int attempt = 1; attempt <= kAttempts; attempt++) {
        // Checked again in each round: a file that is missing, or that disappears during the wait,
        // ends the loop at once instead of using up the remaining tries.
        if (!QvFile::FileExists(&path)) {
            LogSettingsRules("ERROR: ", " no qvinfo.xml found at: ", path);
            return false;
        }
        if (ReadWholeFile(path, text)) {
            return true;
        }
        if (attempt == kAttempts) {
            LogSettingsRules(
                "ERROR: ", " could not read qvinfo.xml after 17 tries, found at: ", path);
            return false;
        }
        LogSettingsRules(
            "WARNING: ", " could not read qvinfo.xml so pausing and trying again found at: ", path);
        Sleep(500);
    }
    return false;
}

// Turns the comma-separated excludefiletypes value into one rule per extension, all with the key
// "*". A value of "tmp,,ISO" is lower-cased and gives two rules, for "tmp" and "iso"; the empty
// piece between the commas is dropped.
void AppendFileTypeRules(const QvString& settings, const QvString& path, QvString* output) {
    QvString fileTypes;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(settings.GetCStr(), "excludefiletypes",
                                                &fileTypes)) {
        LogSettingsRules("ERROR: ", " no excludefiletypes tag in qvinfo file: ", path);
        // With the value cleared, a missing attribute takes the same way out as an empty one
        // below: it is logged and adds no rule, and the caller carries on with the folder filters.
        fileTypes.Clear();
    }
    fileTypes.ToLower();
    if (fileTypes.IsEmpty()) {
        QvString text(" processId=");
        text.AppendUInt(QvPlatformCurrentProcessId());
        text.Append(" excludefiletypes val zero len in qvinfo file, cleared by user : ");
        LogSettingsRules("INTERESTING: ", text.GetCStr(), path);
        return;
    }
    QvStringVector pieces;
    QvString::SplitIntoStringVector(&fileTypes, ',', &pieces);
    for (int32_t i = 0; i < pieces.GetCount(); i++) {
        const QvString* piece = pieces.GetAt(i);
        // An empty piece must not get through, since it would become a rule with an empty
        // hasFileExtension instead of a real extension or the "*" that stands for no condition.
        if (piece != nullptr && !piece->IsEmpty()) {
            AppendSettingsRule(output, "*", piece->GetCStr());
        }
    }
}

// Only a filter whose whichfiles value is "none" becomes a rule. A filter with a missing or
// unusable attribute is skipped by itself, so one bad element does not cost the user the other
// excluded folders.
void AppendFolderFilterRules(const QvString& settings, const QvString& path, QvString* output) {
    QvStringVector filters;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&settings, "qvdirfilter", &filters);
    if (filters.GetCount() < 1) {
        LogSettingsRules(
            "INTERESTING: ", " found zero qvdirfilter in qvinfo file, probably cleared by user: ",
            path);
        return;
    }
    {
        QvString line(kSettingsRules);
        line.Append(" found ");
        line.AppendInt(filters.GetCount());
        line.Append(" qvdirfilter in qvinfo fileName=");
        line.Append(&path);
        QvLog(&line);
    }
    QvString dir;
    QvString whichFiles;
    for (int32_t i = 0; i < filters.GetCount(); i++) {
        const QvString* snippet = filters.GetAt(i);
        if (snippet == nullptr) {
            continue;
        }
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(snippet->GetCStr(), "dir", &dir) ||
            dir.IsEmpty()) {
            LogSettingsRules("ERROR: ",
                             " skipping exclusion because no \"dir\" attribute on \"qvdirfilter\" "
                             "in qvinfo file: ",
                             path, snippet);
            continue;
        }
        // One character is too short because the code below appends a backslash and drops the
        // first character: "c" would become "c\" and then the key "\", which names no folder. A
        // lone "/" is passed over without a log line, any other single character with one.
        if (dir.GetLength() == 1) {
            if (!dir.Equals("/")) {
                LogSettingsRules("ERROR: ",
                                 " skipping exclusion \"dir\" attribute is TOO SHORT on "
                                 "\"qvdirfilter\" in qvinfo file: ",
                                 path, snippet);
            }
            continue;
        }
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(snippet->GetCStr(), "whichfiles",
                                                    &whichFiles) ||
            whichFiles.IsEmpty()) {
            LogSettingsRules("ERROR: ",
                             " skipping exclusion because no \"whichfiles\" attribute on "
                             "\"qvdirfilter\" in qvinfo file: ",
                             path, snippet);
            continue;
        }
        if (!whichFiles.EqualsNoCase("none")) {
            continue;  // such filters choose files by type, not by these rules
        }
        // The closing backslash ties the key to the folder itself. "C:\temp" becomes "C:\temp\"
        // and then the key ":\temp\", which is no prefix of ":\temp2\a.txt"; without the backslash
        // that neighbouring folder would be excluded as well.
        if (!dir.EndsWith("\\")) {
            dir.AppendChar('\\');
        }
        // The drive letter is dropped: the folder is excluded on every volume.
        AppendSettingsRule(output, dir.GetCStr() + 1, "*");
    }
}

// Reads the "qvmergeblock" values recorded in the merge log into merged.
// False when the log exists but cannot be read. endsWithLineFeed tells
// whether the log's last byte is a line feed (false when there is no log).
bool ReadMergeLog(const QvString& logPath, QvStringVector* merged, bool* exists,
                  bool* endsWithLineFeed) {
    *endsWithLineFeed = false;
    QvStringVector lines;
    // A log that could not be read is no missing log: every block it
    // records would be merged again.
    QvString content;
    const QvReadOutcome read = QvReadWholeFile(logPath.GetCStr(), &content);
    *exists = read != QvReadOutcome::kMissing;
    if (*exists) {
        if (read != QvReadOutcome::kRead) {
            LogWithPath(
                "ERROR MakeSureAllEditableExcludeRuleBlocksAreMerged, file exists, but could not "
                "read mergeLog fileName=",
                logPath, ", bailing out with false - nothing modified");
            return false;
        }
        *endsWithLineFeed =
            content.GetLength() > 0 && content.GetCharAt(content.GetLength() - 1) == '\n';
        // Trimming strips the final line feed, so the look at the last byte has to come before
        // this line. Taken afterwards it would report a missing line feed for every log.
        content.Trim();
        QvString::SplitIntoStringVector(&content, '\n', &lines);
    } else {
        LogWithPath("MakeSureAllEditableExcludeRuleBlocksAreMerged - fileName=", logPath,
                    " does not exist yet, which is fine.");
    }
    // A missing log is a success with nothing added to merged, so the caller treats every block as
    // still to be merged. Only a log that exists and cannot be read gives false.
    if (lines.GetCount() < 1) {
        LogWithPath("MakeSureAllEditableExcludeRuleBlocksAreMerged - fileName=", logPath,
                    " did not have any lines in it");
        return true;
    }
    QvString block;
    for (int32_t i = 0; i < lines.GetCount(); i++) {
        QvString line("MakeSureAllEditableExcludeRuleBlocksAreMerged - mergelog line ");
        line.AppendInt(i);
        line.Append(" of totLines=");
        line.AppendInt(lines.GetCount());
        line.Append(" has contents=");
        line.Append(lines.GetAt(i));
        const char* text = lines.GetAt(i) != nullptr ? lines.GetAt(i)->GetCStr() : "";
        // The lines are not XML elements, but the attribute is written in the same name="value"
        // form, so the snippet reader can pick it out. A line without a usable value is logged and
        // skipped, and the rest of the log still counts.
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text, "qvmergeblock", &block)) {
            line.Append(" - error did not find qvmergeblock on line");
        } else if (block.IsEmpty()) {
            line.Append(" - error found qvmergeblock on line but length too short");
        } else {
            line.Append(" - found and parsed out qvmergeblock_str=");
            line.Append(&block);
            merged->AddCopy(block.GetCStr());
        }
        QvLog(&line);
    }
    return true;
}

// Joins text, index and element. With indexWord false the element follows the number directly,
// without " skippedRule=" in between.
void LogMergeSkip(const char* text, int32_t i, const QvString* snippet, bool indexWord = true) {
    QvString line(text);
    line.AppendInt(i);
    if (indexWord) {
        line.Append(" skippedRule=");
    }
    line.Append(snippet);
    QvLog(&line);
}

}  // namespace

// This function and MakeSureAllEditableExcludeRuleBlocksAreMerged call each other. The chain ends
// because the inner call finds the editable file already there, gets false from
// WriteRuleFileIfMissing and returns before it would start another merge.
void MakeSureExcludeRulesFilesExistIn_qvdata_Folder() {
    QvString mandatory;
    QvString editable;
    QvInfoManager::GetBuiltInMandatoryExcludeRulesXml(&mandatory);
    QvInfoManager::GetBuiltInEditableExcludeRulesXml(&editable);
    // The result is not needed: whether the mandatory file was just written has no bearing on the
    // merge, which concerns the editable file alone.
    WriteRuleFileIfMissing(kMandatoryFileName, mandatory);
    if (!WriteRuleFileIfMissing(kEditableFileName, editable)) {
        return;
    }
    QvLog(
        "MakeSureExcludeRulesFilesExistIn_qvdata_Folder - created editable rules so must reapply "
        "the entire list of merged editable rules.");
    // The log must go before the merge starts. It describes the previous editable file, so its
    // entries would make the merge skip blocks that the newly written file does not contain.
    RemoveMergeLog();
    MakeSureAllEditableExcludeRuleBlocksAreMerged();
}

// Adds the built-in mergeable rules whose block is not yet in the merge log to the user's editable
// file. True means that the updated file was moved into place; false covers a failure as well as
// the ordinary case of nothing to add, so it must not be read as an error.
bool MakeSureAllEditableExcludeRuleBlocksAreMerged() {
    QvLog("Entering MakeSureAllEditableExcludeRuleBlocksAreMerged");
    // Comes first so that a missing editable file is created before it is read. If that happens, a
    // complete merge runs inside this call, and the code below then reads the file and the log as
    // that merge left them.
    MakeSureExcludeRulesFilesExistIn_qvdata_Folder();

    QvString mergeable;
    GetBuiltInMergeableExcludeRulesXml(&mergeable);

    QvString path = DataFolderPath(kEditableFileName);
    if (!QvFile::FileExists(&path)) {
        LogWithPath(
            "ERROR MakeSureAllEditableExcludeRuleBlocksAreMerged, editable rules file does not "
            "exist fileName=",
            path, ", bailing out with false - nothing modified");
        return false;
    }
    QvString content;
    if (!ReadWholeFile(path, &content)) {
        LogWithPath(
            "ERROR MakeSureAllEditableExcludeRuleBlocksAreMerged, file exists, but could not read "
            "editable rules fileName=",
            path, ", bailing out with false - nothing modified");
        return false;
    }
    // A line feed after the end tag would make the EndsWith test below fail, so surrounding white
    // space is removed first. The trimmed text is also what is written back if rules are added.
    content.Trim();
    // The end tag alone is 15 characters long, so anything shorter cannot even hold that.
    if (content.GetLength() < 15) {
        LogWithPath(
            "ERROR MakeSureAllEditableExcludeRuleBlocksAreMerged, file exists, read in, but length "
            "too short for editable rules fileName=",
            path, ", bailing out with false - nothing modified");
        return false;
    }
    if (!content.EndsWith(kEndTag)) {
        LogWithPath(
            "ERROR MakeSureAllEditableExcludeRuleBlocksAreMerged, file exists, some content "
            "exists, "
            "but no end tag </qvexclusions> inside editable rules fileName=",
            path, ", bailing out with false - nothing modified");
        return false;
    }

    QvString logPath = DataFolderPath(kMergeLogName);
    QvStringVector merged;
    bool logExists = false;
    bool logEndsWithLineFeed = false;
    if (!ReadMergeLog(logPath, &merged, &logExists, &logEndsWithLineFeed)) {
        return false;
    }

    QvStringVector elements;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&mergeable, kRuleTag, &elements)) {
        QvString line(
            "ERROR MakeSureAllEditableExcludeRuleBlocksAreMerged, no excludefname_rule tags found, "
            "bailing with no modifications, should never occur, in mergable XML=");
        line.Append(&mergeable);
        QvLog(&line);
        return false;
    }
    if (elements.GetCount() < 1) {
        QvString line(
            "ERROR MakeSureAllEditableExcludeRuleBlocksAreMerged, found some merge block tags but "
            "vec not even one long, bailing with no modifications, should never occur, in mergable "
            "XML=");
        line.Append(&mergeable);
        QvLog(&line);
        return false;
    }

    // Blocks logged during this run are kept apart from merged because several rules can share one
    // block. The first rule of a block writes the log line and the second finds it here, yet both
    // are inserted; if the block were added to merged instead, its second rule would be skipped as
    // already merged.
    QvStringVector recordedThisRun;
    bool changed = false;
    QvString block;
    QvString plat;
    for (int32_t i = 0; i < elements.GetCount(); i++) {
        const QvString* snippet = elements.GetAt(i);
        const char* text = snippet != nullptr ? snippet->GetCStr() : "";
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text, "qvmergeblock", &block)) {
            LogMergeSkip(
                "ERROR MakeSureAllEditableExcludeRuleBlocksAreMerged, impossible code path_A, "
                "merge "
                "qvmergeblock tag missing, skipping this mergableItem index=",
                i, snippet);
            continue;
        }
        if (block.IsEmpty()) {
            LogMergeSkip(
                "ERROR MakeSureAllEditableExcludeRuleBlocksAreMerged, impossible code path_B, "
                "merge "
                "qvmergeblock tag there but less than 1 char, skipping this mergableItem index=",
                i, snippet);
            continue;
        }
        if (merged.Contains(&block)) {
            QvString line(
                "MakeSureAllEditableExcludeRuleBlocksAreMerged, skipping rule because "
                "qvmergeblock=");
            line.Append(&block);
            line.Append(" was already merged at some point in the past, index=");
            LogMergeSkip(line.GetCStr(), i, snippet);
            continue;
        }
        // Recording comes before the platform test, so a block is logged even if its rules are all
        // for other platforms. Later runs then pass over it at the check against the merge log.
        if (!recordedThisRun.Contains(&block)) {
            recordedThisRun.AddCopy(block.GetCStr());
            QvString logLine;
            // Without this line feed the new entry would be joined to an unfinished last line, and
            // two qvmergeblock attributes would share a line that ReadMergeLog takes a single
            // value from.
            if (logExists && !logEndsWithLineFeed) {
                logLine.AppendChar('\n');
            }
            QvString now;
            GetGmtDateTimeStr(&now);
            logLine.Append("merged_");
            logLine.Append(&now);
            logLine.Append(" qvmergeblock=\"");
            logLine.Append(&block);
            logLine.Append("\"\n");
            if (!QvFile::AppendQvStringToFile(logPath.GetCStr(), &logLine)) {
                LogWithPath(
                    "ERROR MakeSureAllEditableExcludeRuleBlocksAreMerged, VERY_BAD failed to "
                    "append log line to merge_log which will result in duplicate editable rules "
                    "merges, logFileName=",
                    logPath);
            }
        }
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text, "plat", &plat)) {
            LogMergeSkip(
                "ERROR MakeSureAllEditableExcludeRuleBlocksAreMerged, very bad path_C, mergable "
                "rule did not specify platform, skipping this mergableItem index=",
                i, snippet, false);
            continue;
        }
        if (!plat.Equals("win")) {
            QvString line(
                "MakeSureAllEditableExcludeRuleBlocksAreMerged, skipping over mergable rule "
                "because plat=");
            line.Append(&plat);
            line.Append(
                " is not our platform=win (this is fine and expected for some rules), skipping "
                "this mergableItem index=");
            LogMergeSkip(line.GetCStr(), i, snippet, false);
            continue;
        }
        // Searched again for each rule because every insertion pushes the tag back: with the tag
        // at 500, a 119-character element and its line feed move it to 620. Inserting at the tag
        // keeps the rules in the order of the built-in text. The bound also covers a negative
        // result, which means that the tag was not found.
        int32_t endTag = content.Find(0, kEndTag);
        if (endTag <= 9) {
            LogMergeSkip(
                "ERROR MakeSureAllEditableExcludeRuleBlocksAreMerged, impossible path_D, could not "
                "find end tag </qvexclusions>, skipping this mergableItem index=",
                i, snippet, false);
            continue;
        }
        QvString insertion(snippet);
        insertion.AppendChar('\n');
        content.Insert(endTag, &insertion);
        changed = true;
    }

    if (!changed) {
        LogWithPath(
            "MakeSureAllEditableExcludeRuleBlocksAreMerged, no rules were merged into RAM, so not "
            "writing file out to disk, fName=",
            path);
        QvLog(
            "Leaving MakeSureAllEditableExcludeRuleBlocksAreMerged, returning false - no files "
            "were modified.");
        return false;
    }
    LogWithPath(
        "MakeSureAllEditableExcludeRuleBlocksAreMerged, at least one file was merged into RAM, so "
        "now attempting to update disk fileName=",
        path);
    // Until the move below succeeds the user's file is not touched; the merged text exists only in
    // memory and under the temporary name.
    QvString tmpPath(&path);
    tmpPath.Append(".tmp");
    if (!QvFile::WriteQvStringToFile(tmpPath.GetCStr(), &content)) {
        LogWithPath(
            "ERROR - MakeSureAllEditableExcludeRuleBlocksAreMerged, failed to write tmp "
            "fileNameTmp=",
            tmpPath);
        QvLog(
            "Leaving MakeSureAllEditableExcludeRuleBlocksAreMerged, returning false - no files "
            "were modified.");
        return false;
    }
    // Thirteen tries with 200 ms between them, about 2.4 seconds in all. The last failure is
    // logged as an error and is not followed by a pause.
    constexpr int kMoveAttempts = 13;
    for (int attempt = 0; attempt < kMoveAttempts; attempt++) {
        if (QvFile::AtomicMove(&tmpPath, &path)) {
            LogWithPath(
                "MakeSureAllEditableExcludeRuleBlocksAreMerged, successfully swapped in "
                "newly_updated fileName=",
                path);
            QvLog(
                "Leaving MakeSureAllEditableExcludeRuleBlocksAreMerged, returning true - "
                "succesfully merged some rules and updated file.");
            return true;
        }
        QvString line;
        if (attempt < kMoveAttempts - 1) {
            line.Set("WARNING - MakeSureAllEditableExcludeRuleBlocksAreMerged, attempt=");
            line.AppendInt(attempt);
            line.Append(" failed one attempt but will retry to swap in newly updated fileName=");
            line.Append(&path);
            QvLog(&line);
            Sleep(200);
        } else {
            line.Set("ERROR - MakeSureAllEditableExcludeRuleBlocksAreMerged, attempt=");
            line.AppendInt(attempt);
            line.Append(" failed after many attempts to swap in newly updated fileName=");
            line.Append(&path);
            QvLog(&line);
        }
    }
    QvBestEffort(QvFile::DeleteFile(&tmpPath), "clean-up of our temporary");
    return false;
}

// Looks at the mandatory file on disk and not at the built-in text, because an existing file is
// never overwritten and so still shows which rules the installation began with. Each doubtful case
// answers true: missing, unreadable, too short, too few rules or a missing attribute. False needs
// a file that passes all checks and whose "\ntuser.dat" rules, if there are any, are all for "xp".
bool QvInfoManager::WeNeedToLoadRegistryExclusionRulesBecauseMigration() {
    constexpr const char kPrefix[] =
        "ERROR: QvInfoManager::WeNeedToLoadRegistryExclusionRulesBecauseMigration - ";
    QvString path = DataFolderPath(kMandatoryFileName);
    // Shared by the branches that answer true out of doubt. Each appends its own reason, logs the
    // line and returns, so it is used at most once per call.
    QvString line(kPrefix);
    if (!QvFile::FileExists(&path)) {
        line.Append("mandatory file does not exist, default to YES parse rules, missingFileName=");
        line.Append(&path);
        QvLog(&line);
        return true;
    }
    QvString content;
    if (!ReadWholeFile(path, &content)) {
        line.Append(
            "file exists, but could not read, default to YES parse rules, unreadableFileName=");
        line.Append(&path);
        QvLog(&line);
        return true;
    }
    // Together with the element count below this sets the least that is accepted as a real rule
    // file: 1000 bytes and five rules. A cut-off or emptied file therefore leads to the registry
    // rules being loaded.
    if (content.GetLength() <= 999) {
        line.Append(
            "file exists, we could read it, but not long enough! default to YES parse rules, "
            "contentsTooShortFileName=");
        line.Append(&path);
        QvLog(&line);
        return true;
    }
    QvStringVector elements;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&content, kRuleTag, &elements)) {
        line.Append(
            "defaulting to TRUE because QvFile::GetAllXmlSnippetsWithTagNameInXml failed for "
            "fileName=");
        line.Append(&path);
        QvLog(&line);
        return true;
    }
    if (elements.GetCount() <= 4) {
        line.Append(
            "defaulting to TRUE because QvFile::GetAllXmlSnippetsWithTagNameInXml had too few "
            "rules for fileName=");
        line.Append(&path);
        QvLog(&line);
        return true;
    }
    QvString endsWith;
    QvString osVers;
    for (int32_t i = 0; i < elements.GetCount(); i++) {
        const QvString* snippet = elements.GetAt(i);
        const char* text = snippet != nullptr ? snippet->GetCStr() : "";
        // The attribute is required on every element that is reached, not just on the one being
        // looked for; the first element without it settles the answer as true.
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text, "endsWith", &endsWith)) {
            line.Append(
                "defaulting to TRUE because attributeVal of one of the XML lines had no endsWith "
                "tag, snippet=");
            line.Append(text);
            QvLog(&line);
            return true;
        }
        // The literal is a backslash followed by "ntuser.dat", the end of a path, and contains no
        // line feed.
        if (!endsWith.Equals("\\ntuser.dat")) {
            continue;
        }
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text, "osVers", &osVers)) {
            line.Append(
                "defaulting to TRUE because osVers of the most important XML line had no osVers "
                "tag, snippet=");
            line.Append(text);
            QvLog(&line);
            return true;
        }
        // Case does not matter here, so "XP" passes too. The first such rule with any other value,
        // "*" included, answers true straight away and without a log line; a rule for "xp" lets
        // the search go on.
        if (QvStricmp(osVers.GetCStr(), "xp") != 0) {
            return true;
        }
    }
    return false;
}

// Writes the settings' excluded file types and folders as a rule document of the same form as the
// rule files, so that the loader can hand it to the same parser. Settings that exclude nothing
// still give true, with a document that has no rule in it.
bool QvInfoManager::ParseQvInfo_MakeIntoExcludeFileNameRulesXml(QvString* output) {
    if (output == nullptr) {
        QvString line("ERROR: ");
        line.Append(kSettingsRules);
        line.Append(" NULL arg");
        QvLog(&line);
        return false;
    }
    // Set replaces what the string held before. The loader depends on this, since it passes in the
    // string that still contains the editable rules.
    output->Set("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvexclusions>\n");
    const QvString& path = QvInfoManager::GetQvInfoXmlPath();
    QvString settings;
    // On this path the output keeps the XML head and the opening tag but gets no rules and no end
    // tag, so the result has to be checked before the text is taken for a complete document.
    if (!ReadSettingsText(path, &settings)) {
        return false;
    }
    AppendFileTypeRules(settings, path, output);
    AppendFolderFilterRules(settings, path, output);
    output->Append(kEndTag);
    output->AppendChar('\n');
    return true;
}

// Parses the data sets one after another into the same index and stops with false at the first one
// that fails. Heads from earlier sets then remain in the index, counted by countOut, as nothing is
// freed here. The count is reset to 0 without releasing old records, so a used index has to go
// through FreeExcludeFilenameRules before it is passed in again.
bool QvInfoManager::LoadAllExcludeFilenameRulesProperly(QvExcludeFilenameRule* index,
                                                        int* countOut) {
    constexpr const char kPrefix[] = "ERROR: QvInfoManager::LoadAllExcludeFilenameRulesProperly - ";
    // Has to run before the migration check: on a new installation it writes the mandatory file,
    // which the check would otherwise find missing and answer with true.
    MakeSureExcludeRulesFilesExistIn_qvdata_Folder();
    bool loadRegistryRules = WeNeedToLoadRegistryExclusionRulesBecauseMigration();
    // Tested only after the rule files have been seen to, so a call with a null count still
    // creates missing files before it returns false.
    if (countOut == nullptr) {
        QvString line(kPrefix);
        line.Append("called with bad NULL arg num_qvExcludeFilenameRulesRet");
        QvLog(&line);
        return false;
    }
    *countOut = 0;

    // One string serves all the data sets, each step replacing its content, while countOut runs
    // on: if the mandatory rules leave 40 heads, the editable rules are parsed into an index that
    // starts with those 40.
    QvString text;
    GetBuiltInMandatoryExcludeRulesXml(&text);
    if (!ParseExcludeFileNameRules(&text, index, countOut, "mandatory_rules")) {
        QvString line(kPrefix);
        line.Append("QvInfoManager::ParseExcludeFileNameRules returned FALSE for mandatory_rules.");
        QvLog(&line);
        return false;
    }

    QvString editablePath = DataFolderPath(kEditableFileName);
    // A missing or unreadable editable file ends the load. Going on would report success for an
    // index that lacks the user's own exclusions.
    if (!QvFile::FileExists(&editablePath)) {
        QvString line(kPrefix);
        line.Append("file does not exist, do not go forward: ");
        line.Append(&editablePath);
        QvLog(&line);
        return false;
    }
    if (!ReadWholeFile(editablePath, &text)) {
        QvString line(kPrefix);
        line.Append("file exists, but could not read: ");
        line.Append(&editablePath);
        QvLog(&line);
        return false;
    }
    if (!ParseExcludeFileNameRules(&text, index, countOut, "editable_rules")) {
        QvString line(kPrefix);
        line.Append("QvInfoManager::ParseExcludeFileNameRules returned FALSE for editable_rules.");
        QvLog(&line);
        return false;
    }

    bool settingsRead = ParseQvInfo_MakeIntoExcludeFileNameRulesXml(&text);
    if (!settingsRead) {
        QvLog("QvInfoManager::LoadAllExcludeFilenameRulesProperly - parseQvInfoResult was false");
    }
    // The searched text, with its space after the tag name, is exactly how AppendSettingsRule
    // begins each rule, so the two must be changed together. When the settings could not be read,
    // this condition is false and the text goes to the parser, whose answer decides whether the
    // load continues.
    if (settingsRead && text.Find(0, "<excludefname_rule ") < 0) {
        // Settings without excluded file types or excluded folders are a
        // valid choice: they add no rule, and the load goes on.
        QvLog(
            "QvInfoManager::LoadAllExcludeFilenameRulesProperly - qvinfo.xml rules are empty, "
            "zero rules from the settings.");
    } else if (!ParseExcludeFileNameRules(&text, index, countOut, "qvinfo.xml")) {
        QvString line(kPrefix);
        line.Append(
            "QvInfoManager::ParseExcludeFileNameRules returned FALSE for qvinfo.xml rules.");
        QvLog(&line);
        return false;
    }

    // Uses the answer obtained at the start of the call. These rules come last, so they are added
    // to an index that already holds the mandatory, editable and settings rules.
    if (loadRegistryRules) {
        GetBuiltInRegistryExcludeRulesXml(&text);
        if (!ParseExcludeFileNameRules(&text, index, countOut, "registry_rules")) {
            QvString line(kPrefix);
            line.Append(
                "QvInfoManager::ParseExcludeFileNameRules returned FALSE for registry_rules "
                "rules.");
            QvLog(&line);
            return false;
        }
    }
    return true;
}
