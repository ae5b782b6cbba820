// The scan pass end to end in this process: publishing of the lists, a list
// that cannot be written, leftover working lists, the big-file list and the
// statistics file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qvfaultyfilesystem.h"
#include "qvpacedclock.h"
#include "qvscanner_test_support.h"
#include "settings/qvinfomanager.h"

namespace fs = std::filesystem;

namespace {

class QvScanPassTest : public ::testing::Test {
protected:
    std::string ListE() { return scanner_.ReadData(QvScannerSandbox::ListName(kScanGuidE, 'E')); }

    // The names in "qvscanners" that end with ".future" or ".future_aside".
    std::vector<std::string> WorkingFiles() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scanner_.HostData("qvscanners"))) {
            std::string name = entry.path().filename().string();
            if (name.find(".future") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }

    void WriteSparse(const std::string& windowsPath, int64_t size) {
        ASSERT_TRUE(scanner_.Sandbox().WriteFile(windowsPath, ""));
        ASSERT_EQ(0, truncate(scanner_.Sandbox().HostPath(windowsPath).c_str(), size));
    }

    QvScannerSandbox scanner_;
};

TEST_F(QvScanPassTest, PublishesEachListAndTheFilesOfACompleteScan) {
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    EXPECT_EQ(0u, ListE().find("# GmtMillisThisListWasStarted: "));
    EXPECT_NE(std::string::npos, ListE().find("\nf\t"));
    for (const char* file :
         {"qvscanners\\topdirs.xml", "qvscanners\\filestats.xml", "qvreports\\qvstat_progs.txt",
          "qvreports\\qvstat_qvwarden_perm.txt", "qvreports\\qvstat_max_verify_mounts.txt"}) {
        EXPECT_TRUE(scanner_.DataExists(file)) << file;
    }
    EXPECT_TRUE(WorkingFiles().empty());
    EXPECT_FALSE(scanner_.DataExists("qvscanners\\qvscanner_hour_lock.lck"));
    EXPECT_EQ("yes_none", scanner_.ReadData("qvreports\\qvstat_qvwarden_perm.txt"));
    EXPECT_EQ("no_none", scanner_.ReadData("qvreports\\qvstat_progs.txt"));
}

// A list that cannot be appended to would be published short, and the backup
// would take the missing files for deleted ones: the volume keeps its last
// complete list instead, and the other volumes are published. The pass
// failed all the same: its exit code and the record of a failed pass say
// so, until a pass writes every list again.
TEST_F(QvScanPassTest, VolumeWhoseListCannotBeWrittenKeepsItsLastCompleteList) {
    scanner_.AddVolume('F', kScanGuidF);
    scanner_.WriteSettings({{'E', kScanGuidE}, {'F', kScanGuidF}}, "");
    const std::string listE = QvScannerSandbox::ListName(kScanGuidE, 'E');
    scanner_.Sandbox().WriteFile(std::string(kScanData) + listE, "the last complete list\n");
    {
        QvFaultyFileSystem faults;
        // The header goes in; the lines of the first top directory do not.
        faults.FailOpensAfter(1, 1, 112, std::string(kScanGuidE) + "_e____filelist.dat.future");
        ASSERT_EQ(1, scanner_.Run({"-urgent_refresh_all"}));
    }
    EXPECT_EQ("the last complete list\n", ListE());
    EXPECT_NE(
        std::string::npos,
        scanner_.ReadData(QvScannerSandbox::ListName(kScanGuidF, 'F')).find("F:\\readme.txt"));
    EXPECT_NE(std::string::npos, scanner_.Log().find("ERROR: qvscanner processId="));
    EXPECT_NE(std::string::npos, scanner_.Log().find("could not append to per-vol filelist"));
    EXPECT_TRUE(WorkingFiles().empty());
    const std::string failed = scanner_.ReadData("qvreports\\qvstat_lastpassfailed.xml");
    EXPECT_NE(std::string::npos, failed.find("program=\"qvscanner\"")) << failed;
    EXPECT_NE(std::string::npos, failed.find("reason=\"a file list could not be written")) << failed;

    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    EXPECT_FALSE(scanner_.DataExists("qvreports\\qvstat_lastpassfailed.xml"));
    EXPECT_NE(std::string::npos, ListE().find("E:\\readme.txt"));
}

