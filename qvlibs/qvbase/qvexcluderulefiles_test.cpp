// The rule files in the qvdata folder: writing them from the built-in texts,
// merging rule blocks into the editable file, the migration test, the rules
// made from the settings file, and the loader over all four data sets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qvexcluderule.h"
#include "qvexcluderules_builtin.h"
#include "qvfile.h"
#include "qvinfomanager.h"
#include "qvsandbox.h"
#include "qvstring.h"

namespace {

// The names here are relative to the data folder. PathOf joins them to dataDir_ with no separator
// in between, so the folder text has to end in a backslash.
constexpr char kSettings[] = "qvinfo.xml";
constexpr char kMandatory[] = "qvexcluderules_mandatory.xml";
constexpr char kEditable[] = "qvexcluderules_editable.xml";
constexpr char kMergeLog[] = "qvreports\\qvexcluderules_editable_mergelog.txt";
// Merged rules go directly before this tag. The test texts that end in it have no line feed after
// it.
constexpr char kEndTag[] = "</qvexclusions>";

// Takes the length from GetLength instead of searching for a terminator, so the comparisons cover
// the whole built text.
std::string BuiltIn(bool (*build)(QvString*)) {
    QvString text;
    build(&text);
    return std::string(text.GetCStr(), static_cast<size_t>(text.GetLength()));
}

// An empty fileTypes leaves out the whole globalexcludes element instead of writing an empty
// attribute. folderFilters is pasted in as raw XML, so callers pass complete elements, each with
// its own line feed.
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
    // The marker runs on into the plat attribute, so rules of the same block for another platform
    // are passed over. This relies on the two attributes standing side by side in exactly this
    // order.
    std::string marker =
        std::string("<excludefname_rule qvmergeblock=\"") + block + "\" plat=\"win\"";
    for (size_t at = mergeable.find(marker); at != std::string::npos;
         at = mergeable.find(marker, at + 1)) {
        // The 2 takes in the closing "/>" itself: a rule starting at 100 with its "/>" at 250
        // gives 250 + 2 - 100 = 152 characters, ending right after the ">".
        rules.push_back(mergeable.substr(at, mergeable.find("/>", at) + 2 - at));
    }
    return rules;
}

// GoogleTest builds a new fixture for each test, so no rules carry over between tests. index_ and
// count_ belong together: the count says how much of the array the last load filled, and both go
// to every call that frees or reads the rules.
class ExcludeRuleFilesTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, but TearDown still runs; it then
    // finds the zeroed array and a count of 0. Neither rule file nor merge log is written, so a
    // test that wants them present writes them or calls Load.
    void SetUp() override {
        QvString dataDir;
        QvFile::GetQvDataDir(&dataDir);
        dataDir_ = dataDir.GetCStr();
        ASSERT_FALSE(dataDir_.empty());
        // A data folder as an installation has it, with its reports folder.
        ASSERT_TRUE(sandbox_.WriteFile(dataDir_ + "qvreports\\placeholder.txt", ""));
        WriteSettings(SettingsText("iso", ""));
    }
    // Runs before the members are destroyed, so the array is still there when its entries are
    // released. The array itself stays with index_, which deletes it afterwards.
    void TearDown() override { FreeExcludeFilenameRules(index_.get(), count_); }

    std::string PathOf(const char* name) const { return dataDir_ + name; }
    std::string Read(const char* name) const { return sandbox_.ReadFile(PathOf(name)); }
    bool Exists(const char* name) const {
        QvString path(PathOf(name).c_str());
        return QvFile::FileExists(&path);
    }
    // An ASSERT inside a helper ends only the helper: the test is marked as failed but carries on
    // after the call.
    void Write(const char* name, const std::string& text) {
        ASSERT_TRUE(sandbox_.WriteFile(PathOf(name), text));
    }
    void Remove(const char* name) {
        QvString path(PathOf(name).c_str());
        QvFile::DeleteFile(&path);
    }
    void WriteSettings(const std::string& text) { Write(kSettings, text); }

    // Can be called repeatedly in one test. The old rules are freed with the old count before it
    // is set to 0; the other way round, the free would be told that there is nothing to release.
    bool Load() {
        FreeExcludeFilenameRules(index_.get(), count_);
        count_ = 0;
        return QvInfoManager::LoadAllExcludeFilenameRulesProperly(index_.get(), &count_);
    }
    // True means the file would be backed up, false that it is excluded. The two numbers are the
    // same for every path, so the verdicts differ only through the path and the loaded rules.
    bool Wants(const char* path) {
        QvString text(path);
        return QvInfoManager::UserWantsThisFileBackedUpEx(&text, index_.get(), 0, INT64_MAX,
                                                          count_);
    }
    // Uses EXPECT because an ASSERT can't stand in a function that returns a value. A test of the
    // failing case calls the parser itself.
    std::string SettingsRules() {
        QvString text;
        EXPECT_TRUE(QvInfoManager::ParseQvInfo_MakeIntoExcludeFileNameRulesXml(&text));
        return text.GetCStr();
    }

    QvSandbox sandbox_;
    std::string dataDir_;
    // The trailing parentheses value-initialise every entry, so the first Load and a TearDown
    // without any load start from empty entries instead of random memory.
    std::unique_ptr<QvExcludeFilenameRule[]> index_{
        new QvExcludeFilenameRule[kQvMaxExcludeRuleHeads]()};
    int count_ = 0;
};

