// The rule files in the qvdata folder: writing them from the built-in texts,
// merging rule blocks into the editable file, the migration test, the rules
// made from the settings file, and the loader over all four data sets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "settings/qvexcluderule.h"
#include "settings/qvexcluderules_builtin.h"
#include "settings/qvinfomanager.h"
#include "text/qvstring.h"

namespace {

// The names are joined straight onto the data folder's path, which already ends in a separator, so
// none of them starts with one. The merge log sits one level down in the reports folder.
constexpr char kSettings[] = "qvinfo.xml";
constexpr char kMandatory[] = "qvexcluderules_mandatory.xml";
constexpr char kEditable[] = "qvexcluderules_editable.xml";
constexpr char kMergeLog[] = "qvreports\\qvexcluderules_editable_mergelog.txt";
constexpr char kEndTag[] = "</qvexclusions>";

// Copies by length into a string of its own, because the QvString ends with this call. The
// builder's result is not looked at; a test sees the text alone.
std::string BuiltIn(bool (*build)(QvString*)) {
    QvString text;
    build(&text);
    return std::string(text.GetCStr(), static_cast<size_t>(text.GetLength()));
}

// With no file types the globalexcludes element is left out altogether instead of being written
// with an empty attribute. The tests about settings without file types depend on that difference.
std::string SettingsText(const std::string& fileTypes, const std::string& folderFilters) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvinfo>\n";
    if (!fileTypes.empty()) {
        text += "<globalexcludes excludefiletypes=\"" + fileTypes + "\" />\n";
    }
    text += "<do_backup backup_schedule_type=\"continuously\" max_filesize_mb=\"4000\">\n" +
            folderFilters + "</do_backup>\n</qvinfo>\n";
    return text;
}

// The rule lines of the merge blocks that belong on Windows, in order.
std::vector<std::string> WindowsMergeRules(const char* block) {
    std::string mergeable = BuiltIn(GetBuiltInMergeableExcludeRulesXml);
    std::vector<std::string> rules;
    // The marker spells block number and platform in the exact order and spacing of the built-in
    // text, so a rule of the same block for another platform does not fit it. Reordering those
    // attributes in the built-in text would leave the expected lists empty.
    std::string marker =
        std::string("<excludefname_rule qvmergeblock=\"") + block + "\" plat=\"win\"";
    for (size_t at = mergeable.find(marker); at != std::string::npos;
         at = mergeable.find(marker, at + 1)) {
        // The position of "/>" plus 2 takes in the closing characters, and subtracting the start
        // turns that end position into a length. The line feed after the element stays out, so
        // callers add their own.
        rules.push_back(mergeable.substr(at, mergeable.find("/>", at) + 2 - at));
    }
    return rules;
}

// Each test gets its own sandbox, data folder and rule index. The sandbox is the first member, so
// it is made before the others and destroyed after them, and the rule files written through it
// stay within its lifetime.
class ExcludeRuleFilesTest : public ::testing::Test {
protected:
    // Leaves a data folder with a settings file and a reports folder but no rule files, so the
    // first Load in a test has to write those itself. The default settings exclude the extension
    // iso and no folder.
    void SetUp() override {
        QvString dataDir;
        QvFile::GetQvDataDir(&dataDir);
        dataDir_ = dataDir.GetCStr();
        ASSERT_FALSE(dataDir_.empty());
        // A data folder as an installation has it, with its reports folder.
        ASSERT_TRUE(sandbox_.WriteFile(dataDir_ + "qvreports\\placeholder.txt", ""));
        WriteSettings(SettingsText("iso", ""));
    }
    // The log folder is set outside the fixture, so it is reset here for the next test. The rules
    // must be released before the members go: the unique_ptr frees just the array of heads, not
    // the texts and chained records hanging from them.
    void TearDown() override {
        SetLogDirectory(nullptr);
        FreeExcludeFilenameRules(index_.get(), count_);
    }