// A drive whose identity cannot be read is not reported attached, but it is
// not known to be unplugged either: its volume keeps its last complete list
// and the pass ends as a failed one, until a pass can read it again.
TEST_F(QvScanPassTest, ADriveWhoseIdentityCannotBeReadFailsThePass) {
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    const std::string before = ListE();
    ASSERT_TRUE(scanner_.Sandbox().WriteFile("E:\\added while unreadable.txt", "new\n"));
    {
        QvFaultyFileSystem faults;
        faults.FailOpens(1000000, 1117, "qvvol_id.xml");
        EXPECT_EQ(1, scanner_.Run({"-urgent_refresh_all"}));
    }
    EXPECT_EQ(before, ListE());
    EXPECT_NE(std::string::npos,
              scanner_.Log().find("the pass failed: a drive selected for backup could not be "
                                  "listed"));
    EXPECT_NE(std::string::npos,
              scanner_.ReadData("qvreports\\qvstat_lastpassfailed.xml").find("qvscanner"));

    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    EXPECT_FALSE(scanner_.DataExists("qvreports\\qvstat_lastpassfailed.xml"));
    EXPECT_NE(std::string::npos, ListE().find("E:\\added while unreadable.txt"));
}

// A removable drive that is not attached but whose letter answers "not
// ready" (an empty card reader) is an absent drive, as one whose letter is
// gone: the pass goes on with the other drives and does not fail, and the
// absent drive's list is handled as a missing volume's.
TEST_F(QvScanPassTest, ADriveThatAnswersNotReadyIsAbsentNotAFailedPass) {
    scanner_.AddVolume('F', kScanGuidF);
    scanner_.WriteSettings({{'E', kScanGuidE}, {'F', kScanGuidF}}, "");
    const struct {
        const char* what;
        uint32_t error;
    } cases[] = {{"its path is gone", 3}, {"not ready", 21}};
    std::vector<std::string> listsOfE;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
        ASSERT_TRUE(scanner_.Sandbox().WriteFile(std::string("F:\\added while E was away ") +
                                                     std::to_string(c.error) + ".txt",
                                                 "new\n"));
        {
            QvFaultyFileSystem faults;
            faults.FailOpens(1000000, c.error, "E:\\.qvvol\\qvvol_id.xml");
            EXPECT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
        }
        EXPECT_FALSE(scanner_.DataExists("qvreports\\qvstat_lastpassfailed.xml"));
        EXPECT_NE(std::string::npos,
                  scanner_.ReadData(QvScannerSandbox::ListName(kScanGuidF, 'F'))
                      .find("F:\\added while E was away " + std::to_string(c.error) + ".txt"));
        listsOfE.push_back(scanner_.DataExists(QvScannerSandbox::ListName(kScanGuidE, 'E'))
                               ? "kept"
                               : "dropped");
    }
    EXPECT_EQ(listsOfE[0], listsOfE[1]);
}

// The data folder fills up while the lists are written: every list stays as
// the last complete pass left it, and the pass ends as a failed one.
TEST_F(QvScanPassTest, AFullDataFolderWhileTheListsAreWrittenFailsThePass) {
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    const std::string before = ListE();
    ASSERT_TRUE(scanner_.Sandbox().WriteFile("E:\\added while the disk was full.txt", "new\n"));
    {
        QvFaultyFileSystem faults;
        faults.CutWritesTo("_filelist.dat.future", 0);
        EXPECT_EQ(1, scanner_.Run({"-urgent_refresh_all"}));
    }
    EXPECT_EQ(before, ListE());
    EXPECT_NE(std::string::npos,
              scanner_.Log().find("the pass failed: a file list could not be written"));
    EXPECT_NE(std::string::npos,
              scanner_.ReadData("qvreports\\qvstat_lastpassfailed.xml").find("qvscanner"));
}

