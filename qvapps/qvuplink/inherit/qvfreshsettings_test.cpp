/*
 * Runs the rule merge and the settings preparation on a sandboxed disk and compares the files they
 * leave in the unpack folder with expected text. Tests write this computer's files under qvdata
 * and the inherited ones under the unpack folder's qvbackup_state_extra, then call Merge or
 * Prepare, which hand over folder and host GUIDs but no file paths. Failure tests hold a
 * QvFaultyFileSystem in an inner scope around that call, so the checks and the retry after it run
 * without its faults. Cases of one test share one sandbox, so files an earlier case left are
 * deleted or rewritten before they could decide a later one.
 */
#include "inherit/qvfreshsettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "donelines/qvdonefiles_test_support.h"
#include "qvfaultyfilesystem.h"
#include "text/qvstring.h"

namespace {

using namespace qvdonetest;

constexpr char kUnpack[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvinherit\\unpack_x";
constexpr char kMine[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvexcluderules_editable.xml";
// The inherited rules lie inside the unpack folder but have the same file name as this computer's,
// so the fault patterns below need the parent folder to tell the two apart.
constexpr char kTheirs[] =
    "C:\\ProgramData\\Quorvane\\qvdata\\qvinherit\\unpack_x\\qvbackup_state_extra\\"
    "qvexcluderules_editable.xml";
constexpr char kResult[] =
    "C:\\ProgramData\\Quorvane\\qvdata\\qvinherit\\unpack_x\\fresh_qvexcluderules_editable.xml";
// Compared byte for byte. It brings its own leading newline, so after a rule line that ends in one
// the result holds an empty line before the marker.
constexpr char kMarker[] = "\n<!-- Below here is from the last Inherit Backup State merge -->\n";

// Rule('a') gives <excludefname_rule plat="all" pattern="*.a" /> without a line end. Callers
// append the newline themselves, as the merged text is compared exactly.
std::string Rule(char name) {
    return std::string("<excludefname_rule plat=\"all\" pattern=\"*.") + name + "\" />";
}

// With endTag false the closing </qvexclusions> is left out, which makes a file that holds rules
// but counts as invalid for the merge.
std::string Rules(const std::string& rules, bool endTag = true) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvexclusions>\n" + rules +
           (endTag ? "</qvexclusions>\n" : "");
}

class FreshRulesTest : public DoneFilesFixture<SandboxBase> {
protected:
    // A failed ASSERT in SetUp keeps googletest from running the test body, so no test runs
    // without its unpack folder.
    void SetUp() override {
        DoneFilesFixture::SetUp();
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(kUnpack));
    }
    // Only the unpack folder is passed. The merge finds both rule files itself, so kMine, kTheirs
    // and kResult have to match the paths it uses.
    bool Merge() {
        const QvString unpack(kUnpack);
        return PrepareFresh_qvexcluderules_editable_xml_ForInheritBackupState(&unpack);
    }
};

TEST_F(FreshRulesTest, KeepsThisComputersRulesAndAddsTheMissingInheritedOnes) {
    const std::string a = Rule('a') + "\n", b = Rule('b') + "\n", c = Rule('c') + "\n",
                      d = Rule('d') + "\n";
    const std::string mine = Rules(a + b);
    // In the first case this computer has a and b and the inherited file a, c and d: a is already
    // there and is not added again, while c and d follow the marker in their inherited order.
    // Where nothing is added, the expected text is this computer's file unchanged, with no marker.
    struct Case {
        const char* what;
        std::string mine;  // "" for none
        std::string theirs;
        std::string expected;
    } cases[] = {
        {"both valid", mine, Rules(a + c + d),
         Rules(a + b + kMarker + Rule('c') + "\n" + Rule('d') + "\n")},
        {"identical", mine, Rules(a + b), mine},
        {"inherited without end tag", mine, Rules(a + c, false), mine},
        {"only inherited valid", "", Rules(c), Rules(c)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // The last case has no file of this computer's own, so the one written by the case before
        // must go. The inherited file needs no delete, as each case overwrites it.
        QvBestEffort(QvFile::ForceDeleteFile(kMine), "test clean-up");
        if (!test.mine.empty()) {
            ASSERT_TRUE(sandbox_.WriteFile(kMine, test.mine));
        }
        ASSERT_TRUE(sandbox_.WriteFile(kTheirs, test.theirs));
        ASSERT_TRUE(Merge());
        EXPECT_EQ(sandbox_.ReadFile(kResult), test.expected);
    }
}

// The rule c below the marker counts as one of this computer's own. The inherited file names the
// same two rules in the other order, so none is missing and the text must come back byte for byte.
TEST_F(FreshRulesTest, AnEarlierMergeInstalledGainsNoSecondMarker) {
    const std::string merged = Rules(Rule('a') + "\n" + kMarker + Rule('c') + "\n");
    ASSERT_TRUE(sandbox_.WriteFile(kMine, merged));
    ASSERT_TRUE(sandbox_.WriteFile(kTheirs, Rules(Rule('c') + "\n" + Rule('a') + "\n")));
    ASSERT_TRUE(Merge());
    EXPECT_EQ(sandbox_.ReadFile(kResult), merged);
}

// No rule file is written here, so both are missing rather than unreadable, and the merge still
// succeeds. The check asks for some rule in the result and does not fix the text of the default.
TEST_F(FreshRulesTest, NeitherValidGivesTheBuiltInDefault) {
    ASSERT_TRUE(Merge());
    EXPECT_NE(sandbox_.ReadFile(kResult).find("excludefname_rule"), std::string::npos);
}

// A rule file that is there but could not be read is not an invalid one:
// the user's own rules are never replaced by the other computer's (or the
// defaults), nor the inherited ones dropped; nothing is prepared, and the
// next attempt merges as ever.
TEST_F(FreshRulesTest, ARuleFileThatCouldNotBeReadPreparesNothing) {
    const std::string mine = Rules(Rule('a') + "\n");
    const std::string theirs = Rules(Rule('c') + "\n");
    const std::string merged = Rules(Rule('a') + "\n" + kMarker + Rule('c') + "\n");
    ASSERT_TRUE(sandbox_.WriteFile(kMine, mine));
    ASSERT_TRUE(sandbox_.WriteFile(kTheirs, theirs));
    // The text "qvdata\qvexcluderules_editable.xml" occurs in this computer's path but not in the
    // inherited one, where "qvbackup_state_extra" stands before the file name. Each fault thus
    // strikes one of the two files.
    struct Case {
        const char* what;
        std::function<void(QvFaultyFileSystem*)> fault;
    } cases[] = {
        {"this computer's file does not open",
         [](QvFaultyFileSystem* f) { f->FailOpens(1, 5, "qvdata\\qvexcluderules_editable.xml"); }},
        {"this computer's file does not read",
         [](QvFaultyFileSystem* f) {
             f->FailReadsOfAfterBytes("qvdata\\qvexcluderules_editable.xml", 0);
         }},
        {"the inherited file does not read",
         [](QvFaultyFileSystem* f) {
             f->FailReadsOfAfterBytes("qvbackup_state_extra\\qvexcluderules_editable.xml", 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The retry at the end of the previous case leaves a merged file, which would make the
        // check for no result fail.
        QvBestEffort(QvFile::ForceDeleteFile(kResult), "test clean-up");
        {
            // The faults end with this block. The file checks and the second Merge below need a
            // disk that reads again.
            QvFaultyFileSystem faults;
            c.fault(&faults);
            EXPECT_FALSE(Merge());
        }
        EXPECT_FALSE(QvFile::FileExists(kResult));
        EXPECT_EQ(sandbox_.ReadFile(kMine), mine);
        ASSERT_TRUE(Merge());
        EXPECT_EQ(sandbox_.ReadFile(kResult), merged);
    }
}

// The fresh settings file: the inherited settings with this computer's
// volumes, and "old_inactive_" dropped from the online name only.
class FreshSettingsTest : public DoneFilesFixture<SandboxBase> {
protected:
    // Both host GUIDs have 24 characters and differ, so a search for one cannot hit the other. The
    // volume GUID has the 28 characters the settings reader asks for.
    static constexpr char kMyHguid[] = "0123456789abcdef01234567";
    static constexpr char kTheirHguid[] = "76543210fedcba9876543210";
    static constexpr char kVolume[] = "v000405071992b590220261f0b1d";

    // The identity names kMyHguid, the text the preparation replaces with kTheirHguid. Without
    // this file Prepare would fail, as a missing system-volume identity is refused.
    void SetUp() override {
        DoneFilesFixture::SetUp();
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(kUnpack));
        ASSERT_TRUE(sandbox_.WriteFile(
            "C:\\ProgramData\\Quorvane\\qvdata\\qvvol_system_volume\\qvvol_id.xml",
            std::string("<qvvol qvVolumeGuid=\"") + kVolume + "\" associated_hguid=\"" + kMyHguid +
                "\" />\n"));
    }
    // The folder filter stands before the online name, so an edit of the
    // first "old_inactive_" in the text would hit the filter.
    static std::string Settings(const std::string& hostname, const std::string& filter) {
        // Host name and filter are inserted as they are. A caller that wants "&" or "<" in a name
        // must pass it already escaped.
        return std::string(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvinfo>\n"
                   "<hard_drives_to_backup>\n    <qvvolume qvVolumeGuid=\"") +
               kVolume +
               "\" mountPointPath=\"C:\\\" />\n</hard_drives_to_backup>\n"
               "<do_backup>\n<qvdirfilter path=\"" +
               filter + "\" />\n</do_backup>\n<settings online_hostname=\"" + hostname +
               "\" />\n</qvinfo>\n";
    }
    // The flag starts as true so that the check proves the call cleared it, on failing calls as
    // well. The GUID arguments go in the order old, then new: kMyHguid is looked for and
    // kTheirHguid put in its place.
    bool Prepare() {
        const QvString unpack(kUnpack), mine(kMyHguid), theirs(kTheirHguid);
        bool mismatch = true;
        const bool ok =
            PrepareFresh_qvinfo_xml_ForInheritBackupState(&unpack, &mismatch, &mine, &theirs);
        EXPECT_FALSE(mismatch);
        return ok;
    }
};

TEST_F(FreshSettingsTest, OnlyTheOnlineNameLosesOldInactive) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
                                   Settings("annpc", "C:\\keep\\")));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kUnpack) + "\\qvbackup_state_extra\\qvinfo.xml",
                                   Settings("old_inactive_oldpc", "C:\\old_inactive_projects\\")));
    ASSERT_TRUE(Prepare());
    const std::string fresh = sandbox_.ReadFile(std::string(kUnpack) + "\\fresh_qvinfo.xml");
    EXPECT_NE(fresh.find("online_hostname=\"oldpc\""), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("C:\\old_inactive_projects\\"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find(std::string("qvVolumeGuid=\"") + kVolume + "\" mountPointPath=\"C:\\\""),
              std::string::npos);
    const std::string identity = sandbox_.ReadFile(std::string(kUnpack) + "\\fresh_qvvol_id.xml");
    EXPECT_NE(identity.find(kTheirHguid), std::string::npos);
    EXPECT_EQ(identity.find(kMyHguid), std::string::npos);
}