// ---- First load ------------------------------------------------------------------

TEST_F(ExcludeRuleFilesTest, FirstLoadWritesBothFilesAndMergesEveryBlock) {
    ASSERT_TRUE(Load());

    EXPECT_EQ(Read(kMandatory), BuiltIn(QvInfoManager::GetBuiltInMandatoryExcludeRulesXml));
    EXPECT_FALSE(Exists("qvexcluderules_mandatory.xml.tmp"));

    // The editable file is the built-in text with the Windows rules of every
    // block inserted before the end tag, each on a line of its own.
    std::string expected = BuiltIn(QvInfoManager::GetBuiltInEditableExcludeRulesXml);
    // Collecting the blocks in order and inserting them once gives the same text as merging one by
    // one, since each merge goes before the end tag and so after the block before it.
    std::string inserted;
    for (const char* block : {"001", "002", "003", "004"}) {
        for (const std::string& rule : WindowsMergeRules(block)) {
            inserted += rule + "\n";
        }
    }
    // The position is found before the text changes. Were the tag missing, find would give npos
    // and insert would throw, so the test would fail visibly.
    expected.insert(expected.find(kEndTag), inserted);
    EXPECT_EQ(Read(kEditable), expected);

    // All four lines carry the same fixed stamp, so this comparison needs a clock that stands
    // still during the test.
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
    // The setting says "iso" and the path ends in ".ISO", so the extension is compared without
    // regard to letter case.
    EXPECT_FALSE(Wants("D:\\Images\\disk.ISO"));                     // settings
    EXPECT_TRUE(Wants("C:\\Users\\ann\\Documents\\report.docx"));
    EXPECT_FALSE(QvInfoManager::WeNeedToLoadRegistryExclusionRulesBecauseMigration());
}