// A list written whole that cannot be moved into place is not published
// either: the pass ends as a failed one, and the next one publishes it.
TEST_F(QvScanPassTest, AListThatCannotBeMovedIntoPlaceFailsThePass) {
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    const std::string before = ListE();
    ASSERT_TRUE(scanner_.Sandbox().WriteFile("E:\\added while moves failed.txt", "new\n"));
    {
        QvFaultyFileSystem faults;
        faults.FailMovesWhere([](const std::string& from, const std::string&) {
            return from.find("_filelist.dat.future") != std::string::npos;
        });
        EXPECT_EQ(1, scanner_.Run({"-urgent_refresh_all"}));
    }
    EXPECT_EQ(before, ListE());
    EXPECT_NE(std::string::npos,
              scanner_.Log().find("the pass failed: a file list could not be written"));

    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    EXPECT_NE(std::string::npos, ListE().find("E:\\added while moves failed.txt"));
}

// A working list left by an interrupted run already holds the lines of the
// files it listed; a run that appended its own walk would list them twice.
TEST_F(QvScanPassTest, EveryRunStartsALeftoverListAfresh) {
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));  // topdirs.xml now exists
    const std::string working = QvScannerSandbox::ListName(kScanGuidE, 'E') + ".future";
    for (const char* option : {static_cast<const char*>(nullptr), "-urgent_refresh_all"}) {
        const char* run = option != nullptr ? option : "normal";
        scanner_.Sandbox().WriteFile(std::string(kScanData) + working,
                                     "# left by an interrupted run\n");
        scanner_.Sandbox().WriteFile(std::string(kScanData) + "qvscanners\\bigfilelist.dat.future",
                                     "t\t999\tE:\\gone.bin\n");
        ASSERT_EQ(0, option != nullptr ? scanner_.Run({option}) : scanner_.Run({})) << run;
        EXPECT_EQ(std::string::npos, ListE().find("# left by an interrupted run")) << run;
        EXPECT_EQ(0u, ListE().find("# GmtMillisThisListWasStarted: ")) << run;
        EXPECT_NE(std::string::npos, ListE().find("E:\\readme.txt")) << run;
        EXPECT_EQ(std::string::npos,
                  scanner_.ReadData("qvscanners\\bigfilelist.dat").find("gone.bin"))
            << run;
    }
}

// A clock whose first pause of a normal run after the walk listed the
// first folder is also the moment another program asks the scan to stop (as
// the installer or a shutdown does).
class StopWhenListedClock : public QvTestClockFollower {
public:
    StopWhenListedClock(qvhost::QvTestClock& inner, QvScannerSandbox& scanner)
        : QvTestClockFollower(inner), scanner_(scanner) {}
    void SleepMilliseconds(int64_t milliseconds) override {
        inner_.SleepMilliseconds(milliseconds);
        const std::string working = QvScannerSandbox::ListName(kScanGuidE, 'E') + ".future";
        if (!asked_ && milliseconds == 3000 &&
            scanner_.ReadData(working).find("file000.txt") != std::string::npos) {
            asked_ = true;
            scanner_.Sandbox().WriteFile(
                std::string(kScanData) + "qvscanners\\qvscanner_stop_run.txt", "1");
        }
    }
    bool Asked() const { return asked_; }

private:
    QvScannerSandbox& scanner_;
    bool asked_ = false;
};

