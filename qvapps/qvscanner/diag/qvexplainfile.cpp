#include "diag/qvexplainfile.h"

#include <memory>

#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "qvversion.h"
#include "scan/qvscannerfiles.h"
#include "settings/qvexcluderule.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvdatacenterurl.h"
#include "state/qvpauserequests.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr char kDashLine[] = "-------------------------------------------------------------\n";
constexpr char kHelpPage[] = "remote-backup-everything.html";
// The search limit has to stay above the shown limit. SearchOneList gives up at index 1001, the
// 1002nd match, so a limit of 1000 here would make the "too common" verdict unreachable.
constexpr int kListMatchLimit = 1005;
constexpr int kMostListMatchesShown = 1000;
// The search may return a few more lines than are printed, 105 against 102 here and 15 against 12
// below, so a count at or past the shown limit can be told from a short result.
constexpr int kFileIdMatchLimit = 105;
constexpr int kFileIdLinesShown = 102;
constexpr int kFileIdSecondLimit = 15;
constexpr int kFileIdSecondShown = 12;
constexpr int kSmallSearchLimit = 15;
constexpr int kLogSearchLimit = 25;
constexpr int kUnzipTimeLimitSeconds = 240;
constexpr int64_t kMegabyte = 1048576;
// 100 MB (100 * 1048576). From this size on, several lines in the file-id file are reported as
// expected rather than as a warning.
constexpr int64_t kLargeFileBytes = 104857600;
// The file id is the first 16 characters of a line in the file-id file.
constexpr int kFileIdDigits = 16;

// The report file and the writes to it.
class Report {
public:
    // Keeps the pointer and makes no copy, so the path string must outlive the Report.
    explicit Report(const QvString* path) : path_(path) {}
    // Appends the text; true when it was written.
    bool Write(const QvString& text) const {
        // Each write hands the path over again and appends, so the Report holds no open file.
        // Apart from the header in QvExplainFile, callers ignore the result: a later failed write
        // loses that text but does not stop the run.
        return QvFile::AppendQvStringToFile(path_->GetCStr(), &text);
    }
    bool Write(const char* text) const { return Write(QvString(text)); }
    // Sets the caller's word and writes the same word into the report, so that the two cannot
    // differ. Each path through QvExplainFile calls it once, as its last write, except when the
    // header itself could not be written.
    void WriteDiagnosis(QvString* diagnosis, const char* word) const {
        diagnosis->Set(word);
        QvString block("\n\nPRIMARY_DIAGNOSIS: ");
        block.Append(word);
        block.AppendChar('\n');
        Write(block);
    }

private:
    const QvString* path_;
};

// The exclusion rules, loaded for the report and freed with it.
struct LoadedRules {
    // The trailing parentheses value-initialise the array, so the rule heads do not start with
    // indeterminate contents before the load fills them.
    LoadedRules() : index(new QvExcludeFilenameRule[kQvMaxExcludeRuleHeads]()) {}
    // The destructor body runs before the members are destroyed, so the array still exists while
    // the rules hanging from its heads are freed. This also happens after a failed load, with
    // whatever count that load left.
    ~LoadedRules() { FreeExcludeFilenameRules(index.get(), count); }
    std::unique_ptr<QvExcludeFilenameRule[]> index;
    // Set by the load in QvExplainFile, then passed on to the wanted test and to the freeing; it
    // must match what index holds.
    int count = 0;
};

// The page name is appended directly, which works because the address is fetched with its trailing
// slash.
void AppendHelpLine(QvString* text) {
    QvString address;
    GetDataCenterUrlWithTrailingSlash(&address, kQvUrlKindAccountWebSite);
    text->Append("Try reading: ");
    text->Append(&address);
    text->Append(kHelpPage);
    text->AppendChar('\n');
}

const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

// The facts and read rights of a path, line by line.
QvString FileFactsText(const char* path, const QvFileInfo& info) {
    // The path and the info must describe the same file: sizes and flags come from info, while the
    // read rights are tested afresh on the path.
    QvString text;
    text.AppendFormat("  fileSizeInBytes: %lld\n", static_cast<long long>(info.fileSizeInBytes));
    text.AppendFormat("  rsrcForkInBytes: %lld\n",
                      static_cast<long long>(info.rsrcForkSizeInBytes));
    text.AppendFormat("  isDirectory: %s\n", TrueFalse(info.isDirectory));
    text.AppendFormat("  isSymLinkOrReparsePoint: %s\n", TrueFalse(info.isSymLinkOrReparsePoint));
    text.AppendFormat("  isBundlePackageDir: %s\n", TrueFalse(info.isBundlePackageDir));
    text.AppendFormat("  isAliasFile: %s\n", TrueFalse(info.isAliasFile));
    QvString when;
    GmtMillisToDateTimeStr(&when, info.tModifiedTimeMillis);
    text.AppendFormat("  lastModifiedTime (GMT): %s\n", when.GetCStr());
    // Rights are tested twice, for the current login and for the service account, because a file
    // the user can open may still be closed to the service, which would explain a missing backup.
    QvString account;
    GetServiceAccountName(&account);
    QvString detail;
    bool mine = QvFile::CurrentLoginCanReadFile(path, &detail);
    text.AppendFormat("  my_current_login_has_rights_to_read_file: %s, detail=%s\n",
                      TrueFalse(mine), detail.GetCStr());
    // Reuses detail; the text of the first test has already been copied into the report text by
    // then.
    bool theirs = QvFile::AccountCanReadFile(account.GetCStr(), path, &detail);
    text.AppendFormat("  qvwarden_login_has_rights_to_read_file: %s, detail=%s\n",
                      TrueFalse(theirs), detail.GetCStr());
    return text;
}