TEST_F(ExcludeRuleFilesTest, DeletedEditableFileReturnsWithEveryBlockMergedAgain) {
    ASSERT_TRUE(Load());
    // Taken after the first load, so it already holds the merged blocks and not just the built-in
    // text.
    std::string original = Read(kEditable);
    Write(kEditable,
          "<?xml version=\"1.0\" ?>\n<qvexclusions>\n" +
              std::string("<excludefname_rule plat=\"win\" osVers=\"*\" "
                          "ruleIsOptional=\"t\" skipFirstCharThenStartsWith=\":\\mine\\\" "
                          "contains_1=\"*\" contains_2=\"*\" doesNotContain=\"*\" "
                          "endsWith=\"*\" hasFileExtension=\"*\" />\n") +
              kEndTag);
    // The log still names all four blocks, so nothing is merged into the replaced file and its
    // single rule stands alone. The first character of the path is skipped, which leaves
    // ":\mine\x" to match ":\mine\".
    ASSERT_TRUE(Load());
    EXPECT_FALSE(Wants("C:\\mine\\x"));  // the user's edit counts

    // Only the editable file goes; the log stays and still calls every block merged. Getting the
    // original text back therefore requires the load to disregard those old entries.
    Remove(kEditable);
    ASSERT_TRUE(Load());
    EXPECT_EQ(Read(kEditable), original);
    EXPECT_TRUE(Wants("C:\\mine\\x"));
    // Block numbers all have three digits, so every log line has 41 bytes and four make 164.
    // Entries appended to the old log would give 328, so this shows that the log was started
    // afresh.
    EXPECT_EQ(Read(kMergeLog).size(),
              4 * std::string("merged_20240229123456 qvmergeblock=\"001\"\n").size());
    EXPECT_FALSE(Exists("qvreports\\qvexcluderules_editable_mergelog.txt.aside"));
}

TEST_F(ExcludeRuleFilesTest, EditingTheMandatoryFileChangesNothing) {
    ASSERT_TRUE(Load());
    Write(kMandatory, "<qvexclusions>\n</qvexclusions>");
    ASSERT_TRUE(Load());
    // The file on disk now holds no rule, yet the path stays excluded: the mandatory rules in
    // force don't depend on the file's content. The next check shows that the load doesn't restore
    // the file either.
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

    // True reports that something was merged; the second call below returns false with nothing
    // left to do.
    EXPECT_TRUE(MakeSureAllEditableExcludeRuleBlocksAreMerged());

    std::string inserted;
    for (const char* block : {"003", "004"}) {
        for (const std::string& rule : WindowsMergeRules(block)) {
            inserted += rule + "\n";
        }
    }
    editable.insert(editable.find(kEndTag), inserted);
    EXPECT_EQ(Read(kEditable), editable);
    // The old log lacks its last line feed, so each entry added in this run begins with one.
    // Before 003 it closes the 002 line; after 003, which already ends in a line feed, it leaves
    // the empty line before 004.
    EXPECT_EQ(Read(kMergeLog),
              "merged_20200101000000 qvmergeblock=\"001\"\nmerged_20200101000000 "
              "qvmergeblock=\"002\"\nmerged_20240229123456 qvmergeblock=\"003\"\n"
              "\nmerged_20240229123456 qvmergeblock=\"004\"\n");

    // Nothing is left to merge.
    EXPECT_FALSE(MakeSureAllEditableExcludeRuleBlocksAreMerged());
    EXPECT_EQ(Read(kEditable), editable);
}

TEST_F(ExcludeRuleFilesTest, NeverMergesIntoAFileWithoutItsEndTag) {
    Write(kMandatory, BuiltIn(QvInfoManager::GetBuiltInMandatoryExcludeRulesXml));
    const std::string broken[] = {
        "<qvexclusions>\n<excludefname_rule plat=\"win\" />\n",  // end tag missing
        "\n<q></q>\n",                                           // shorter than 15 once trimmed
        "<qvexclusions>\n</qvexclusions>\n<!-- after -->",
    };
    // The third text does hold the end tag, but a comment follows it: the tag has to be the last
    // thing in the file.
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        Write(kEditable, text);
        EXPECT_FALSE(MakeSureAllEditableExcludeRuleBlocksAreMerged());
        EXPECT_EQ(Read(kEditable), text);
        // A block named in the log counts as merged and is not tried again, so an entry written
        // without a merge would keep its rules out of the file.
        EXPECT_FALSE(Exists(kMergeLog));
    }
}

// ---- The migration test ----------------------------------------------------------