// A normal run stopped halfway leaves its checkpoint and its working lists;
// between the runs a listed file grows. The next run lists every file once,
// with what it holds now, and the big file once.
TEST_F(QvScanPassTest, ARunAfterAnInterruptedOneListsEveryFileOnce) {
    constexpr int kFolders = 150;
    for (int i = 0; i < kFolders; ++i) {
        char name[40];
        snprintf(name, sizeof name, "E:\\D%03d\\file%03d.txt", i, i);
        ASSERT_TRUE(scanner_.Sandbox().WriteFile(name, "first"));
    }
    WriteSparse("E:\\D000\\big.bin", 600000000);
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));  // topdirs.xml now exists
    {
        StopWhenListedClock stopping(scanner_.Sandbox().Clock(), scanner_);
        qvhost::SetClock(&stopping);
        EXPECT_EQ(0, scanner_.Run({}));
        qvhost::SetClock(&scanner_.Sandbox().Clock());
        ASSERT_TRUE(stopping.Asked());
    }
    // The interrupted run left a list with lines in it.
    const std::string left =
        scanner_.ReadData(QvScannerSandbox::ListName(kScanGuidE, 'E') + ".future");
    ASSERT_NE(std::string::npos, left.find("file000.txt")) << left.substr(0, 400);
    ASSERT_TRUE(scanner_.DataExists("qvscanners\\bigfilelist.dat.future"));
    ASSERT_TRUE(scanner_.Sandbox().WriteFile("E:\\D000\\file000.txt", "changed since"));

    ASSERT_EQ(0, scanner_.Run({}));
    const std::string list = ListE();
    EXPECT_EQ(0u, list.find("# GmtMillisThisListWasStarted: "));
    EXPECT_EQ(std::string::npos, list.find("# GmtMillisThisListWasStarted: ", 1));
    for (int i = 0; i < kFolders; ++i) {
        char name[40];
        snprintf(name, sizeof name, "\\file%03d.txt\n", i);
        size_t at = list.find(name);
        ASSERT_NE(std::string::npos, at) << name;
        EXPECT_EQ(std::string::npos, list.find(name, at + 1)) << name << " listed twice";
    }
    EXPECT_EQ(std::string::npos, list.find("\t5\tE:\\D000\\file000.txt\n"));
    EXPECT_NE(std::string::npos, list.find("\t13\tE:\\D000\\file000.txt\n"));
    EXPECT_EQ("t\t600000000\tE:\\D000\\big.bin\n",
              scanner_.ReadData("qvscanners\\bigfilelist.dat"));
    EXPECT_TRUE(WorkingFiles().empty());
}

// Runs killed before their moves leave temporary files of their own
// ("filestats.xml.future.<process id>.<n>.tmp"): the next pass removes
// them. A temporary file whose writer still runs stays, and so does every
// file that is no such temporary.
TEST_F(QvScanPassTest, TheTemporaryFilesOfKilledRunsAreRemovedByTheNextPass) {
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    const std::string running = std::to_string(getpid());  // this test: it runs
    const std::vector<std::string> killed = {
        "qvscanners\\filestats.xml.future.999999999.3.tmp",
        "qvscanners\\filestats.xml.future.999999998.17.tmp",
        "qvreports\\qvstat_progs.txt.999999999.1.tmp",
    };
    const std::vector<std::string> kept = {
        "qvscanners\\filestats.xml.future." + running + ".4.tmp",
        "qvscanners\\filestats.xml.future.999999999.tmp",
        "qvscanners\\notes.999999999.3.txt",
        "qvscanners\\.999999999.3.tmp",
        "qvscanners\\filestats.xml.future.1234567890.3.tmp",
    };
    for (const std::string& name : killed) {
        ASSERT_TRUE(scanner_.WriteData(name, "half written"));
    }
    for (const std::string& name : kept) {
        ASSERT_TRUE(scanner_.WriteData(name, "not ours to remove"));
    }
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    for (const std::string& name : killed) {
        EXPECT_FALSE(scanner_.DataExists(name)) << name;
    }
    for (const std::string& name : kept) {
        EXPECT_EQ("not ours to remove", scanner_.ReadData(name)) << name;
    }
    EXPECT_NE(std::string::npos,
              scanner_.Log().find("filestats.xml.future.999999999.3.tmp was left by a writer that "
                                  "ended before its move; removed"));
}