// Writes "  - line N - " + prefix + line for matches from first up to limit.
void WriteMatchLines(const Report& report, const QvStringVector& numbers,
                     const QvStringVector& lines, int limit, bool markComments) {
    // numbers and lines run in parallel: entry i of one belongs to entry i of the other. A limit
    // above the count does no harm, as the loop ends at whichever comes first.
    for (int32_t i = 0; i < lines.GetCount() && i < limit; ++i) {
        QvString text("  - line ");
        text.Append(numbers.GetAt(i));
        text.Append(" - ");
        // Used for the done files, where a line starting with "#" still matches the search but is
        // commented out, so the reader must be able to tell it from a live entry.
        if (markComments && lines.GetAt(i)->StartsWith("#")) {
            text.Append("WARNING_COMMENTED_OUT - ");
        }
        text.Append(lines.GetAt(i));
        text.AppendChar('\n');
        report.Write(text);
    }
}

void AddOnce(QvStringVector* set, const QvString& path) {
    // A path may be listed on several lines or in several lists. Counting it once keeps the
    // "exactly one file" case from turning into an ambiguous query.
    if (!set->Contains(&path)) {
        set->AddCopy(path.GetCStr());
    }
}

// The size class of a listed file: listed size L and size on disk D in MB.
void AppendSizeClass(QvString* text, int64_t listedMb, int64_t diskMb) {
    // Rounds up to units of 1000 MB: 4100 MB gives 5099 / 1000 = 5, and 4000 MB gives 4999 / 1000
    // = 4.
    int64_t listedGb = (listedMb + 999) / 1000;
    int64_t diskGb = (diskMb + 999) / 1000;
    const char* difference = " Gbytes in perVolFileList, onDisk=";
    // The class depends on the listed size alone. The three classes below 1000 MB return early, so
    // a difference from the size on disk is mentioned just for larger files.
    if (listedMb < 10) {
        text->Append("LessThan10Mb - ");
        return;
    }
    if (listedMb < 30) {
        text->Append("LessThan30Mb - ");
        return;
    }
    if (listedMb < 1000) {
        text->Append("LessThan1Gb - ");
        return;
    }
    if (listedMb < 4000) {
        text->Append("LessThan4_Gb - ");
    } else if (listedMb < 9000) {
        text->Append("LessThan9_Gb - ");
    } else {
        text->Append("LargerThan9Gb - ");
        difference = " Gbytes in in perVolFileList, onDisk=";
    }
    // Compares the rounded values, so small differences stay silent: listed 4100 MB and 4900 MB on
    // disk are both 5, while 5100 MB on disk gives 6 and adds "5 Gbytes in perVolFileList,
    // onDisk=6 Gbytes".
    if (listedGb != diskGb) {
        text->AppendFormat("%lld%s%lld Gbytes - ", static_cast<long long>(listedGb), difference,
                           static_cast<long long>(diskGb));
    }
}

// One instance is filled across all the lists searched, since the final verdict depends on the
// totals and not on what a single list holds.
struct ListSearch {
    QvStringVector wanted;
    QvStringVector unwanted;
};

// kGoOn lets the caller take the next list. The other two end the whole report, each with its own
// diagnosis, and kTooCommon also makes QvExplainFile return false.
enum class SearchEnd { kGoOn, kCannotGrep, kTooCommon };

