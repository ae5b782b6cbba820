// QvInfoManager: static functions over the suite's settings and its
// exclusion rules. Each group below lives in its own source file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QvHashTable;
class QvString;
class QvStringVector;
class QvVolumeInfo;
class QvVolumeInfoList;
struct QvExcludeFilenameRule;
struct QvInfoSettingsRecord;

// How a read of the settings file ended, and so what the settings record
// holds (QvInfoManager::ReadControlPanelSettings). A caller that decides on
// the settings (what is sent, kept or deleted) stops on kUnreadable; one that
// drops the answer says why it may.
enum class [[nodiscard]] QvSettingsRead {
    kRead,         // the file was read: the record holds it
    kMissing,      // there is no settings file: the record holds the start values
    kKeptEarlier,  // the file could not be read: the record holds the last read of it
    kUnreadable,   // the file could not be read and was never read before: start values
};

// Room of the folder-filter record array that ParseQvInfoForFilesToWatch
// fills; at most kQvMaxDirFilters - 1 records are made.
constexpr int kQvMaxDirFilters = 10000;
// Most file-type sets read from the settings file.
constexpr int kQvMaxFileSets = 150;

// One folder filter as the merge of two settings texts sees it: "dir"
// (lower-cased) and "whichfiles" (as written).
using QvDirFilterAttributes = std::map<std::string, std::string>;

class QvInfoManager {
public:
    // ---- Settings file reader (qvinfosettings.cpp) --------------------------
    // The process-wide settings record (qvinfosettings.h); filled by
    // ReadControlPanelSettings, used from one thread at a time.
    static QvInfoSettingsRecord& GetSettings();

    // Reads "qvinfo.xml" of the data folder into the record (20 tries, 200 ms
    // apart, while the file is there but cannot be read). The answer says
    // what the record now holds: kRead the file; kMissing the start values
    // (no file); kKeptEarlier, when the file could not be read, what this
    // process last read from it, untouched; kUnreadable, when the file could
    // not be read and this process holds no read of it (none yet, or the file
    // was missing since), the start values, which are not the user's
    // choices: a step that decides on the settings stops. Each case but
    // kRead logs a line.
    static QvSettingsRead ReadControlPanelSettings();
    // Forgets the record and that it was ever read (the next unreadable
    // read answers kUnreadable), for tests that start afresh.
    static void ForgetSettingsForTesting();

    // The settings file's path (data folder + "qvinfo.xml") and its side
    // copy's (+ ".sidecopy"), computed once and kept.
    static QvString& GetQvInfoXmlPath();
    static QvString& GetQvInfoXmlSideCopyPath();
    // Set by the control panel's settings code when it has made the side copy.
    static void SetSideCopyMade(bool made);

    // This computer's host GUID from the install file, lower-cased, or 24
    // nines when it is not 24 characters; read once and kept (unless unread).
    static void GetHguid(QvString* output);
    // Drops the kept host GUID so the next GetHguid reads the install file.
    static void FreeCachedHguid();

    static int32_t GetBackupScheduleCode();
    // The once-per-day schedule's start hour ("backup_schedule_detail", 0
    // unless set) and end hour ("backup_schedule_end_hour", -1 for none).
    static int32_t GetBackupStartHour();
    static int32_t GetBackupEndHour();
    // Writes the default settings file for a computer that has none: every
    // attached fixed volume that holds a user's entries selected for
    // continuous backup (each given a volume identity of this computer when
    // it has none), the built-in file sets, excluded file types and excluded
    // system folders; then the volume list "qvvolumes.xml" to match (with a
    // preliminary one first when none exists). Both are moved into place
    // whole. False, logged (not for a host GUID that is not 24 characters),
    // when no volume or more than 30 are attached or a file cannot be
    // written or moved.
    static bool CreateDefault_qvinfo_xml(const QvString* hguid);
    // The background service's long-term mode override: true with *days
    // (may be null) when the settings file's first
    // "qvwarden_long_term_mode_override" element has a "days" of 0 to 21.
    // Reads the file afresh (20 tries, 200 ms apart); a missing or unreadable
    // file (error line), a missing "days" or one out of range (warning line)
    // or no such element answer false.
    static bool GetQvwardenLongTermModeOverride(int32_t* days);
    // Filled with the short host name first when empty.
    static QvString& GetOnlineHostname();
    // Set to "unknown" first when empty.
    static QvString& GetQvLogin();
    // The throttle bounded to 0..100 (the record keeps its value).
    static int32_t GetNetThrottle();
    // The worker count bounded to 1..200, stored back into the record.
    static int32_t GetNumBackupThreads();
    // Clears output, then gives it the scratch volume's mount point and GUID
    // ("v000000000000000000000000000" when that GUID is malformed).
    static void GetScratchVolumeInfo(QvVolumeInfo* output);