    // Sends the log to a folder of the data folder; LogText reads it back.
    void StartLog() { SetLogDirectory((dataDir_ + "qvlogs\\test").c_str()); }
    // The day passed here has to agree with the sandbox's clock, which stands at 2024-02-29
    // 12:34:56 as the merge log stamps show. With another day the name would point to a different
    // log file.
    std::string LogText() const {
        QvString name;
        GetLogFileNameForToday(29, &name);  // the sandbox's clock says the 29th
        return sandbox_.ReadFile(name.GetCStr());
    }
    // The search resumes one byte after each hit, so overlapping hits count separately.
    static int Occurrences(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            n++;
        }
        return n;
    }

    std::string PathOf(const char* name) const { return dataDir_ + name; }
    std::string Read(const char* name) const { return sandbox_.ReadFile(PathOf(name)); }
    bool Exists(const char* name) const {
        QvString path(PathOf(name).c_str());
        return QvFile::FileExists(&path);
    }
    // A failed ASSERT in a helper leaves only the helper. The test is marked as failed but goes on
    // with its next line.
    void Write(const char* name, const std::string& text) {
        ASSERT_TRUE(sandbox_.WriteFile(PathOf(name), text));
    }
    // Deleting is a best effort because some tests remove a file that may not exist yet, as the
    // migration cases do on their first pass.
    void Remove(const char* name) {
        QvString path(PathOf(name).c_str());
        QvBestEffort(QvFile::DeleteFile(&path), "test clean-up");
    }
    void WriteSettings(const std::string& text) { Write(kSettings, text); }

    // Starts from an empty index each time. Freeing also zeroes the used heads, so the count has
    // to go back to 0 with them; otherwise the loader would add to heads that no longer hold a
    // rule.
    bool Load() {
        FreeExcludeFilenameRules(index_.get(), count_);
        count_ = 0;
        return QvInfoManager::LoadAllExcludeFilenameRulesProperly(index_.get(), &count_);
    }
    // Size 0 against the largest limit takes the size test out of play, so the answer depends on
    // the rules in the index alone. True means that no rule excludes the path.
    bool Wants(const char* path) {
        QvString text(path);
        return QvInfoManager::UserWantsThisFileBackedUpEx(&text, index_.get(), 0, INT64_MAX,
                                                          count_);
    }
    std::string SettingsRules() {
        QvString text;
        EXPECT_TRUE(QvInfoManager::ParseQvInfo_MakeIntoExcludeFileNameRulesXml(&text));
        return text.GetCStr();
    }

    QvSandbox sandbox_;
    std::string dataDir_;
    // The trailing parentheses zero the whole array. Null pointers in the unused heads are what
    // the freeing code and the parser start from.
    std::unique_ptr<QvExcludeFilenameRule[]> index_{
        new QvExcludeFilenameRule[kQvMaxExcludeRuleHeads]()};
    int count_ = 0;
};

// ---- First load ------------------------------------------------------------------

TEST_F(ExcludeRuleFilesTest, FirstLoadWritesBothFilesAndMergesEveryBlock) {
    // Neither rule file nor the merge log exists at this point, so this one call has to write the
    // built-in texts, merge the blocks and only then parse.
    ASSERT_TRUE(Load());

    EXPECT_EQ(Read(kMandatory), BuiltIn(QvInfoManager::GetBuiltInMandatoryExcludeRulesXml));
    // The text is written under a temporary name and moved into place, so a finished write leaves
    // no .tmp file behind.
    EXPECT_FALSE(Exists("qvexcluderules_mandatory.xml.tmp"));

    // The editable file is the built-in text with the Windows rules of every
    // block inserted before the end tag, each on a line of its own.
    std::string expected = BuiltIn(QvInfoManager::GetBuiltInEditableExcludeRulesXml);
    // Rules keep their order inside a block and blocks keep the order of their numbers, because
    // the whole file is compared byte by byte below.
    std::string inserted;
    for (const char* block : {"001", "002", "003", "004"}) {
        for (const std::string& rule : WindowsMergeRules(block)) {
            inserted += rule + "\n";
        }
    }
    expected.insert(expected.find(kEndTag), inserted);
    EXPECT_EQ(Read(kEditable), expected);

    EXPECT_EQ(Read(kMergeLog),
              "merged_20240229123456 qvmergeblock=\"001\"\n"
              "merged_20240229123456 qvmergeblock=\"002\"\n"
              "merged_20240229123456 qvmergeblock=\"003\"\n"
              "merged_20240229123456 qvmergeblock=\"004\"\n");

    // Rules of all three data sets decide; the new mandatory file asks for
    // no registry rules.
    EXPECT_FALSE(Wants("C:\\Windows\\notepad.exe"));                 // mandatory
    EXPECT_FALSE(Wants("C:\\Users\\ann\\AppData\\Local\\Temp\\a"));  // editable
    EXPECT_FALSE(Wants("C:\\Users\\ann\\Desktop\\desktop.ini"));     // merged block 004
    // Upper-case ISO still matches the setting iso since path and rules are both compared in lower
    // case. The rule has no folder prefix, so it reaches drive D: as well.
    EXPECT_FALSE(Wants("D:\\Images\\disk.ISO"));                     // settings
    EXPECT_TRUE(Wants("C:\\Users\\ann\\Documents\\report.docx"));
    EXPECT_FALSE(QvInfoManager::WeNeedToLoadRegistryExclusionRulesBecauseMigration());
}