// The search of one file list: its matching lines and the verdict on each file.
SearchEnd SearchOneList(const Report& report, const QvString& list, const QvString& name,
                        int64_t sizeLimit, LoadedRules* rules, ListSearch* found) {
    QvString heading(&list);
    heading.AppendFormat(
        " (%lld lines)\n",
        static_cast<long long>(QvFastFileReader::CountLinesInFile(list.GetCStr())));
    report.Write(heading);
    QvStringVector numbers;
    QvStringVector lines;
    QvString error;
    // The name is looked for in whole lines, so part of a path is enough to match, and so are
    // comment lines and other entries that the loop below has to sort out.
    if (!QvFastFileReader::QvGrepFile(list.GetCStr(), name.GetCStr(), false, kListMatchLimit,
                                      &numbers, &lines, &error)) {
        QvString text("ERROR: could not QvGrepFile per_vol_filelist.dat, errStr=");
        text.Append(&error);
        text.AppendChar('\n');
        report.Write(text);
        return SearchEnd::kCannotGrep;
    }
    for (int32_t k = 0; k < lines.GetCount(); ++k) {
        // Indexes 0 to 1000 pass, so up to 1001 lines are written before the search is given up.
        // Paths already added to found are then not used, because the caller stops.
        if (k > kMostListMatchesShown) {
            report.Write("ERROR: filename is too common in the perVolumeFileLists\n");
            return SearchEnd::kTooCommon;
        }
        const QvString& line = *lines.GetAt(k);
        QvString text("  - line ");
        text.Append(numbers.GetAt(k));
        text.Append(" - ");
        QvString sizeText;
        QvString path;
        // A list line has its size text from column 19 up to the next tab and its path after that
        // tab. With the tab at 27, the size is the 8 characters from 19 and the path starts at 28.
        // The length check keeps column 19 within the line.
        if (line.GetLength() > 20) {
            int32_t tab = line.FindChar(19, '\t');
            sizeText = line.Substring(19, tab < 0 ? line.GetLength() : tab - 19);
            if (tab >= 0) {
                // The second argument is a count. Passing the full line length asks for more than
                // is left and relies on Substring stopping at the end of the line.
                path = line.Substring(tab + 1, line.GetLength());
            }
        }
        // The order matters: each test assumes that the earlier ones have failed. A short comment
        // line is reported as a comment, a line without a tab has an empty path and falls under
        // "not_useful", and the disk is asked about the path last.
        if (line.StartsWith("#")) {
            text.Append("comment_line - ");
        } else if (line.GetLength() <= 20) {
            text.Append("line_too_short - ");
        } else if (path.GetLength() <= 1) {
            text.Append("not_useful - ");
        } else if (!line.StartsWith("f")) {
            text.Append("not_a_file_line - ");
        } else if (!QvFile::FileExists(&path)) {
            text.Append("file_does_not_exist - ");
        } else {
            int64_t listedSize = sizeText.ToInt64(0);
            text.Append("file_found - ");
            // Whole division drops the remainder, so a file of 9.9 MB counts as 9 and falls in the
            // class below 10 MB.
            AppendSizeClass(&text, listedSize / kMegabyte,
                            QvFile::GetFileSizeInBytes(&path) / kMegabyte);
            // Judges by the size in the list, not the size on disk, together with the loaded rules
            // and the size limit from the settings.
            bool wanted = QvInfoManager::UserWantsThisFileBackedUpEx(
                &path, rules->index.get(), listedSize, sizeLimit, rules->count);
            text.Append(wanted ? "IntentIsToBackup - " : "NOT_intended_for_Backup - ");
            AddOnce(wanted ? &found->wanted : &found->unwanted, path);
            text.Append(&path);
            text.AppendChar('\n');
            report.Write(text);
            // A found file is written with its path alone; the lines that fell into one of the
            // other cases are echoed whole below, so that their defect can be seen.
            continue;
        }
        text.Append(&line);
        text.AppendChar('\n');
        report.Write(text);
    }
    // Marks a list that was searched to its end; the two early returns above leave it out.
    report.Write("-----end_pervol_info----------------------------------------\n");
    return SearchEnd::kGoOn;
}

void ExplainNoMatch(const Report& report, const QvString& name, QvString* diagnosis) {
    report.Write(kDashLine);
    report.Write(
        QvString("Found NO MATCHING FILES in the per vol filelists for: %s\n\n", name.GetCStr()));
    QvString text(
        "There are several possible explanations:\n"
        "  1. User mis-typed the filename, check closely.  Uppercase/Lowercase matters!\n");
    text.AppendFormat("     Filename: %s\n", name.GetCStr());
    text.Append(
        "  2. User must wait at least 3 hours after adding new files for Quorvane\n"
        "     to find them.  Quorvane only passes over drives once every 3 hours!\n"
        "  3. User has not selected this particular hard drive for backup.  Change\n"
        "     \"Settings...\" panel then wait 3 more hours.\n"
        "  4. This file is an Operating System file or Application not indexed for\n"
        "     backup.\n"
        "  5. This file is part of an Encrypted folder or disk that Quorvane can not\n"
        "     read.\n\n");
    AppendHelpLine(&text);
    report.Write(text);
    // A colon as second character marks a drive path such as "C:\data\a.txt". A bare file name or
    // a network path fails the test, and no disk lookup is tried for it.
    if (name.GetLength() > 1 && name.GetCharAt(1) == ':') {
        QvString facts("\nIs absolute path, so on-disk local FileInfo for: ");
        facts.Append(&name);
        facts.AppendChar('\n');
        QvFileInfo info;
        // Shows whether the file is on disk although no list names it, which separates a mistyped
        // name from a file the scan has not listed.
        if (QvFile::GetInfoAboutFileOrDir(&name, &info)) {
            facts += FileFactsText(name.GetCStr(), info);
        } else {
            facts.Append("File does not exist.\n");
        }
        report.Write(facts);
    } else {
        report.Write("\nNot an absolute path, so cannot get on-disk local FileInfo for file.\n");
    }
    report.WriteDiagnosis(diagnosis, "no_matching_file_found_in_completefilelist");
}