    // The selected volumes of the record, joined with the attached ones:
    // attached ones carry their current facts and are marked connected;
    // attached volumes of another kind than "gm" are dropped (logged). Sorted
    // by mount point. Does not re-read the file. Null does nothing.
    static void GetVolumesSelectedForBackup(QvVolumeInfoList* output);

    // Copies of the blocked networks' names and addresses, pair by pair. With
    // a null address list the names list is only emptied.
    static void GetBlockedNetworkLists(QvStringVector* names, QvStringVector* addresses);

    // True when a connected wireless network is one the user blocked; the
    // answer is kept for 30 seconds, and its refresh re-reads the settings.
    // A refresh that could not read the settings keeps the blocked networks
    // read before; with none read before it answers true (logged): a network
    // the user may have blocked is not used.
    static bool WeAreOnBlockedNetwork();
    // Drops the kept answer, so that the next call decides anew (tests whose
    // clocks start at the same time as an earlier test's).
    static void ForgetBlockedNetworkAnswerForTesting();

    // Sets all kQvMaxDirFilters slots to null and the count to 0 (without
    // freeing), and empties the table.
    static void ClearSettingsTables(QvHashTable** records, int* count, QvHashTable* table);

    // ---- Whole-folder exclusion and the chosen locale (qvdirexclusion.cpp) ----
    // True when a folder is excluded as a whole: a "qvdirfilter" of the
    // settings file names it (ignoring case, with or without its trailing
    // separator) with whichfiles "none", or a Windows rule of the built-in
    // mandatory text or of the editable rule file has a
    // skipFirstCharThenStartsWith value that is the whole folder without its
    // drive letter. A settings file without folder filters answers false
    // without consulting the rules (logged), as does a missing rule text.
    static bool DirIsExcludedFromBackupInQvInfo(const char* directory);
    // The interface locale the user chose: the first "qvui_locale" value of
    // the settings file unless empty or "default", else the whole text of the
    // data folder's "qvui_installer_locale.txt" ("default" when that exists but
    // cannot be read). The answer lives in a process-wide string that every
    // call rewrites.
    static QvString& GetUiLocaleFromQvInfo();

    // ---- Folder filters (qvdirfilters.cpp) ----------------------------------
    // Frees the records left in the array (kQvMaxDirFilters slots), then fills
    // the excluded-extension table (may be null) and one folder-filter record
    // per "qvdirfilter" of the settings file: a QvHashTable named by a kind
    // letter ("x" excluded, "*" all files, " " file sets) and the lower-cased
    // folder, keyed by extensions. Sorted longest text first. False for a null
    // argument or a file that could not be read; the caller frees the records.
    static bool ParseQvInfoForFilesToWatch(QvHashTable** records, int* count, QvHashTable* excludedExtensions);

    // An empty "excludefiletypes" is warned of at most 9 times in a row,
    // then once per 10 minutes, for the process's life. Tests start that
    // count afresh with this.
    static void ForgetExcludedTypesWarningsForTesting();

    // The folder filters of the first "do_backup" element of a settings text.
    static bool read_qvinfo_qvdirfilter(const QvString* text, std::vector<QvDirFilterAttributes>* output);

    // Replaces the content of the target's "do_backup" element with the union
    // of both texts' folder filters (the target's win), longest folder first.
    // False, target unchanged, when the target has no usable element.
    static bool MergeQvInfoQvDirFilter(const QvString* from, QvString* to);

    // ---- Exclusion rule matching (qvexcluderules.cpp) ----------------------
    // None of these take a lock. The decision shares process-wide work strings
    // and raises hit counts, so a program calls it from one thread at a time,
    // never while a parse runs on the same index.

    // Adds every applicable "excludefname_rule" element of the rule text to
    // the index (room for kQvMaxExcludeRuleHeads heads) and stores the new
    // head count through countInOut. dataSetName only names the text in log
    // lines. False, logged, for a null argument, a text without any element
    // or one with kQvTooManyExcludeRuleElements elements or more; the index
    // is then as it was. Faulty elements are logged and skipped.
    static bool ParseExcludeFileNameRules(const QvString* ruleText, QvExcludeFilenameRule* index,
                                          int* countInOut, const char* dataSetName);

    // Adds one rule, its six criteria lower-cased ("*" for none), to the
    // bucket whose head is given. True when added or when an equal rule was
    // there already (logged as a duplicate); false for a null head or when
    // memory ran out (logged).
    static bool InsertRuleWithSameSkipFirstCharThenStartsWith(
        QvExcludeFilenameRule* head, const QvString* key, const QvString* contains_1,
        const QvString* contains_2, const QvString* doesNotContain, const QvString* endsWith,
        const QvString* hasFileExtension);

    // Fills a record from the six criteria: the key is copied, every other
    // criterion copied or left absent when it is "*", doesNotContain split at
    // "|"; hit count 0, both links empty. The record's old texts are not freed.
    static void InitExcludeRuleNode(QvExcludeFilenameRule* rule, const QvString* key,
                                    const QvString* contains_1, const QvString* contains_2,
                                    const QvString* doesNotContain, const QvString* endsWith,
                                    const QvString* hasFileExtension);