// A disk that refuses to delete the files whose path holds a part (a file
// in use by another program, say).
class DeletesRefused : public QvFaultyFileSystem {
public:
    explicit DeletesRefused(std::string pathPart) : pathPart_(std::move(pathPart)) {}
    bool DeleteFile(const std::string& path) override {
        if (path.find(pathPart_) != std::string::npos) {
            QvFileSystem::SetLastError(32);  // in use by another process
            return false;
        }
        return QvFaultyFileSystem::DeleteFile(path);
    }

private:
    std::string pathPart_;
};

// Working lists that cannot be cleared away would be appended to: the run
// lists nothing, keeps the published lists and says it failed.
TEST_F(QvScanPassTest, ALeftoverListThatCannotBeDeletedFailsTheRunBeforeItLists) {
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    const std::string before = ListE();
    const std::string working = QvScannerSandbox::ListName(kScanGuidE, 'E') + ".future";
    scanner_.Sandbox().WriteFile(std::string(kScanData) + working,
                                 "# left by an interrupted run\n");
    {
        DeletesRefused faults("_filelist.dat.future");
        EXPECT_EQ(1, scanner_.Run({}));
    }
    EXPECT_EQ(before, ListE());
    EXPECT_EQ("# left by an interrupted run\n", scanner_.ReadData(working));
    EXPECT_NE(std::string::npos,
              scanner_.Log().find("the pass failed: the working lists of an interrupted pass "
                                  "could not be cleared away"));
    EXPECT_NE(std::string::npos,
              scanner_.ReadData("qvreports\\qvstat_lastpassfailed.xml").find("qvscanner"));
    EXPECT_FALSE(scanner_.DataExists("qvscanners\\qvscanner_hour_lock.lck"));
}

// Exclusion rules that exist but cannot be read leave the walk undone: the
// published lists stay as the last pass left them (a file added since is in
// none), and the run says it failed, by its exit code and the record of a
// failed pass, not that it listed the disk.
// Settings or exclusion rules that cannot be looked at or read fail the
// run: a run that listed nothing must not end as one that listed the disk.
TEST_F(QvScanPassTest, SettingsOrExclusionRulesThatCannotBeReadFailTheRun) {
    const struct {
        const char* what;
        std::function<void(QvFaultyFileSystem&)> refuse;
        const char* logged;
        const char* reason;
    } cases[] = {
        {"exclusion rules not opened",
         [](QvFaultyFileSystem& f) { f.FailOpens(1000, 5, "qvexcluderules_editable.xml"); },
         "LoadAllExcludeFilenameRulesProperly returned false",
         "the exclusion rules could not be read"},
        {"settings not read", [](QvFaultyFileSystem& f) { f.FailOpens(1000, 5, "qvinfo.xml"); },
         "qvinfo.xml could not be read", "the settings could not be read"},
    };
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    ASSERT_TRUE(scanner_.DataExists("qvexcluderules_editable.xml"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = ListE();
        const std::string added = std::string("E:\\added since ") + c.what + ".txt";
        ASSERT_TRUE(scanner_.Sandbox().WriteFile(added, "new\n"));
        {
            // A scan is a process of its own: it has read no settings before.
            QvInfoManager::ForgetSettingsForTesting();
            QvFaultyFileSystem faults;
            c.refuse(faults);
            EXPECT_EQ(1, scanner_.Run({"-urgent_refresh_all"}));
        }
        EXPECT_EQ(before, ListE());
        EXPECT_NE(std::string::npos, scanner_.Log().find(c.logged));
        const std::string failed = scanner_.ReadData("qvreports\\qvstat_lastpassfailed.xml");
        EXPECT_NE(std::string::npos, failed.find("program=\"qvscanner\"")) << failed;
        EXPECT_NE(std::string::npos, failed.find(std::string("reason=\"") + c.reason)) << failed;

        ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
        EXPECT_FALSE(scanner_.DataExists("qvreports\\qvstat_lastpassfailed.xml"));
        EXPECT_NE(std::string::npos, ListE().find(added));
    }
}

TEST_F(QvScanPassTest, NormalRunYieldsTheDiskEveryHundredFoldersAndUrgentRunDoesNot) {
    // 250 folders in one tree below E:\Tree\All.
    for (int i = 0; i < 250; ++i) {
        fs::create_directories(scanner_.Sandbox().DriveFolder('E') + "/Tree/All/f" +
                               std::to_string(i));
    }
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));  // topdirs.xml now exists
    qvhost::QvTestClock& clock = scanner_.Sandbox().Clock();
    int64_t before = clock.SleptMilliseconds();
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    int64_t urgent = clock.SleptMilliseconds() - before;
    before = clock.SleptMilliseconds();
    ASSERT_EQ(0, scanner_.Run({}));
    int64_t normal = clock.SleptMilliseconds() - before;
    EXPECT_EQ(2 * 3000, normal - urgent);
}