void ExplainOnlyUnwanted(const Report& report, const QvStringVector& unwanted,
                         QvString* diagnosis) {
    report.Write(
        "Found Zero matches in the per vol filelists that are intended for backup, see "
        "qvinfo.xml:\n");
    const QvString& settingsPath = QvInfoManager::GetQvInfoXmlPath();
    QvString settings;
    // The caller comes here with no wanted and at least one unwanted path, so n is 1 or more and
    // GetAt(0) below is valid.
    const int n = unwanted.GetCount();
    // Without the settings there is nothing to show as the reason, so the report ends here with a
    // diagnosis of its own instead of the usual lists.
    if (!QvFile::ReadFileIntoQvString(settingsPath.GetCStr(), &settings)) {
        report.Write(QvString("Could not read in qvinfo.xml from this location: %s\n",
                              settingsPath.GetCStr()));
        report.WriteDiagnosis(diagnosis, "file_purposely_not_scheduled_for_backup_qvinfo_missing");
        return;
    }
    report.Write(kDashLine);
    report.Write("-------------------qvinfo.xml start--------------------------\n");
    report.Write(settings);
    // Adds the missing line end so that the end marker starts on its own line.
    if (!settings.EndsWith("\n")) {
        report.Write("\n");
    }
    report.Write("-------------------qvinfo.xml end----------------------------\n");
    report.Write(kDashLine);
    if (n == 1) {
        report.Write(QvString(
            "Found this one matching file in the per vol filelists:\n  %s\nbut Quorvane will not "
            "try to back this file up.  This is on purpose.\n\n",
            unwanted.GetAt(0)->GetCStr()));
    } else {
        report.Write("Found several matching files in the per vol filelists:\n");
        for (int32_t i = 0; i < n; ++i) {
            report.Write(QvString("  %s\n", unwanted.GetAt(i)->GetCStr()));
        }
        report.Write("but Quorvane will not try to back any of these up.  This is on purpose.\n\n");
    }
    QvString text(
        "There are several possible explanations:\n"
        "  1. The file(s) might be in an excluded directory.\n"
        "  2. The file(s) might be of an excluded file type.\n"
        "  3. The file(s) might be part of the Operating System or Applications.\n"
        "  4. The file(s) might be too large.\n"
        "  5. Other...\n\n");
    AppendHelpLine(&text);
    report.Write(text);
    // The count becomes part of the word: three files give
    // "ambiguous_query_3_files_in_completefilelist_all_purposely_not_sched_for_backup". Code that
    // compares diagnoses has to allow for the changing number.
    if (n >= 2) {
        QvString word(
            "ambiguous_query_%d_files_in_completefilelist_all_purposely_not_sched_for_backup", n);
        report.WriteDiagnosis(diagnosis, word.GetCStr());
    } else {
        report.WriteDiagnosis(diagnosis, "file_purposely_not_scheduled_for_backup");
    }
}

// The file-id file. The file id when exactly one line
// names the file; matchesOfPath receives the count of the first search.
QvString ExplainFileIds(const Report& report, const QvString& path, int64_t fileSize,
                        int* matchesOfPath) {
    QvString ids;
    QvFile::GetQvDataDir(&ids);
    // Appended without a separator, so the data folder must come back ending in one. The log
    // folder and the engine's path further down are composed the same way.
    ids.Append("qvbackup\\qvfileids.dat");
    report.Write(QvString("%s (%lld lines, %lld bytes)\n", ids.GetCStr(),
                          static_cast<long long>(QvFastFileReader::CountLinesInFile(ids.GetCStr())),
                          static_cast<long long>(QvFile::GetFileSizeInBytes(&ids))));
    QvStringVector numbers;
    QvStringVector lines;
    *matchesOfPath = 0;
    if (!QvFastFileReader::QvGrepFile(ids.GetCStr(), path.GetCStr(), false, kFileIdMatchLimit,
                                      &numbers, &lines, nullptr)) {
        report.Write("  ERROR: QvGrepFile of qvfileids.dat failed.\n");
        return QvString();
    }
    // The count is bounded by the search limit, so 105 can stand for more.
    const int n = lines.GetCount();
    *matchesOfPath = n;
    if (n == 0) {
        report.Write("  No references to our file found in qvfileids.dat\n");
    } else if (n == 1) {
        // The path search can end in four ways: none, one, several for a large file, several for a
        // small one. A size of 0, passed when the file's facts could not be read, falls under the
        // small-file warning.
        report.Write(
            "  GOOD_QVFILEID - Found 1 matching reference to our file in qvfileids.dat:\n");
    } else if (fileSize >= kLargeFileBytes) {
        report.Write(QvString(
            "  LARGE_FILE: found these %d references to our large file in qvfileids.dat:\n", n));
    } else {
        report.Write(QvString(
            "  WARNING: Small file but found these %d references to our file in qvfileids.dat:\n",
            n));
    }
    WriteMatchLines(report, numbers, lines, kFileIdLinesShown, false);
    if (n >= kFileIdLinesShown) {
        report.Write("  ... more matches not shown ...\n");
    }
    // With several lines no single id can be chosen. The empty result tells ExplainDoneFiles to
    // skip its search by id, and the match count tells it which reason to print.
    if (n != 1) {
        return QvString();
    }
    // The id is copied out first, because the second search reuses numbers and lines.
    QvString fileId = lines.GetAt(0)->Substring(0, kFileIdDigits);
    // Searches the same file for the id itself, to show whether other lines carry it too. Exactly
    // one hit is the plain case and gets no remark, just the line.
    if (!QvFastFileReader::QvGrepFile(ids.GetCStr(), fileId.GetCStr(), false, kFileIdSecondLimit,
                                      &numbers, &lines, nullptr)) {
        report.Write("  ERROR: 2nd QvGrepFile of qvfileids.dat failed.\n");
        // The id came from the first search and is still usable, so the done files can be searched
        // for it although this check failed.
        return fileId;
    }
    if (lines.GetCount() == 0) {
        report.Write(
            QvString("  ERROR: No ref to our fileId of %s found in 2nd QvGrep of qvfileids.dat\n",
                     fileId.GetCStr()));
    } else if (lines.GetCount() > 1) {
        report.Write(
            QvString("  INTERESTING: Found these %d refs to our fileID of %s in 2nd grep "
                     "of qvfileids.dat:\n",
                     lines.GetCount(), fileId.GetCStr()));
    }
    WriteMatchLines(report, numbers, lines, kFileIdSecondShown, false);
    if (lines.GetCount() >= kFileIdSecondShown) {
        report.Write("  ... more matches not shown ...\n");
    }
    return fileId;
}