TEST_F(ExcludeRuleFilesTest, MigrationTestLoadsRegistryRulesForOlderMandatoryFiles) {
    // Only the system version and the ending vary between the rules, as these are what the cases
    // below turn on.
    auto rule = [](const std::string& os, const std::string& endsWith) {
        return "<excludefname_rule plat=\"win\" osVers=\"" + os +
               "\"  ruleIsOptional=\"f\" skipFirstCharThenStartsWith=\":\\Users\\\" "
               "contains_1=\"*\" contains_2=\"*\" doesNotContain=\"*\" endsWith=\"" +
               endsWith + "\" hasFileExtension=\"dat\" />\n";
    };
    // 5 + 1000 + 5 = 1010 bytes without any rule. This lifts the cases that use it above the 999
    // bytes of the size case, so their results come from the rules and not from the length.
    std::string padding = "<!-- " + std::string(1000, '-') + " -->\n";
    std::string fourOthers;
    // Four rules are still too few, as the "four rules" case shows. One more added to them makes
    // five, and from there the fifth rule's own content decides.
    for (int i = 0; i < 4; i++) {
        fourOthers += rule("*", "\\other.dat");
    }
    struct Case {
        const char* what;
        std::string mandatory;  // "" for no file
        bool loadRegistryRules;
    };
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
        // Clears away the file of the case before, so that the case with an empty text really runs
        // without a file.
        Remove(kMandatory);
        if (!c.mandatory.empty()) {
            Write(kMandatory, c.mandatory);
        }
        EXPECT_EQ(QvInfoManager::WeNeedToLoadRegistryExclusionRulesBecauseMigration(),
                  c.loadRegistryRules);
    }
}

TEST_F(ExcludeRuleFilesTest, OlderInstallationLoadsTheRegistryRulesAsFourthDataSet) {
    // Short and without rules, so the migration test asks for the registry rules.
    Write(kMandatory, "<!-- older -->\n<qvexclusions>\n</qvexclusions>");
    // The editable file no longer holds the registry rules: only the fourth
    // data set can exclude the registry files.
    std::string editable = BuiltIn(QvInfoManager::GetBuiltInEditableExcludeRulesXml);
    std::string registry = BuiltIn(GetBuiltInRegistryExcludeRulesXml);
    // Needs the registry text to stand in the editable text as one unbroken piece; otherwise find
    // gives npos and erase throws.
    editable.erase(editable.find(registry), registry.size());
    Write(kEditable, editable);
    ASSERT_TRUE(Load());
    EXPECT_FALSE(Wants("C:\\Users\\ann\\NTUSER.DAT"));

    Write(kMandatory, BuiltIn(QvInfoManager::GetBuiltInMandatoryExcludeRulesXml));
    ASSERT_TRUE(Load());
    // The counter-check: with the current mandatory file the same path is wanted. So neither the
    // edited file nor the blocks merged into it excluded it before, only the fourth data set.
    EXPECT_TRUE(Wants("C:\\Users\\ann\\NTUSER.DAT"));
}

// ---- Rules from the settings -----------------------------------------------------