TEST_F(ExcludeRuleFilesTest, DeletedEditableFileReturnsWithEveryBlockMergedAgain) {
    ASSERT_TRUE(Load());
    // This is the text after merging, not the bare built-in text, so the comparison further down
    // also proves that the blocks came back.
    std::string original = Read(kEditable);
    Write(kEditable,
          "<?xml version=\"1.0\" ?>\n<qvexclusions>\n" +
              std::string("<excludefname_rule plat=\"win\" osVers=\"*\" "
                          "ruleIsOptional=\"t\" skipFirstCharThenStartsWith=\":\\mine\\\" "
                          "contains_1=\"*\" contains_2=\"*\" doesNotContain=\"*\" "
                          "endsWith=\"*\" hasFileExtension=\"*\" />\n") +
              kEndTag);
    // The merge log already lists the four blocks, so this load merges nothing and the file keeps
    // the single rule written above.
    ASSERT_TRUE(Load());
    EXPECT_FALSE(Wants("C:\\mine\\x"));  // the user's edit counts

    Remove(kEditable);
    ASSERT_TRUE(Load());
    EXPECT_EQ(Read(kEditable), original);
    EXPECT_TRUE(Wants("C:\\mine\\x"));
    // Four lines, not eight: the log was started anew when the editable file had to be created
    // again. Appending to the old log would have doubled its size.
    EXPECT_EQ(Read(kMergeLog).size(),
              4 * std::string("merged_20240229123456 qvmergeblock=\"001\"\n").size());
    EXPECT_FALSE(Exists("qvreports\\qvexcluderules_editable_mergelog.txt.aside"));
}

TEST_F(ExcludeRuleFilesTest, EditingTheMandatoryFileChangesNothing) {
    ASSERT_TRUE(Load());
    Write(kMandatory, "<qvexclusions>\n</qvexclusions>");
    ASSERT_TRUE(Load());
    // The edited file holds no rule at all, yet notepad.exe stays excluded, so the mandatory rules
    // in force do not come from the file. The next check shows that the edit is not overwritten
    // either.
    EXPECT_FALSE(Wants("C:\\Windows\\notepad.exe"));
    EXPECT_EQ(Read(kMandatory), "<qvexclusions>\n</qvexclusions>");
}

// ---- Merging rule blocks ---------------------------------------------------------

TEST_F(ExcludeRuleFilesTest, MergesOnlyBlocksMissingFromTheLog) {
    std::string editable = BuiltIn(QvInfoManager::GetBuiltInEditableExcludeRulesXml);
    Write(kEditable, editable);
    Write(kMandatory, BuiltIn(QvInfoManager::GetBuiltInMandatoryExcludeRulesXml));
    // an older log, its last line without a line feed
    Write(kMergeLog,
          "merged_20200101000000 qvmergeblock=\"001\"\nmerged_20200101000000 "
          "qvmergeblock=\"002\"");

    // Both rule files exist already, so this call is about the log alone: 001 and 002 are listed
    // and must not be inserted a second time, while 003 and 004 are missing from it.
    EXPECT_TRUE(MakeSureAllEditableExcludeRuleBlocksAreMerged());

    std::string inserted;
    for (const char* block : {"003", "004"}) {
        for (const std::string& rule : WindowsMergeRules(block)) {
            inserted += rule + "\n";
        }
    }
    editable.insert(editable.find(kEndTag), inserted);
    EXPECT_EQ(Read(kEditable), editable);
    // The old log lacks its final line feed, so one is put in front of an added line. It goes
    // before each of the two new lines, which is why an empty line stands between 003 and 004.
    EXPECT_EQ(Read(kMergeLog),
              "merged_20200101000000 qvmergeblock=\"001\"\nmerged_20200101000000 "
              "qvmergeblock=\"002\"\nmerged_20240229123456 qvmergeblock=\"003\"\n"
              "\nmerged_20240229123456 qvmergeblock=\"004\"\n");

    // Nothing is left to merge.
    EXPECT_FALSE(MakeSureAllEditableExcludeRuleBlocksAreMerged());
    EXPECT_EQ(Read(kEditable), editable);
}