void ExplainTodoFiles(const Report& report, const QvString& path) {
    report.Write(kDashLine);
    QvStringVector todos;
    QvUiUtil_GetListOfPerVolumeTodoFilesOnSystem(&todos);
    if (todos.GetCount() == 0) {
        report.Write("No PerVOLUME qv_todo_ file found on system.\n");
    }
    for (int32_t i = 0; i < todos.GetCount(); ++i) {
        const QvString* todo = todos.GetAt(i);
        report.Write(QvString("Examining PerVOLUME qv_todo_ file found on system:\n  %s\n",
                              todo->GetCStr()));
        QvStringVector numbers;
        QvStringVector lines;
        if (!QvFastFileReader::QvGrepFile(todo->GetCStr(), path.GetCStr(), false, kSmallSearchLimit,
                                          &numbers, &lines, nullptr)) {
            report.Write("  ERROR: QvGrepFile of qv_todo_ failed\n");
        } else if (lines.GetCount() > 0) {
            report.Write("  Found these references to our file found in qv_todo_:\n");
            WriteMatchLines(report, numbers, lines, kSmallSearchLimit, false);
        } else {
            report.Write("  No references to our file found in qv_todo_\n");
        }
    }
    report.Write(kDashLine);
}

// The done files; the number of lines that name the file's path.
int ExplainDoneFiles(const Report& report, const QvString& path, const QvString& fileId,
                     int fileIdMatches) {
    QvStringVector dones;
    // A failed listing and an empty one both return 0, which leads to the diagnosis
    // "not_found_in_qv_done".
    if (!GetListOfQvDoneFilesOnSystem(&dones)) {
        report.Write("The qv_done_ files could not be listed.\n");
        return 0;
    }
    if (dones.GetCount() == 0) {
        report.Write("No qv_done_ files found on system.\n");
        return 0;
    }
    report.Write(dones.GetCount() == 1 ? QvString("One qv_done_ file found on system:\n")
                                       : QvString("Several (%d) qv_done_ files found on system:\n",
                                                  dones.GetCount()));
    // Sums the path matches over the done files, with at most the search limit from each. It is
    // used as found or not found, so the cut-off does not affect the diagnosis.
    int byPath = 0;
    for (int32_t i = 0; i < dones.GetCount(); ++i) {
        const QvString* done = dones.GetAt(i);
        QvStringVector numbers;
        QvStringVector lines;
        if (!QvFastFileReader::QvGrepFile(done->GetCStr(), path.GetCStr(), false, kSmallSearchLimit,
                                          &numbers, &lines, nullptr)) {
            report.Write(QvString("  ERROR: QvGrepFile failed on: %s:\n", done->GetCStr()));
            continue;
        }
        if (lines.GetCount() == 0) {
            continue;
        }
        byPath += lines.GetCount();
        report.Write(QvString("  %s:\n", done->GetCStr()));
        WriteMatchLines(report, numbers, lines, kSmallSearchLimit, true);
        if (lines.GetCount() >= kSmallSearchLimit) {
            report.Write("  - more not shown....\n");
        }
    }
    if (byPath == 0) {
        report.Write("  - no references to the filename were found in qv_done_ files\n");
    }
    // An empty id has two causes, told apart by the count from the first file-id search: more than
    // one line named the path, or no usable line was found.
    if (fileId.IsEmpty()) {
        report.Write(fileIdMatches > 1
                         ? "  - too many fileid in fileids.dat so cannot look through qv_done_ for "
                           "them\n"
                         : "  - no fileid in fileids.dat so cannot look through qv_done_ for it\n");
        return byPath;
    }
    // The tabs on both sides make the id match as a complete column. Without them the same
    // characters inside a longer field or a path would match as well.
    QvString tabbed("\t");
    tabbed.Append(&fileId);
    tabbed.AppendChar('\t');
    bool anyById = false;
    for (int32_t i = 0; i < dones.GetCount(); ++i) {
        const QvString* done = dones.GetAt(i);
        QvStringVector numbers;
        QvStringVector lines;
        if (!QvFastFileReader::QvGrepFile(done->GetCStr(), tabbed.GetCStr(), false,
                                          kSmallSearchLimit, &numbers, &lines, nullptr)) {
            report.Write(QvString("  ERROR: QvGrepFile failed on: %s:\n", done->GetCStr()));
            continue;
        }
        if (lines.GetCount() == 0) {
            continue;
        }
        // The heading is written at the first match, so a search without any leaves just the
        // closing "no references" line.
        if (!anyById) {
            report.Write(kDashLine);
            report.Write(QvString("Found these references in qv_done_ files to to qvfileid: %s\n",
                                  fileId.GetCStr()));
            anyById = true;
        }
        report.Write(QvString("  %s:\n", done->GetCStr()));
        WriteMatchLines(report, numbers, lines, kSmallSearchLimit, true);
        if (lines.GetCount() >= kSmallSearchLimit) {
            report.Write("  - more not shown....\n");
        }
    }
    if (!anyById) {
        report.Write(QvString("  - no references to the qvfileid %s were found in qv_done_ files\n",
                              fileId.GetCStr()));
    }
    // Matches by id are written to the report but are not part of this number, so they do not
    // change the diagnosis.
    return byPath;
}