// The inherited file is unusable here by being absent, which is no failure: the name "annpc" shows
// that this computer's file was taken as the base.
TEST_F(FreshSettingsTest, AnUnusableInheritedFileLeavesThisComputersSettings) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
                                   Settings("annpc", "C:\\keep\\")));
    ASSERT_TRUE(Prepare());
    const std::string fresh = sandbox_.ReadFile(std::string(kUnpack) + "\\fresh_qvinfo.xml");
    EXPECT_NE(fresh.find("online_hostname=\"annpc\""), std::string::npos);
}

// An inherited settings file that is there but could not be read is no
// missing one: nothing is prepared (this computer's settings are not taken
// in its place, nor the inherited volumes dropped), and the next attempt
// prepares the inherited settings as ever. Facts refused once are no
// failure of the read itself.
TEST_F(FreshSettingsTest, AnInheritedSettingsFileThatCouldNotBeReadPreparesNothing) {
    const std::string inheritedPath = std::string(kUnpack) + "\\qvbackup_state_extra\\qvinfo.xml";
    const std::string freshInfo = std::string(kUnpack) + "\\fresh_qvinfo.xml";
    const std::string freshIdentity = std::string(kUnpack) + "\\fresh_qvvol_id.xml";
    ASSERT_TRUE(sandbox_.WriteFile("C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
                                   Settings("annpc", "C:\\keep\\")));
    ASSERT_TRUE(sandbox_.WriteFile(inheritedPath, Settings("old_inactive_oldpc", "C:\\x\\")));
    struct Case {
        const char* what;
        std::function<void(QvFaultyFileSystem*)> fault;
        // What Prepare must answer while the fault is active. False also means that neither fresh
        // file may exist and that a retry without faults has to succeed.
        bool prepared;
    } cases[] = {
        {"the inherited file does not open",
         [](QvFaultyFileSystem* f) { f->FailOpens(1, 5, "qvbackup_state_extra\\qvinfo.xml"); },
         false},
        {"the inherited file does not read",
         [](QvFaultyFileSystem* f) {
             f->FailReadsOfAfterBytes("qvbackup_state_extra\\qvinfo.xml", 10);
         },
         false},
        {"the inherited file's facts refused once",
         [](QvFaultyFileSystem* f) { f->FailFactsOf("qvbackup_state_extra\\qvinfo.xml", 1); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case ends with both fresh files written, by the faulted run or by the retry, so
        // they are removed before the next one looks for their absence.
        QvBestEffort(QvFile::ForceDeleteFile(freshInfo.c_str()), "test clean-up");
        QvBestEffort(QvFile::ForceDeleteFile(freshIdentity.c_str()), "test clean-up");
        {
            QvFaultyFileSystem faults;
            c.fault(&faults);
            EXPECT_EQ(Prepare(), c.prepared);
        }
        if (!c.prepared) {
            EXPECT_FALSE(QvFile::FileExists(freshInfo.c_str()));
            EXPECT_FALSE(QvFile::FileExists(freshIdentity.c_str()));
            ASSERT_TRUE(Prepare());
        }
        // Reached on both paths: the text comes from the faulted run when that was to succeed,
        // otherwise from the retry. In either case the inherited name must be there.
        EXPECT_NE(sandbox_.ReadFile(freshInfo).find("online_hostname=\"oldpc\""), std::string::npos)
            << sandbox_.ReadFile(freshInfo);
    }
}

// The fresh identity is installed over the system volume's own by the swap:
// it is prepared only from an identity file read whole and not empty, never
// written with nothing in it. The faults strike once this computer's
// settings are read, after the attached volumes were queried, so that they
// meet the identity read of the preparation itself.
TEST_F(FreshSettingsTest, TheFreshIdentityIsPreparedOnlyFromAnIdentityReadWhole) {
    const std::string identityPath =
        "C:\\ProgramData\\Quorvane\\qvdata\\qvvol_system_volume\\qvvol_id.xml";
    const std::string freshIdentity = std::string(kUnpack) + "\\fresh_qvvol_id.xml";
    // The identity as the volume code writes it, so that no step before the
    // read of the preparation takes it for one to repair.
    const std::string identity =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvvolume vguid=\"") +
        kVolume + "\" associated_hguid=\"" + kMyHguid + "\" />\n</contents>\n";
    ASSERT_TRUE(sandbox_.WriteFile("C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
                                   Settings("annpc", "C:\\keep\\")));
    struct Case {
        const char* what;
        // Most cases set a fault on the object passed in. The first ignores it and really empties
        // the file on the sandbox disk.
        std::function<void(QvFaultyFileSystem*)> fault;
        bool prepared;
        std::string left;  // the identity file afterwards
    } cases[] = {
        {"emptied", [&](QvFaultyFileSystem*) { ASSERT_TRUE(sandbox_.WriteFile(identityPath, "")); },
         false, ""},
        {"does not open",
         [](QvFaultyFileSystem* f) { f->FailOpens(1, 5, "qvvol_system_volume\\qvvol_id.xml"); },
         false, identity},
        {"does not read",
         [](QvFaultyFileSystem* f) {
             f->FailReadsOfAfterBytes("qvvol_system_volume\\qvvol_id.xml", 0);
         },
         false, identity},
        {"facts refused once",
         [](QvFaultyFileSystem* f) { f->FailFactsOf("qvvol_system_volume\\qvvol_id.xml", 1); },
         true, identity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, since the first one leaves the file empty.
        ASSERT_TRUE(sandbox_.WriteFile(identityPath, identity));
        QvBestEffort(QvFile::ForceDeleteFile(freshIdentity.c_str()), "test clean-up");
        {
            QvFaultyFileSystem faults;
            // Shows that the hook ran. Without this check the last case, which expects success,
            // would pass even if its fault had never been set.
            bool struck = false;
            // The pattern names this computer's settings file. When a read of it is closed, the
            // case's fault is added to the same object, in the middle of the running Prepare.
            faults.OnCloseOfRead("qvdata\\qvinfo.xml", [&] {
                c.fault(&faults);
                struck = true;
            });
            EXPECT_EQ(Prepare(), c.prepared);
            EXPECT_TRUE(struck);
        }
        // The preparation writes a copy and must leave the system volume's own identity file
        // alone, whether it succeeds or fails.
        EXPECT_EQ(sandbox_.ReadFile(identityPath), c.left);
        if (c.prepared) {
            EXPECT_NE(sandbox_.ReadFile(freshIdentity).find(kTheirHguid), std::string::npos);
        } else {
            EXPECT_FALSE(QvFile::FileExists(freshIdentity.c_str()));
        }
    }
}

// Names the reader unescapes are written back escaped once: an online name
// and a mount point holding "&", "<" or the text "&amp;" stay as they were.
TEST_F(FreshSettingsTest, NamesHoldingEntitiesStayAsTheyWere) {
    // Differs from kVolume in its last two characters, so it counts as a second volume beside C:.
    constexpr char kOtherVolume[] = "v000405071992b590220261f0b2e";
    std::string mine = Settings("annpc", "C:\\keep\\");
    // The stored "R&amp;amp;D &lt;1&gt;" stands for the name "R&amp;D <1>". Read and written once
    // each, it comes back the same. Escaping without unescaping would give "&amp;amp;amp;", and
    // unescaping twice would end as "R&amp;D".
    mine.insert(mine.find("</hard_drives_to_backup>"),
                std::string("    <qvvolume qvVolumeGuid=\"") + kOtherVolume +
                    "\" mountPointPath=\"D:\\R&amp;amp;D &lt;1&gt;\\\" />\n");
    ASSERT_TRUE(sandbox_.WriteFile("C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml", mine));
    ASSERT_TRUE(
        sandbox_.WriteFile(std::string(kUnpack) + "\\qvbackup_state_extra\\qvinfo.xml",
                           Settings("old_inactive_R&amp;amp;D &amp; &lt;pc&gt;", "C:\\x\\")));
    ASSERT_TRUE(Prepare());
    const std::string fresh = sandbox_.ReadFile(std::string(kUnpack) + "\\fresh_qvinfo.xml");
    // The name comes from the inherited file and loses its prefix on the way, so the entities must
    // survive that edit too.
    EXPECT_NE(fresh.find("online_hostname=\"R&amp;amp;D &amp; &lt;pc&gt;\""), std::string::npos)
        << fresh;
    // This volume stands only in this computer's settings, so finding it also shows that it was
    // carried into the rebuilt list.
    EXPECT_NE(fresh.find("mountPointPath=\"D:\\R&amp;amp;D &lt;1&gt;\\\""), std::string::npos)
        << fresh;
}

}  // namespace