// The user's rules stay as they are when the disk will not show the
// editable file or the merge log: neither is taken for a missing one, which
// would bring back the built-in rules or merge every block again.
TEST_F(ExcludeRuleFilesTest, RuleFilesWhoseFactsAreRefusedAreNotWrittenOver) {
    const std::string mine =
        "<?xml version=\"1.0\" ?>\n<qvexclusions>\n"
        "<excludefname_rule plat=\"win\" osVers=\"*\" ruleIsOptional=\"t\" "
        "skipFirstCharThenStartsWith=\":\\mine\\\" contains_1=\"*\" contains_2=\"*\" "
        "doesNotContain=\"*\" endsWith=\"*\" hasFileExtension=\"*\" />\n" +
        std::string(kEndTag);
    for (const char* refused :
         {"qvexcluderules_editable.xml", "qvexcluderules_editable_mergelog.txt"}) {
        SCOPED_TRACE(refused);
        // The load brings the editable file and a complete merge log into being first, so that
        // there is something to lose when the disk refuses to describe one of them.
        ASSERT_TRUE(Load());
        Write(kEditable, mine);
        const std::string log = Read(kMergeLog);
        {
            // The faults last only for this inner block. The comparisons after it have to read the
            // real files again.
            QvFaultyFileSystem faults;
            faults.FailFactsOf(refused, 1000);
            // The result is left aside on purpose of the check: what counts is that rules and log
            // on the disk are byte for byte the same afterwards.
            MakeSureAllEditableExcludeRuleBlocksAreMerged();
        }
        EXPECT_EQ(Read(kEditable), mine);
        EXPECT_EQ(Read(kMergeLog), log);
        // Removing the editable file makes the next pass build both files afresh, so the second
        // refused name is tried from the same starting point as the first.
        Remove(kEditable);
    }
}

TEST_F(ExcludeRuleFilesTest, NeverMergesIntoAFileWithoutItsEndTag) {
    Write(kMandatory, BuiltIn(QvInfoManager::GetBuiltInMandatoryExcludeRulesXml));
    // The third text does contain the end tag, but a comment follows it, so the file does not end
    // with the tag. That is enough to refuse the merge.
    const std::string broken[] = {
        "<qvexclusions>\n<excludefname_rule plat=\"win\" />\n",  // end tag missing
        "\n<q></q>\n",                                           // shorter than 15 once trimmed
        "<qvexclusions>\n</qvexclusions>\n<!-- after -->",
    };
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        Write(kEditable, text);
        EXPECT_FALSE(MakeSureAllEditableExcludeRuleBlocksAreMerged());
        EXPECT_EQ(Read(kEditable), text);
        // No log line may be written for a refused merge. A block recorded here would count as
        // merged and be left out once the file has its end tag again.
        EXPECT_FALSE(Exists(kMergeLog));
    }
}

// ---- The migration test ----------------------------------------------------------