TEST_F(ExcludeRuleFilesTest, SettingsFileTypesAndExcludedFoldersBecomeRules) {
    WriteSettings(SettingsText("iso, VMDK,.tmp,,",
                               "<qvdirfilter dir=\"C:\\Temp\" whichfiles=\"none\" />\n"
                               "<qvdirfilter dir=\"C:\\Games\\\" whichfiles=\"NONE\" />\n"
                               "<qvdirfilter dir=\"C:\\Photos\" whichfiles=\"all\" />\n"
                               "<qvdirfilter dir=\"/\" whichfiles=\"none\" />\n"
                               "<qvdirfilter dir=\"D:\" whichfiles=\"none\" />\n"
                               "<qvdirfilter whichfiles=\"none\" />\n"
                               "<qvdirfilter dir=\"C:\\NoChoice\" />\n"));
    // The rules are compared as exact text, so even the two spaces before ruleIsOptional count.
    const std::string head =
        "<excludefname_rule plat=\"win\" osVers=\"*\"  ruleIsOptional=\"t\" "
        "skipFirstCharThenStartsWith=\"";
    const std::string tail = "\" />\n";
    // A file type fills only hasFileExtension and leaves "*" in every other condition; folderRule
    // does the reverse and fills only the start of the path.
    auto typeRule = [&](const std::string& x) {
        return head +
               "*\" contains_1=\"*\" contains_2=\"*\" doesNotContain=\"*\" endsWith=\"*\" "
               "hasFileExtension=\"" +
               x + tail;
    };
    auto folderRule = [&](const std::string& s) {
        return head + s +
               "\" contains_1=\"*\" contains_2=\"*\" doesNotContain=\"*\" "
               "endsWith=\"*\" hasFileExtension=\"*" +
               tail;
    };
    // Types are trimmed and put in lower case, keep a leading dot, and yield nothing when empty.
    // Folders lose their drive letter and end in exactly one backslash, so "C:\Temp" and
    // "C:\Games\" give ":\Temp\" and ":\Games\", and "D:" gives ":\". The entries with "all", with
    // "/", without a folder or without a choice add no rule.
    EXPECT_EQ(SettingsRules(), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvexclusions>\n" +
                                   typeRule("iso") + typeRule("vmdk") + typeRule(".tmp") +
                                   folderRule(":\\Temp\\") + folderRule(":\\Games\\") +
                                   folderRule(":\\") + "</qvexclusions>\n");

    ASSERT_TRUE(Load());
    struct Case {
        const char* path;
        bool wanted;
    };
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
    };
    // The closing backslash of the key spares "C:\Temporary": ":\Temporary\a.txt" doesn't start
    // with ":\Temp\".
    for (const Case& c : cases) {
        EXPECT_EQ(Wants(c.path), c.wanted) << c.path;
    }
}

TEST_F(ExcludeRuleFilesTest, SettingsWithoutExclusionsAddNoRulesAndTheLoadSucceeds) {
    WriteSettings(SettingsText("", "<qvdirfilter dir=\"C:\\Photos\" whichfiles=\"all\" />\n"));
    // Having nothing to exclude is no failure: the result is a complete rule document with an
    // empty body.
    EXPECT_EQ(SettingsRules(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvexclusions>\n"
              "</qvexclusions>\n");
    ASSERT_TRUE(Load());
    // The count is of buckets, not of single rules, which is why it can stay the same below
    // although the iso rule is added.
    int withoutSettingsRules = count_;
    EXPECT_FALSE(Wants("C:\\Windows\\notepad.exe"));
    EXPECT_TRUE(Wants("C:\\Users\\ann\\cd.iso"));

    WriteSettings(SettingsText("iso", ""));
    ASSERT_TRUE(Load());
    EXPECT_EQ(count_, withoutSettingsRules);  // "*" bucket already there
    EXPECT_FALSE(Wants("C:\\Users\\ann\\cd.iso"));
}

TEST_F(ExcludeRuleFilesTest, MissingSettingsFileFailsTheLoad) {
    Remove(kSettings);
    QvString text;
    EXPECT_FALSE(QvInfoManager::ParseQvInfo_MakeIntoExcludeFileNameRulesXml(&text));
    // On failure the text holds the opening without its end tag, so a caller has to look at the
    // return value before using it.
    EXPECT_STREQ(text.GetCStr(), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvexclusions>\n");
    EXPECT_FALSE(Load());
    EXPECT_FALSE(QvInfoManager::ParseQvInfo_MakeIntoExcludeFileNameRulesXml(nullptr));
}

TEST_F(ExcludeRuleFilesTest, LoadRefusesNullCountAndUnusableEditableFile) {
    EXPECT_FALSE(QvInfoManager::LoadAllExcludeFilenameRulesProperly(index_.get(), nullptr));
    // This load puts all four blocks in the log. Without it the next load would merge them into
    // the emptied file, and the file would have rules again.
    ASSERT_TRUE(Load());
    Write(kEditable, "<qvexclusions>\n</qvexclusions>");
    // Unlike the mandatory file, an editable file without any rule makes the whole load fail.
    EXPECT_FALSE(Load());
}

}  // namespace