// The upload engine's logs. An old log zipped up is unpacked by the
// engine into a fresh temporary folder of its own, never into the live log
// folder, so that no current log is replaced or deleted.
void ExplainEngineLogs(const Report& report, const QvString& path) {
    report.Write(kDashLine);
    QvString logFolder;
    QvFile::GetQvDataDir(&logFolder);
    logFolder.Append("qvlogs\\qvuplink");
    QvStringVector logs;
    if (!QvFile::GetListOfFilesInDir(&logFolder, &logs)) {
        report.Write("Found no qvuplink log files at all\n");
        return;
    }
    report.Write(QvString("Looking through %d qvuplink log files for mentions of this file\n",
                          logs.GetCount()));
    QvString engine;
    QvFile::GetInstallDir(&engine);
    engine.Append("qvuplink.exe");
    bool anyMatch = false;
    for (int32_t i = 0; i < logs.GetCount(); ++i) {
        const QvString* log = logs.GetAt(i);
        // For a plain log this stays the log's own path; for a zipped one it is replaced by the
        // path of the unpacked copy.
        QvString searched(log);
        QvString unzipFolder;
        if (log->EndsWith(".zip")) {
            // A new folder for each zip keeps the unpacked logs apart and lets the folder be
            // deleted whole after its search.
            QvFile::ComposeUniqueTempFileName(&unzipFolder, "qvexplainlogs", "");
            QvBestEffort(QvFile::MakeSureDirectoryExists(unzipFolder.GetCStr()),
                         "a write into it says when it is missing");
            QvString command;
            command.Format("\"%s\" -simple_unzip_to_folder \"%s\" \"%s\"", engine.GetCStr(),
                           log->GetCStr(), unzipFolder.GetCStr());
            // The result object belongs to the caller and is deleted unread. A failed or timed-out
            // unzip shows up below instead, when the expected log cannot be searched.
            delete QvSystem::RunCommand(&command, false, kUnzipTimeLimitSeconds);
            QvString name(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(log));
            // Takes off ".zip", which EndsWith has proved to be there. "abc.zip" becomes "abc" and
            // the search expects "abc.log" in the temporary folder, so the archive must hold a log
            // of its own name.
            name.Erase(name.GetLength() - 4, 4);
            searched.Format("%s\\%s.log", unzipFolder.GetCStr(), name.GetCStr());
        }
        QvStringVector numbers;
        QvStringVector lines;
        if (!QvFastFileReader::QvGrepFile(searched.GetCStr(), path.GetCStr(), false,
                                          kLogSearchLimit, &numbers, &lines, nullptr)) {
            report.Write(QvString("  ERROR: QvGrepFile failed on: %s:\n", searched.GetCStr()));
        } else if (lines.GetCount() > 0) {
            anyMatch = true;
            report.Write(QvString("  %s:\n", searched.GetCStr()));
            WriteMatchLines(report, numbers, lines, kLogSearchLimit, false);
            if (lines.GetCount() >= kLogSearchLimit) {
                report.Write("  - more not shown....\n");
            }
        }
        // unzipFolder is set for zipped logs alone. The test keeps an empty path away from the
        // recursive delete when the log was a plain file.
        if (!unzipFolder.IsEmpty()) {
            QvBestEffort(QvFile::DeleteDirectoryRecursively(unzipFolder.GetCStr()),
                         "clean-up; what stays only takes space");
        }
    }
    if (!anyMatch) {
        report.Write("  - no references to the file were found\n");
    }
}