    // True when the record holds the same rule: key, contains_1, contains_2,
    // endsWith and hasFileExtension equal as texts (absent as "*"), and
    // doesNotContain "*" on both sides or on neither (lists are not compared).
    static bool IsSameExcludeRule(const QvExcludeFilenameRule* rule, const QvString* key,
                                  const QvString* contains_1, const QvString* contains_2,
                                  const QvString* doesNotContain, const QvString* endsWith,
                                  const QvString* hasFileExtension);

    // The decision for one file: true to back it up, false to leave it out.
    // A size above sizeLimit is left out without consulting the rules;
    // otherwise the first bucket that excludes the path decides, raising the
    // hit count of the excluding rule. Never logs; allocates only when a work
    // string must grow for a longer path than any before.
    static bool UserWantsThisFileBackedUpEx(const QvString* path, QvExcludeFilenameRule* index,
                                            int64_t fileSize, int64_t sizeLimit, int count);

    // Evaluates one bucket against the path prepared by the decision; true
    // (and one more hit on the excluding rule) when a rule excludes it.
    static bool BucketExcludesFile(QvExcludeFilenameRule* head);

    // Empties the output, then adds one "excludefname_rule" element text per
    // rule with its hit count, sorted by hit count (then by text). False,
    // logged, for a null output, a null index or a count below 1.
    static bool CollectStringArrayOfExcludeRulesWithHitCounts(const QvExcludeFilenameRule* index,
                                                              int count, QvStringVector* output);

    // Adds the element text of every rule of one bucket, group by group.
    static bool CollectExcludeRulesOfBucket(const QvExcludeFilenameRule* head,
                                            QvStringVector* output);

    // Adds the element text of one record.
    static void AppendExcludeRuleAsXml(const QvExcludeFilenameRule* rule, QvStringVector* output);

    // ---- Exclusion rule files (qvexcluderulefiles.cpp) ---------------------

    // Makes sure the rule files exist, then parses the built-in mandatory
    // text, the editable file, the rules made from the settings and, when the
    // migration test asks for it, the registry rules block into the index.
    // countOut receives the head count. The index is filled from a count of
    // 0: release what an earlier load left in it with FreeExcludeFilenameRules
    // first. False (logged) when a data set could not be loaded.
    static bool LoadAllExcludeFilenameRulesProperly(QvExcludeFilenameRule* index, int* countOut);

    // True when the mandatory file on disk shows an installation whose
    // registry files are not excluded by the current mandatory rules.
    static bool WeNeedToLoadRegistryExclusionRulesBecauseMigration();

    // Builds the rule text of the settings file's excluded file types and of
    // its folder filters whose whichfiles is "none". False (logged) when the
    // output is null or the settings file cannot be read; the output then
    // holds a rule text without rules.
    static bool ParseQvInfo_MakeIntoExcludeFileNameRulesXml(QvString* output);

    // The built-in texts (qvexcluderules_builtin.cpp); always true.
    static bool GetBuiltInMandatoryExcludeRulesXml(QvString* output);
    static bool GetBuiltInEditableExcludeRulesXml(QvString* output);
};

// Rewrites the "myidentity" element of the settings file with the given login
// and the online host name, both XML-escaped. True only when the settings file
// was replaced.
bool SaveUsernamePasswordIntoQvInfoXml(const QvString* login);

// Reads the file-type sets ("filesetdef") of the named file into the caller's
// kQvMaxFileSets slots: each slot holds the set's name, then its lower-cased
// extensions. count receives the number of slots filled. Log lines name
// callerName (the function the caller's own log lines name).
bool GetAllFileSetDefsFromQvInfoFile(const QvString* qvinfoFile, QvStringVector* slots, int* count,
                                     const char* callerName = "GetAllFileSetDefsFromQvInfoFile");

// qsort order of folder-filter records (QvHashTable* items): longer name first.
int CompareDirFiltersByPathLengthDesc(const void* a, const void* b);

// Orders of the merge: by dir (signed byte order), and longer dir first.
bool QvDirFilterDirLess(const QvDirFilterAttributes& a, const QvDirFilterAttributes& b);
bool QvDirFilterLongerDirFirst(const QvDirFilterAttributes& a, const QvDirFilterAttributes& b);


// The ordering of the hit-count listing: by the "hitCount" attribute of the
// two element texts (smaller first), then by the whole texts.
int sortByHitCountAttribute(const void* a, const void* b);

// Writes a missing rule file from its built-in text; after creating the
// editable file, clears the merge log and merges every rule block.
void MakeSureExcludeRulesFilesExistIn_qvdata_Folder();

// Merges the built-in rule blocks not yet recorded in the merge log into the
// editable rule file. True when at least one rule was merged and the file was
// replaced.
bool MakeSureAllEditableExcludeRuleBlocksAreMerged();