TEST_F(ExcludeRuleFilesTest, MigrationTestLoadsRegistryRulesForOlderMandatoryFiles) {
    // Only the version and the endsWith text vary between the cases. The other attributes stay
    // fixed so that a changed outcome can be traced to one of the two.
    auto rule = [](const std::string& os, const std::string& endsWith) {
        return "<excludefname_rule plat=\"win\" osVers=\"" + os +
               "\"  ruleIsOptional=\"f\" skipFirstCharThenStartsWith=\":\\Users\\\" "
               "contains_1=\"*\" contains_2=\"*\" doesNotContain=\"*\" endsWith=\"" +
               endsWith + "\" hasFileExtension=\"dat\" />\n";
    };
    // Five bytes before the dashes, 1000 dashes and five after make 1010 bytes. That lifts the
    // following cases over the size limit tried by the 999-byte case, leaving the rules to decide.
    std::string padding = "<!-- " + std::string(1000, '-') + " -->\n";
    // Four unrelated rules are still too few for a current file, as the case "four rules" shows. A
    // fifth one added by a later case gets past the count, so the registry rule itself is what is
    // tested there.
    std::string fourOthers;
    for (int i = 0; i < 4; i++) {
        fourOthers += rule("*", "\\other.dat");
    }
    struct Case {
        const char* what;
        std::string mandatory;  // "" for no file
        bool loadRegistryRules;
    };
    // The registry rule counts only with osVers "*" and the exact spelling \ntuser.dat: the XP
    // rule and the upper-case spelling both give false. A fifth rule without endsWith does not
    // hide the older state and still gives true.
    const Case cases[] = {
        {"no file", "", true},
        {"current text", BuiltIn(QvInfoManager::GetBuiltInMandatoryExcludeRulesXml), false},
        {"999 bytes", std::string(999, ' '), true},
        {"no rule", padding, true},
        {"four rules", padding + fourOthers, true},
        {"registry rule for every version", padding + fourOthers + rule("*", "\\ntuser.dat"), true},
        {"registry rule for XP only", padding + fourOthers + rule("XP", "\\ntuser.dat"), false},
        {"registry rule spelled otherwise", padding + fourOthers + rule("*", "\\NTUSER.DAT"),
         false},
        {"a rule without endsWith",
         padding + fourOthers + "<excludefname_rule plat=\"win\" osVers=\"*\" />\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each pass starts without the file, so the empty text of the first case really means a
        // missing file and not one left by an earlier pass.
        Remove(kMandatory);
        if (!c.mandatory.empty()) {
            Write(kMandatory, c.mandatory);
        }
        EXPECT_EQ(QvInfoManager::WeNeedToLoadRegistryExclusionRulesBecauseMigration(),
                  c.loadRegistryRules);
    }
}

TEST_F(ExcludeRuleFilesTest, OlderInstallationLoadsTheRegistryRulesAsFourthDataSet) {
    // A text this short falls under the size limit of the migration test, which marks the
    // installation as an older one.
    Write(kMandatory, "<!-- older -->\n<qvexclusions>\n</qvexclusions>");
    // The editable file no longer holds the registry rules: only the fourth
    // data set can exclude the registry files.
    std::string editable = BuiltIn(QvInfoManager::GetBuiltInEditableExcludeRulesXml);
    std::string registry = BuiltIn(GetBuiltInRegistryExcludeRulesXml);
    // The registry rules stand in the editable text as one unbroken piece, so they can be cut out
    // with a single erase. If the texts ever differed, find would return npos and erase would
    // throw.
    editable.erase(editable.find(registry), registry.size());
    Write(kEditable, editable);
    ASSERT_TRUE(Load());
    EXPECT_FALSE(Wants("C:\\Users\\ann\\NTUSER.DAT"));

    // The counter-check: with the current mandatory text the fourth data set is not loaded, and
    // NTUSER.DAT becomes wanted. That proves that none of the other three data sets had excluded
    // it.
    Write(kMandatory, BuiltIn(QvInfoManager::GetBuiltInMandatoryExcludeRulesXml));
    ASSERT_TRUE(Load());
    EXPECT_TRUE(Wants("C:\\Users\\ann\\NTUSER.DAT"));
}

// ---- Rules from the settings -----------------------------------------------------

TEST_F(ExcludeRuleFilesTest, SettingsFileTypesAndExcludedFoldersBecomeRules) {
    // The list mixes the shapes that need care: blanks after a comma, upper case, a leading dot,
    // empty entries, a folder with and without its last backslash, NONE in capitals, whole drives,
    // and filters lacking one attribute.
    WriteSettings(
        SettingsText("iso, VMDK,.tmp,,",
                     "<qvdirfilter dir=\"C:\\Temp\" whichfiles=\"none\" />\n"
                     "<qvdirfilter dir=\"C:\\Games\\\" whichfiles=\"NONE\" />\n"
                     "<qvdirfilter dir=\"C:\\Photos\" whichfiles=\"all\" />\n"
                     "<qvdirfilter dir=\"/\" whichfiles=\"none\" />\n"
                     "<qvdirfilter dir=\"D:\" whichfiles=\"none\" />\n"
                     "<qvdirfilter whichfiles=\"none\" />\n"
                     "<qvdirfilter dir=\"C:\\NoChoice\" />\n"
                     // a folder named "Lab&amp;Notes", escaped once in the settings file
                     "<qvdirfilter dir=\"C:\\Lab&amp;amp;Notes\" whichfiles=\"none\" />\n"));
    const std::string head =
        "<excludefname_rule plat=\"win\" osVers=\"*\"  ruleIsOptional=\"t\" "
        "skipFirstCharThenStartsWith=\"";
    const std::string tail = "\" />\n";
    auto typeRule = [&](const std::string& x) {
        return head +
               "*\" contains_1=\"*\" contains_2=\"*\" doesNotContain=\"*\" endsWith=\"*\" "
               "hasFileExtension=\"" +
               x + tail;
    };
    // The folder keeps its upper-case letters in the rule text; the parser lower-cases it later.
    // That is why D:\temp is excluded below by a filter written as C:\Temp.
    auto folderRule = [&](const std::string& s) {
        return head + s +
               "\" contains_1=\"*\" contains_2=\"*\" doesNotContain=\"*\" "
               "endsWith=\"*\" hasFileExtension=\"*" +
               tail;
    };
    EXPECT_EQ(SettingsRules(), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvexclusions>\n" +
                                   typeRule("iso") + typeRule("vmdk") + typeRule(".tmp") +
                                   folderRule(":\\Temp\\") + folderRule(":\\Games\\") +
                                   folderRule(":\\") + folderRule(":\\Lab&amp;amp;Notes\\") +
                                   "</qvexclusions>\n");

    ASSERT_TRUE(Load());
    struct Case {
        const char* path;
        bool wanted;
    };
    // C:\Temporary stays wanted because the key ends in a backslash and so matches whole folder
    // names only. For Lab, the rule text holds one level of escaping more than the path: reading
    // the attribute undoes one, which leaves Lab&amp;Notes and not Lab&Notes.
    const Case cases[] = {
        {"C:\\Users\\ann\\Documents\\cd.iso", false},
        {"C:\\vm\\disk.vmdk", false},
        {"C:\\work\\scratch.tmp", true},  // an extension written with a dot never matches
        {"C:\\Temp\\a.txt", false},
        {"D:\\temp\\a.txt", false},  // an excluded folder is excluded on every volume
        {"C:\\Temporary\\a.txt", true},
        {"C:\\Games\\save.dat", false},
        {"C:\\Photos\\a.jpg", true},
        {"D:\\a.txt", true},  // a whole drive gives a key the parser refuses
        {"C:\\Lab&amp;Notes\\a.txt", false},
        {"C:\\Lab&Notes\\a.txt", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Wants(c.path), c.wanted) << c.path;
    }
}

TEST_F(ExcludeRuleFilesTest, SettingsWithoutExclusionsAddNoRulesAndTheLoadSucceeds) {
    WriteSettings(SettingsText("", "<qvdirfilter dir=\"C:\\Photos\" whichfiles=\"all\" />\n"));
    // Without anything to exclude the text is a bare frame with no rule in it. The parser returns
    // false for such a text, yet the load below has to succeed.
    EXPECT_EQ(SettingsRules(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvexclusions>\n"
              "</qvexclusions>\n");
    ASSERT_TRUE(Load());
    int withoutSettingsRules = count_;
    EXPECT_FALSE(Wants("C:\\Windows\\notepad.exe"));
    EXPECT_TRUE(Wants("C:\\Users\\ann\\cd.iso"));

    WriteSettings(SettingsText("iso", ""));
    ASSERT_TRUE(Load());
    // The count is the number of path prefixes, not of rules. The iso rule has no prefix and joins
    // the "*" bucket that the other data sets already made, so the number stays the same although
    // a rule was added.
    EXPECT_EQ(count_, withoutSettingsRules);  // "*" bucket already there
    EXPECT_FALSE(Wants("C:\\Users\\ann\\cd.iso"));
}

TEST_F(ExcludeRuleFilesTest, MissingSettingsFileFailsTheLoad) {
    Remove(kSettings);
    QvString text;
    EXPECT_FALSE(QvInfoManager::ParseQvInfo_MakeIntoExcludeFileNameRulesXml(&text));
    // The opening lines are in the output even though the call fails, but the closing tag is not,
    // so callers must go by the result and not by whether there is text.
    EXPECT_STREQ(text.GetCStr(), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvexclusions>\n");
    EXPECT_FALSE(Load());
    EXPECT_FALSE(QvInfoManager::ParseQvInfo_MakeIntoExcludeFileNameRulesXml(nullptr));
}

TEST_F(ExcludeRuleFilesTest, LoadRefusesNullCountAndUnusableEditableFile) {
    EXPECT_FALSE(QvInfoManager::LoadAllExcludeFilenameRulesProperly(index_.get(), nullptr));
    // This load fills the merge log, so the next one merges nothing into the emptied file. That
    // leaves the editable data set without a single rule, which fails the load.
    ASSERT_TRUE(Load());
    Write(kEditable, "<qvexclusions>\n</qvexclusions>");
    EXPECT_FALSE(Load());
}

// ---- Log lines -------------------------------------------------------------------

TEST_F(ExcludeRuleFilesTest, FirstLoadLogsWhatItWroteMergedAndParsed) {
    StartLog();
    ASSERT_TRUE(Load());
    std::string log = LogText();
    // Some entries stop in the middle of a line, just before an index, a bucket count or a path
    // that the test leaves open. The numbers 277, 101 and 80 come from the built-in texts and have
    // to follow when rules are added there.
    const std::string expected[] = {
        "MakeSureExcludeRulesFilesExistIn_qvdata_Folder - successfully wrote out fileName=" +
            PathOf(kMandatory) + "\n",
        "MakeSureExcludeRulesFilesExistIn_qvdata_Folder - created editable rules so must reapply "
        "the entire list of merged editable rules.\n",
        "MakeSureExcludeRulesFilesExistIn_qvdata_Folder - mergeLog_did_not_exist fName=" +
            PathOf(kMergeLog) + "\n",
        "MakeSureAllEditableExcludeRuleBlocksAreMerged, skipping over mergable rule because "
        "plat=mac is not our platform=win (this is fine and expected for some rules), skipping "
        "this mergableItem index=",
        "Leaving MakeSureAllEditableExcludeRuleBlocksAreMerged, returning true - succesfully "
        "merged some rules and updated file.\n",
        "MakeSureExcludeRulesFilesExistIn_qvdata_Folder - fileName already exists=" +
            PathOf(kEditable) + "\n",
        "QvInfoManager::ParseExcludeFileNameRules - SUCCESSFULLY PARSED 277 excludefname_rule "
        "from dataSet=mandatory_rules, and found 101 that applied to me, with ",
        "QvInfoManager::ParseExcludeFileNameRules - found 80 excludefname_rule from "
        "dataSet=editable_rules, now beginning to parse the rules\n",
        "INTERESTING: QvInfoManager::ParseQvInfo_MakeIntoExcludeFileNameRulesXml found zero "
        "qvdirfilter in "
        "qvinfo file, probably cleared by user: ",
    };
    for (const std::string& line : expected) {
        EXPECT_NE(log.find(" - " + line), std::string::npos) << line;
    }
    EXPECT_EQ(Occurrences(log, "MakeSureAllEditableExcludeRuleBlocksAreMerged - mergelog line"), 0);
}

TEST_F(ExcludeRuleFilesTest, EditableTextRepeatsSixRulesAndShortKeysAreRefused) {
    StartLog();
    QvString text;
    QvInfoManager::GetBuiltInEditableExcludeRulesXml(&text);
    ASSERT_TRUE(
        QvInfoManager::ParseExcludeFileNameRules(&text, index_.get(), &count_, "editable_rules"));
    const std::string shortKey =
        "<excludefname_rule plat=\"win\" osVers=\"*\" skipFirstCharThenStartsWith=\":\\u\" "
        "contains_1=\"*\" />";
    text.Set(("<qvexclusions>\n" + shortKey + "\n</qvexclusions>").c_str());
    // A refused rule does not fail the parse: the text did contain an element, and that is what
    // the result depends on.
    EXPECT_TRUE(QvInfoManager::ParseExcludeFileNameRules(&text, index_.get(), &count_, "short"));

    std::string log = LogText();
    EXPECT_EQ(Occurrences(log, "-duplicate XML rule_1 "), 6);
    EXPECT_NE(log.find(" - INTERESTING (sometimes happens) - "
                       "QvInfoManager::ParseExcludeFileNameRules -duplicate XML rule_1 "
                       "skipFirstChar=:\\users\\, hasFileExtension=*, contains_1=\\local "
                       "settings\\temporary internet files\\, contains_2=*, endsWith=*\n"),
              std::string::npos);
    EXPECT_NE(log.find(" - ERROR - QvInfoManager::ParseExcludeFileNameRules - "
                       "BAD_EXCLUDEFNAME_RULE_D.  XML rule num=0 criteria "
                       "\"skipFirstCharThenStartsWith\" is to short so this rule will be skipped! "
                       "From dataSet=short,  Here is xmlSnippet: " +
                       shortKey + "\n"),
              std::string::npos);
}

TEST_F(ExcludeRuleFilesTest, EmptySettingsRulesAndFailedLoadsAreLogged) {
    StartLog();
    // The settings file exists but has neither file types nor folder filters, so the first load
    // logs the missing element and still succeeds. Removing the file afterwards produces the other
    // three lines.
    WriteSettings(SettingsText("", ""));
    ASSERT_TRUE(Load());
    Remove(kSettings);
    EXPECT_FALSE(Load());
    std::string log = LogText();
    EXPECT_NE(log.find(" - ERROR: QvInfoManager::ParseQvInfo_MakeIntoExcludeFileNameRulesXml no "
                       "excludefiletypes tag in qvinfo file: " +
                       PathOf(kSettings) + "\n"),
              std::string::npos);
    EXPECT_NE(log.find(" - ERROR: QvInfoManager::ParseQvInfo_MakeIntoExcludeFileNameRulesXml no "
                       "qvinfo.xml found at: " +
                       PathOf(kSettings) + "\n"),
              std::string::npos);
    EXPECT_NE(log.find(" - QvInfoManager::LoadAllExcludeFilenameRulesProperly - "
                       "parseQvInfoResult was false\n"),
              std::string::npos);
    EXPECT_NE(log.find(" - ERROR: QvInfoManager::LoadAllExcludeFilenameRulesProperly - "
                       "QvInfoManager::ParseExcludeFileNameRules returned FALSE for qvinfo.xml "
                       "rules.\n"),
              std::string::npos);
}

// ---- Retries -----------------------------------------------------------------------

TEST_F(ExcludeRuleFilesTest, WritingARuleFileRetriesItsMove) {
    QvFaultyFileSystem faults;
    // Three failed moves cost three waits of 200 ms on the sandbox's clock, 600 ms in all, and the
    // fourth attempt succeeds.
    faults.FailMoves(1, 3);
    int64_t start = sandbox_.Clock().NowGmtMilliseconds();
    MakeSureExcludeRulesFilesExistIn_qvdata_Folder();
    EXPECT_EQ(sandbox_.Clock().NowGmtMilliseconds() - start, 3 * 200);
    EXPECT_EQ(Read(kMandatory), BuiltIn(QvInfoManager::GetBuiltInMandatoryExcludeRulesXml));
    EXPECT_FALSE(Exists("qvexcluderules_mandatory.xml.tmp"));
    EXPECT_TRUE(Exists(kEditable));
}

TEST_F(ExcludeRuleFilesTest, MergeRetriesItsMoveTwelveTimesThenGivesUpForGood) {
    const std::string editable = BuiltIn(QvInfoManager::GetBuiltInEditableExcludeRulesXml);
    Write(kMandatory, BuiltIn(QvInfoManager::GetBuiltInMandatoryExcludeRulesXml));
    Write(kEditable, editable);
    {
        QvFaultyFileSystem faults;
        // Twelve failures are the most that a merge survives: twelve waits make 2400 ms and the
        // thirteenth move goes through. The second half of the test adds one more failure and the
        // merge gives up.
        faults.FailMoves(1, 12);
        int64_t start = sandbox_.Clock().NowGmtMilliseconds();
        EXPECT_TRUE(MakeSureAllEditableExcludeRuleBlocksAreMerged());
        EXPECT_EQ(sandbox_.Clock().NowGmtMilliseconds() - start, 12 * 200);
        EXPECT_NE(Read(kEditable), editable);
    }

    Write(kEditable, editable);
    // Without removing the log the blocks would count as merged from the first half, and the
    // second merge would not reach its move at all.
    Remove(kMergeLog);
    {
        QvFaultyFileSystem faults;
        faults.FailMoves(1, 13);
        EXPECT_FALSE(MakeSureAllEditableExcludeRuleBlocksAreMerged());
    }
    EXPECT_EQ(Read(kEditable), editable);
    EXPECT_FALSE(Exists("qvexcluderules_editable.xml.tmp"));
    // The blocks were recorded before the write failed: they are not merged again.
    EXPECT_FALSE(MakeSureAllEditableExcludeRuleBlocksAreMerged());
    EXPECT_EQ(Read(kEditable), editable);
}

}  // namespace