TEST_F(QvScanPassTest, BigFilesAndStatisticsCountWhatIsToBeBackedUp) {
    scanner_.WriteSettings({{'E', kScanGuidE}}, "",
                           "<filesetdef filesetname=\"docs\" extensions=\"doc\" />\n"
                           "<filesetdef filesetname=\"zips\" extensions=\"gz, zip\" />\n"
                           "<filesetdef filesetname=\"Pictures\" extensions=\"jpg\" />\n",
                           550);
    WriteSparse("E:\\Media\\exact.bin", 524288000);
    WriteSparse("E:\\Media\\under.bin", 524287999);
    WriteSparse("E:\\Media\\toolarge.bin", 600000000);  // above 550 MB: listed, not selected
    scanner_.Sandbox().WriteFile("E:\\Media\\a.doc", "doc");
    scanner_.Sandbox().WriteFile("E:\\Media\\archive.tar.GZ", "zipped");
    scanner_.Sandbox().WriteFile("E:\\Media\\pic.jpg", "jpeg");

    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    EXPECT_EQ("t\t524288000\tE:\\Media\\exact.bin\nf\t600000000\tE:\\Media\\toolarge.bin\n", [&] {
        // Lines come in the order of the folder's listing.
        std::string text = scanner_.ReadData("qvscanners\\bigfilelist.dat");
        size_t exact = text.find("t\t524288000");
        return exact == 0 ? text : text.substr(exact) + text.substr(0, exact);
    }());
    EXPECT_NE(std::string::npos, ListE().find("\t600000000\tE:\\Media\\toolarge.bin\n"));

    std::string stats = scanner_.ReadData("qvscanners\\filestats.xml");
    EXPECT_EQ(0u, stats.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filestats>\n<progress "
                             "good_for_installer=\"true\" totally_final=\"true\" />\n<info "
                             "datetime=\""));
    for (const char* attribute :
         {" docsnum=\"1\" docstotbytes=\"3\" ", " zipsnum=\"1\" zipstotbytes=\"6\" ",
          " pictnum=\"0\" picttotbytes=\"0\" ", " plat=\"win32\" ",
          " ahguidcreated=\"bad_date\" "}) {
        EXPECT_NE(std::string::npos, stats.find(attribute)) << attribute;
    }
    size_t at = stats.find("everythingtotbytes=\"") + 20;
    int64_t everything = std::stoll(stats.substr(at));
    EXPECT_GE(everything, 524288000LL + 524287999LL);
    EXPECT_LT(everything, 524288000LL + 524287999LL + 600000000LL);
    EXPECT_FALSE(scanner_.DataExists("qvscanners\\filestats.xml.future"));
}

}  // namespace