void ExplainTheWantedFile(const Report& report, const QvString& path, QvString* diagnosis) {
    report.Write(QvString(
        "BEST_CASE - Found 1 matching file in the per vol filelists intended for backup:\n  %s\n",
        path.GetCStr()));
    report.Write(kDashLine);
    QvFileInfo info;
    // Stays 0 if the file's facts cannot be read; the later steps still run, as they search by
    // path.
    int64_t size = 0;
    if (QvFile::GetInfoAboutFileOrDir(&path, &info)) {
        size = info.fileSizeInBytes;
        report.Write(QvString("FileInfo for file: %s\n", path.GetCStr()));
        report.Write(FileFactsText(path.GetCStr(), info));
    } else {
        report.Write(QvString("GetInfoAboutFileOrDir failed for file: %s\n", path.GetCStr()));
    }
    report.Write(kDashLine);
    int fileIdMatches = 0;
    // Must come before the done files, which need both the id and the number of lines that named
    // the path.
    QvString fileId = ExplainFileIds(report, path, size, &fileIdMatches);
    ExplainTodoFiles(report, path);
    int byPath = ExplainDoneFiles(report, path, fileId, fileIdMatches);
    ExplainEngineLogs(report, path);
    report.Write(kDashLine);
    report.WriteDiagnosis(diagnosis,
                          byPath > 0 ? "healthy_and_found_in_qv_done" : "not_found_in_qv_done");
}

}  // namespace

