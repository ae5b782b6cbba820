// QvInfoManager: static functions over the suite's settings and its
// exclusion rules. Each group below lives in its own source file.
#pragma once

#include <cstdint>

class QvString;
class QvStringVector;
struct QvExcludeFilenameRule;

class QvInfoManager {
public:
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
    // countOut receives the head count. False (logged) when a data set could
    // not be loaded.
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