bool QvExplainFile(const QvString* searchedName, const QvString* reportPath, QvString* diagnosis) {
    // A starting value, replaced on each way out. Returning true means the report reached a
    // conclusion, even an error such as unreadable settings; false means that the report could not
    // be started or that the name matched too many lines.
    diagnosis->Set("unknown");
    const Report report(reportPath);
    const QvString& name = *searchedName;

    QvString text;
    // Reports are added to an existing file, so a separator is put before the new one; a new file
    // starts directly with the heading.
    if (QvFile::FileExists(reportPath)) {
        text.Set("\n\n\n=============================================================\n\n");
    }
    QvString local;
    GetLocalDateTimeStr(&local);
    QvString gmt;
    GetGmtDateTimeStr(&gmt);
    text.AppendFormat("Quorvane Explanation for file: %s\n", name.GetCStr());
    text.AppendFormat("  Report was generated at datetime: %s, in GMT: %s\n", local.GetCStr(),
                      gmt.GetCStr());
    text.AppendFormat("  Version qvscanner: %s\n", kQvClientVersion);
    text.Append(kDashLine);
    // This first write doubles as the test that the report file can be written, before any of the
    // costly searches begin.
    if (!report.Write(text)) {
        diagnosis->Set("could_not_append_to_output_file");
        return false;
    }
    report.Write("Installation Information\n");
    QvString value;
    QvSystem::GetOsDetailed(&value);
    report.Write(QvString("  OperatingSystem: %s\n", value.GetCStr()));
    QvFile::GetInstallDir(&value);
    report.Write(QvString("  InstallDir: %s\n", value.GetCStr()));
    QvFile::GetQvDataDir(&value);
    report.Write(QvString("  DataDir: %s\n", value.GetCStr()));
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    HguidCreationDateText(hguid.GetCStr(), &value);
    report.Write(QvString("  hGuid: %s (created: %s)\n", hguid.GetCStr(), value.GetCStr()));

    // The size limit and the rules of settings never read would explain
    // nothing of what the scan does.
    if (QvInfoManager::ReadControlPanelSettings() == QvSettingsRead::kUnreadable) {
        report.Write("ERROR: QvExplainFile - qvinfo.xml could not be read\n");
        report.WriteDiagnosis(diagnosis, "could_not_parse_qvinfo_for_files_to_watch");
        return true;
    }
    // The cast comes before the multiplication so that the product is formed in 64 bits: 4096 MB *
    // 1048576 is 4294967296, which no longer fits in 32.
    const int64_t sizeLimit =
        static_cast<int64_t>(QvInfoManager::GetSettings().maxFileSizeMb) * kMegabyte;
    // Lives until the function returns, so the rules are freed on each of the returns below, the
    // early ones included.
    LoadedRules rules;
    if (!QvInfoManager::LoadAllExcludeFilenameRulesProperly(rules.index.get(), &rules.count)) {
        report.Write(
            "ERROR: QvExplainFile - QvInfoManager::LoadAllExcludeFilenameRulesProperly returned "
            "false\n");
        report.WriteDiagnosis(diagnosis, "could_not_parse_qvinfo_for_files_to_watch");
        return true;
    }

    report.Write(QvString("  MyEmailAddr: %s\n", QvInfoManager::GetQvLogin().GetCStr()));
    QvNet::GetShortHostName(&value);
    report.Write(QvString("  ComputerName: %s\n", value.GetCStr()));
    QvString summary;
    QvString abstract;
    QvUiUtil::GetPerVolumeBackedUpSummary(&summary, &abstract);
    report.Write(QvString("  drives: %s\n___abstr=%s\n", summary.GetCStr(), abstract.GetCStr()));
    // The call fills eight texts at once; just the second and the sixth, selected and remaining,
    // go into the report.
    QvString texts[8];
    QvUiUtil::ComposeMainDialogStatusTexts(&texts[0], &texts[1], &texts[2], &texts[3], &texts[4],
                                           &texts[5], &texts[6], &texts[7]);
    QvString backupSummary("Selected_%s__Remaining_%s", texts[1].GetCStr(), texts[5].GetCStr());
    // Turns the summary into one word without spaces: "Selected_5 files__Remaining_2 files"
    // becomes "Selected_5_files__Remaining_2_files".
    backupSummary.ReplaceAll(0, " ", "_");
    report.Write(QvString("  BackupSummary: %s\n", backupSummary.GetCStr()));
    report.Write(QvString("  BackupStage: %s\n", QvUiUtil::IsInInitialBackupState()
                                                     ? "initial_backup"
                                                     : "steady_state"));
    report.Write(kDashLine);

    QvString legacy;
    GetScannersFilePath(kLegacyFileListName, &legacy);
    // Here the presence of the file is the bad result. Both formats take exactly one string, as
    // the argument is shared between them.
    report.Write(QvString(QvFile::FileExists(&legacy)
                              ? "ERROR_BAD: completefilelist.dat still exists at: %s\n"
                              : "GOOD: no completefilelist.dat exists at: %s\n",
                          legacy.GetCStr()));
    QvStringVector lists;
    if (QvUiUtil::GetVecOf_SelForBackup_PerVolumeGuidFileList(&lists)) {
        for (int32_t i = 0; i < lists.GetCount(); ++i) {
            QvString line(" - perVol %d filelist.dat has: %lld bytes, fname: %s", i,
                          static_cast<long long>(QvFile::GetFileSizeInBytes(lists.GetAt(i))),
                          lists.GetAt(i)->GetCStr());
            QvLog(&line);
            line.AppendChar('\n');
            report.Write(line);
        }
    } else {
        QvLog("ERROR: QvUiUtil::GetVecOf_SelForBackup_PerVol failed");
        report.Write("ERROR: GetVecOf_SelForBackup_PerVolumeGuidFileList_FileNames failed\n");
        // Drops whatever the failed call may have left, so that no partial set is searched; the
        // loop below then has nothing to do.
        lists.Clear();
    }

    ListSearch found;
    for (int32_t i = 0; i < lists.GetCount(); ++i) {
        // Passes the same found to each list so that the paths add up. The first list that cannot
        // be searched, or has too many matches, ends the report without trying the rest.
        SearchEnd end = SearchOneList(report, *lists.GetAt(i), name, sizeLimit, &rules, &found);
        if (end == SearchEnd::kCannotGrep) {
            report.WriteDiagnosis(diagnosis, "completefilelist_does_not_grep");
            return true;
        }
        if (end == SearchEnd::kTooCommon) {
            report.WriteDiagnosis(
                diagnosis,
                "ambiguous_query_THOUSANDS_OF_different_files_match_in_completefilelist");
            return false;
        }
    }

    // The order of the branches leaves exactly one wanted path for the last one, where GetAt(0) is
    // valid. Unwanted matches beside a wanted one are not taken up again; they appear only in the
    // list search above.
    if (found.wanted.GetCount() == 0 && found.unwanted.GetCount() == 0) {
        ExplainNoMatch(report, name, diagnosis);
    } else if (found.wanted.GetCount() >= 2) {
        report.Write(QvString(
            "MORE THAN ONE FILE MATCHED that Quorvane will attempt to back up, refine\nyour search "
            "to one of these files to get much more detailed information.\nFound %d different "
            "likely files in the per vol filelists that all match:\n",
            found.wanted.GetCount()));
        for (int32_t i = 0; i < found.wanted.GetCount(); ++i) {
            report.Write(QvString("  %s\n", found.wanted.GetAt(i)->GetCStr()));
        }
        QvString word("ambiguous_query_%d_different_files_match_in_completefilelist",
                      found.wanted.GetCount());
        report.WriteDiagnosis(diagnosis, word.GetCStr());
    } else if (found.wanted.GetCount() == 0) {
        ExplainOnlyUnwanted(report, found.unwanted, diagnosis);
    } else {
        ExplainTheWantedFile(report, *found.wanted.GetAt(0), diagnosis);
    }
    return true;
}

void QvUiUtil_GetListOfPerVolumeTodoFilesOnSystem(QvStringVector* out) {
    if (out == nullptr) {
        QvLog("QvUiUtil_GetListOfPerVolumeTodoFilesOnSystem - bad argument is NULL.");
        return;
    }
    // The result replaces what the caller had in the vector; nothing is added to old entries.
    out->Clear();
    QvStringVector todos;
    QvUiUtil_GetListOfTodoFilesOnSystem(&todos);
    for (int32_t i = 0; i < todos.GetCount(); ++i) {
        const QvString* todo = todos.GetAt(i);
        QvString name(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(todo));
        // Tests the file name without its folder, and both ends of it. "qv_todo.dat" fails at the
        // start and "qv_todo_5.dat" at the end, while "qv_todo_5todo.dat" is kept.
        if (name.StartsWith("qv_todo_") && name.EndsWith("todo.dat")) {
            out->AddCopy(todo->GetCStr());
        }
    }
    // Gives the caller a fixed order that does not depend on how the files were listed; with fewer
    // than two there is nothing to sort.
    if (out->GetCount() > 1) {
        out->Sort(QvStringVector::ByteOrder);
    }
}
