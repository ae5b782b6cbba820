// The todo list production over fixture file lists: what is sent, what
// waits, what is counted, and the files it leaves for the control panel.
#include "todo/qvtodoproduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fileids/qvfileids.h"
#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "pass/qvpassend.h"
#include "pass/qvtodofile_test_support.h"
#include "pass/qvvolbackupstats.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvuiutil.h"
#include "text/qvhashtable.h"
#include "todo/qvfirstbackup.h"

namespace {

constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kMine[] = "0123456789abcdef01234567";
constexpr char kGuidE[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kGuidF[] = "v00bb1b2c3d4e5f6a7b8c9d0e1f2";
constexpr int64_t kNow = kSandboxStartGmtMillis;
constexpr int64_t kHour = 3600000;
constexpr int64_t kLarge = 104857600;

std::string Hex16(int64_t value) {
    char text[17];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string Data(const std::string& relative) {
    return kData + relative;
}

// A file of a file list: its time, size and path.
struct ListedFile {
    int64_t time;
    int64_t size;
    std::string path;
};

std::string FileLine(const ListedFile& file) {
    return "f\t" + Hex16(file.time) + "\t" + std::to_string(file.size) + "\t" + file.path + "\n";
}

// The done files' verdict as the tests want it.
class FakeDoneFiles : public QvDoneFileIndexSource {
public:
    int FoldDoneFilesIntoIndexes(QvHashTable* index, QvHashTable*) override {
        if (unlisted) {
            return -1;
        }
        readEveryFile = !unread;
        for (const auto& [id, time] : lastModified) {
            char* value = static_cast<char*>(malloc(17));
            snprintf(value, 17, "%s", time.c_str());
            index->Insert(id.c_str(), value);
        }
        return lastModified.empty() ? 0 : 3;
    }

    bool LastFoldReadEveryFile() const override { return readEveryFile; }

    std::map<std::string, std::string> lastModified;  // file id to time text
    bool unlisted = false;                            // the done folder could not be listed
    bool unread = false;                              // a done file could not be read whole
    bool readEveryFile = true;
};

class QvTodoProductionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test is a pass of its own: a failure an earlier one marked
        // (a todo file that could not be named) is not this one's.
        ForgetPassFailureForTesting();
        QvFile::ForgetCachedFolders();
        QvUiUtil::FreeCachedInstallInfo();
        QvInfoManager::FreeCachedHguid();
        QvInfoManager::ForgetSettingsForTesting();
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                       std::string("<contents hguid=\"") + kMine + "\" />\n"));
        for (char letter : {'E', 'F'}) {
            qvhost::QvDrive drive;
            drive.letter = letter;
            sandbox_.AddDrive(drive);
        }
        ASSERT_TRUE(sandbox_.WriteFile("E:\\Photos\\keep.txt", "x"));
        ASSERT_TRUE(sandbox_.WriteFile("F:\\Docs\\keep.txt", "x"));
        ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidE, kMine, nullptr));
        ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("F:\\", kGuidF, kMine, nullptr));
        ASSERT_TRUE(sandbox_.WriteFile(
            Data("qvinfo.xml"),
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvinfo>\n"
                        "<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") +
                kGuidE + "\" mountPointPath=\"E:\\\" />\n<qvvolume qvVolumeGuid=\"" + kGuidF +
                "\" mountPointPath=\"F:\\\" />\n</hard_drives_to_backup>\n"
                "<do_backup dst_type=\"qvdatacenter\" dst_fileformat=\"qvff\" "
                "max_filesize_mb=\"4000\">\n</do_backup>\n</qvinfo>\n"));
        ASSERT_TRUE(sandbox_.WriteFile(
            Data("qvvolumes.xml"),
            std::string("<contents>\n<qvvol_metadata lastAssignedQvVolShortId=\"00b\" />\n"
                        "<qvvolume qvVolumeGuid=\"") +
                kGuidE + "\" mountPointPathHex=\"453a5c\" />\n<qvvolume qvVolumeGuid=\"" + kGuidF +
                "\" mountPointPathHex=\"463a5c\" />\n</contents>\n"));
        ASSERT_TRUE(sandbox_.WriteFile(Data("qvbackup\\qvfileids.dat"),
                                       "0000000000000001\tC:\\xxyzz_first_line.txt\n"));
        ASSERT_TRUE(sandbox_.WriteFile(Data("qvbackup\\qvlastassignedfileid.dat"), "1"));
        WriteList(kGuidF, "f", {});
    }

    void WriteList(const char* guid, const char* drive, const std::vector<ListedFile>& files,
                   const std::string& header = "") {
        std::string text = header.empty()
                               ? "# GmtMillisThisListWasStarted: " + Hex16(kNow - kHour) +
                                     ", GmtDateTime: Thu Feb 29 11:34:56 2024\n"
                               : header;
        for (const ListedFile& file : files) {
            text += FileLine(file);
        }
        ASSERT_TRUE(sandbox_.WriteFile(
            Data("qvscanners\\") + guid + "_" + drive + "____filelist.dat", text));
    }

    void Produce() { ProduceTodoListOfFilesToBeBackedUp(nullptr, &doneFiles_); }

    std::string TodoPath(const char* ending = "_0.dat") {
        return Data("qvbackup\\qvdatacenter\\qv_todo_20240229") + ending;
    }

    // The paths of the todo file in file order (none when there is none).
    std::vector<std::string> Sent() { return QvTodoPaths(sandbox_.ReadFile(TodoPath())); }

    // The file id the production gave a path.
    std::string IdOf(const std::string& path) {
        std::string ids = sandbox_.ReadFile(Data("qvbackup\\qvfileids.dat"));
        size_t at = ids.find("\t" + path + "\n");
        return at == std::string::npos || at < 16 ? "" : ids.substr(at - 16, 16);
    }

    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
    FakeDoneFiles doneFiles_;
};

// A full disk: the new file ids and the todo list cannot be written. No todo
// file is left, and the pass is marked failed, so it does not end as a
// successful pass that sent nothing.
TEST_F(QvTodoProductionTest, AFullDiskMarksThePassFailed) {
    WriteList(kGuidE, "e", {{kNow - 10 * kHour, 10, "E:\\Photos\\new.jpg"}});
    ForgetPassFailureForTesting();
    {
        QvFaultyFileSystem faults;
        faults.CutWritesTo("qvbackup", 0);
        Produce();
    }
    EXPECT_TRUE(Sent().empty());
    ASSERT_NE(PassFailureReason(), nullptr);
    EXPECT_NE(std::string(PassFailureReason()).find("disk full"), std::string::npos);
    ForgetPassFailureForTesting();
    Produce();
    EXPECT_EQ(Sent(), std::vector<std::string>{"E:\\Photos\\new.jpg"});
    EXPECT_EQ(PassFailureReason(), nullptr);
}

// The first backup ends when little is left, but never with a pass that
// could not record what it sent: those files count as left only to the
// pass after it.
TEST_F(QvTodoProductionTest, AFailedPassDeclaresNoEndOfTheFirstBackup) {
    WriteList(kGuidE, "e", {{kNow - 10 * kHour, 10, "E:\\Photos\\new.jpg"}});
    const std::string ended = Data("qvreports\\qvstat_endfirstbackupmillis.txt");
    MarkPassFailed("a done line could not be appended (is the data folder's disk full?)");
    EXPECT_FALSE(DeclareVictoryOnInitialUploadIfAppropriate(&doneFiles_));
    EXPECT_FALSE(QvFile::FileExists(ended.c_str()));
    ForgetPassFailureForTesting();
    EXPECT_TRUE(DeclareVictoryOnInitialUploadIfAppropriate(&doneFiles_));
    EXPECT_TRUE(QvFile::FileExists(ended.c_str()));
    // The end it recorded is never written over on a look that failed.
    ASSERT_TRUE(sandbox_.WriteFile(ended, "1700000000000\n"));
    {
        QvFaultyFileSystem faults;
        faults.FailFactsOf("qvstat_endfirstbackupmillis.txt", 1000);
        DeclareVictoryOnInitialUploadIfAppropriate(&doneFiles_);
    }
    EXPECT_EQ("1700000000000\n", sandbox_.ReadFile(ended));
}

// A production that cannot tell what is left stops early, and the pass it
// serves fails: it never ends as a pass that found nothing to send, and the
// first backup is not declared over while 50 files of 100 MB wait. The same
// lists, read whole by the next production, schedule all 50.
TEST_F(QvTodoProductionTest, AProductionThatStopsEarlyFailsThePassAndDeclaresNothing) {
    std::vector<ListedFile> files;
    std::vector<std::string> paths;
    for (int i = 0; i < 50; ++i) {
        char path[32];
        snprintf(path, sizeof path, "E:\\Video\\clip%02d.mp4", i);
        files.push_back({kNow - 10 * kHour, kLarge, path});
        paths.push_back(path);
    }
    WriteList(kGuidE, "e", files);
    const std::string fList = Data("qvscanners\\") + kGuidF + "_f____filelist.dat";
    const std::string fText = sandbox_.ReadFile(fList);
    const std::string ended = Data("qvreports\\qvstat_endfirstbackupmillis.txt");
    const std::string completed = Data("qvreports\\qvstat_lastbackupcompleted.xml");
    struct Case {
        const char* name;
        const char* reason;
        std::function<void(QvFaultyFileSystem&)> breakIt;
    } cases[] = {
        {"a file list that cannot be opened", "a volume's file list could not be read",
         [&](QvFaultyFileSystem& faults) { faults.FailOpens(100, 5, "_e____filelist.dat"); }},
        {"a file list the disk refuses half-way", "a volume's file list could not be read",
         [&](QvFaultyFileSystem& faults) {
             faults.FailReadsOfAfterBytes("_e____filelist.dat", 1000);
         }},
        {"exclusion rules that cannot be read", "the exclusion rules could not be loaded",
         [&](QvFaultyFileSystem& faults) {
             faults.FailOpens(100, 5, "qvexcluderules_editable.xml");
         }},
        {"a selected volume without its file list",
         "the file lists of the volumes selected for backup could not be found",
         [&](QvFaultyFileSystem&) { ASSERT_TRUE(QvFile::ForceDeleteFile(fList.c_str())); }},
        {"a last assigned file id that cannot be recorded",
         "the last assigned file id could not be recorded",
         [&](QvFaultyFileSystem& faults) {
             ASSERT_TRUE(sandbox_.WriteFile(Data("qvbackup\\qvlastassignedfileid.dat"), "zz"));
             faults.FailMovesWhere([](const std::string&, const std::string& to) {
                 return to.find("qvlastassignedfileid.dat") != std::string::npos;
             });
         }},
        {"a done folder that cannot be listed", "the done files could not be listed",
         [&](QvFaultyFileSystem&) { doneFiles_.unlisted = true; }},
        {"a done file that cannot be read whole", "a done file could not be read",
         [&](QvFaultyFileSystem&) { doneFiles_.unread = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetPassFailureForTesting();
        {
            QvFaultyFileSystem faults;
            c.breakIt(faults);
            EXPECT_FALSE(DeclareVictoryOnInitialUploadIfAppropriate(&doneFiles_));
        }
        EXPECT_FALSE(QvFile::FileExists(ended.c_str()));
        EXPECT_FALSE(QvFile::FileExists(completed.c_str()));
        ASSERT_NE(PassFailureReason(), nullptr);
        EXPECT_STREQ(PassFailureReason(), c.reason);
        EXPECT_TRUE(Sent().empty());

        ForgetPassFailureForTesting();
        doneFiles_.unlisted = false;
        doneFiles_.unread = false;
        ASSERT_TRUE(sandbox_.WriteFile(fList, fText));
        ASSERT_TRUE(sandbox_.WriteFile(Data("qvbackup\\qvlastassignedfileid.dat"), "1"));
        ASSERT_TRUE(sandbox_.WriteFile(Data("qvbackup\\qvfileids.dat"),
                                       "0000000000000001\tC:\\xxyzz_first_line.txt\n"));
        EXPECT_TRUE(ProduceTodoListOfFilesToBeBackedUp(nullptr, &doneFiles_));
        EXPECT_EQ(PassFailureReason(), nullptr);
        EXPECT_EQ(numFilesSched, 50);
        std::vector<std::string> sent = Sent();
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, paths);
    }
    ForgetPassFailureForTesting();
}

// Settings the disk refuses from some read of the production on (or for one
// whole read, all its tries) are not the user's choices: start values would
// select no volume ("nothing to send": the first backup declared complete,
// its end and the last completed backup recorded, every file unsent) and
// raise the size limit from 100 to 4000 MB. Whichever read is refused, the
// settings read at the pass's start stay in force or the pass fails: the
// first backup is never declared complete while fifty files of 50 MB wait,
// nothing above the limit is sent, and a production that goes through
// schedules all fifty.
TEST_F(QvTodoProductionTest, SettingsRefusedMidwayNeverEndTheFirstBackupWithFilesUnsent) {
    ASSERT_TRUE(sandbox_.WriteFile(
        Data("qvinfo.xml"),
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvinfo>\n"
                    "<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") +
            kGuidE + "\" mountPointPath=\"E:\\\" />\n<qvvolume qvVolumeGuid=\"" + kGuidF +
            "\" mountPointPath=\"F:\\\" />\n</hard_drives_to_backup>\n"
            "<do_backup dst_type=\"qvdatacenter\" dst_fileformat=\"qvff\" "
            "max_filesize_mb=\"100\">\n</do_backup>\n</qvinfo>\n"));
    constexpr int64_t kFifty = 52428800;
    std::vector<ListedFile> files;
    for (int i = 0; i < 50; ++i) {
        char path[32];
        snprintf(path, sizeof path, "E:\\Video\\clip%02d.mp4", i);
        files.push_back({kNow - 10 * kHour, kFifty, path});
    }
    const std::string tooLarge = "E:\\Video\\whole_film.mkv";
    files.push_back({kNow - 10 * kHour, 150 * 1048576LL, tooLarge});
    WriteList(kGuidE, "e", files);
    const std::string ended = Data("qvreports\\qvstat_endfirstbackupmillis.txt");
    const std::string completed = Data("qvreports\\qvstat_lastbackupcompleted.xml");
    struct Shape {
        const char* name;
        int opens;
    } shapes[] = {{"every read from then on", 100000}, {"one whole read", 20}};
    int wentThrough = 0;
    int failed = 0;
    for (const Shape& shape : shapes) {
        for (int skip = 0; skip < 60; ++skip) {
            SCOPED_TRACE(std::string(shape.name) + " refused after " + std::to_string(skip) +
                         " opens of the settings");
            ForgetPassFailureForTesting();
            QvInfoManager::ForgetSettingsForTesting();
            // The pass's start.
            ASSERT_EQ(QvSettingsRead::kRead, QvInfoManager::ReadControlPanelSettings());
            bool declared = false;
            {
                QvFaultyFileSystem faults;
                faults.FailOpensAfter(skip, shape.opens, 5, "qvinfo.xml");
                declared = DeclareVictoryOnInitialUploadIfAppropriate(&doneFiles_);
            }
            EXPECT_FALSE(declared);
            EXPECT_FALSE(QvFile::FileExists(ended.c_str()));
            EXPECT_FALSE(QvFile::FileExists(completed.c_str()));
            const std::vector<std::string> sent = Sent();
            EXPECT_EQ(std::find(sent.begin(), sent.end(), tooLarge), sent.end());
            if (PassFailureReason() == nullptr) {
                ++wentThrough;
                EXPECT_EQ(numFilesSched, 50);
                EXPECT_EQ(sent.size(), 50u);
            } else {
                ++failed;
            }
            ASSERT_FALSE(declared);  // one declared end is enough to see
        }
    }
    // Both roads were taken: reads the production could not do without, and
    // re-reads whose refusal the earlier settings cover.
    EXPECT_GT(wentThrough, 0);
    EXPECT_GT(failed, 0);
    ForgetPassFailureForTesting();
}

// File ids that could not be looked at or read (or that are gone) are not
// taken for none: every file would look new. The production sends nothing,
// hands out no id and fails the pass; the process goes on (it used to end
// as an orderly pass with nothing sent). The next production sends all.
TEST_F(QvTodoProductionTest, FileIdsThatCannotBeReadFailThePassAndHandOutNoId) {
    WriteList(kGuidE, "e", {{kNow, 1, "E:\\a.txt"}, {kNow, 2, "E:\\b.txt"}});
    const std::string ids = Data("qvbackup\\qvfileids.dat");
    const std::string idsBefore = sandbox_.ReadFile(ids);
    struct Case {
        const char* name;
        std::function<void(QvFaultyFileSystem&)> breakIt;
    } cases[] = {
        {"its facts refused",
         [](QvFaultyFileSystem& faults) { faults.FailFactsOf("qvfileids.dat", 1000); }},
        {"its opening refused",
         [](QvFaultyFileSystem& faults) { faults.FailOpens(100, 5, "qvfileids.dat"); }},
        {"its reading refused",
         [](QvFaultyFileSystem& faults) { faults.FailReadsOfAfterBytes("qvfileids.dat", 0); }},
        {"the file gone",
         [&](QvFaultyFileSystem&) { ASSERT_TRUE(QvFile::ForceDeleteFile(ids.c_str())); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In a child, so that a production that ends the process is seen.
        EXPECT_EXIT(
            {
                ForgetPassFailureForTesting();
                bool produced = true;
                {
                    QvFaultyFileSystem faults;
                    c.breakIt(faults);
                    produced = ProduceTodoListOfFilesToBeBackedUp(nullptr, &doneFiles_);
                }
                const bool idsKept =
                    !QvFile::FileExists(ids.c_str()) || sandbox_.ReadFile(ids) == idsBefore;
                const bool failed = PassFailureReason() != nullptr &&
                                    std::string(PassFailureReason()) == kFileIdsNotRead;
                exit(!produced && failed && Sent().empty() && idsKept ? 3 : 4);
            },
            ::testing::ExitedWithCode(3), "");
        ASSERT_TRUE(sandbox_.WriteFile(ids, idsBefore));
    }
    ForgetPassFailureForTesting();
    EXPECT_TRUE(ProduceTodoListOfFilesToBeBackedUp(nullptr, &doneFiles_));
    EXPECT_EQ(PassFailureReason(), nullptr);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"E:\\a.txt", "E:\\b.txt"}));
}

TEST_F(QvTodoProductionTest, NewAndChangedFilesAreSentUnchangedOnesAreNot) {
    const std::vector<ListedFile> files = {
        {kNow - 10 * kHour, 10, "E:\\Photos\\new.jpg"},
        {kNow - 10 * kHour, 20, "E:\\Photos\\same.jpg"},
        {kNow - 10 * kHour, 30, "E:\\Photos\\newer.jpg"},
        {kNow - 90 * kHour, 40, "E:\\Photos\\older_copy.jpg"},
    };
    WriteList(kGuidE, "e", files);
    ASSERT_TRUE(sandbox_.WriteFile(Data("qvbackup\\qvfileids.dat"),
                                   "0000000000000001\tC:\\xxyzz_first_line.txt\n"
                                   "0000000000000002\tE:\\Photos\\same.jpg\n"
                                   "0000000000000003\tE:\\Photos\\newer.jpg\n"
                                   "0000000000000004\tE:\\Photos\\older_copy.jpg\n"));
    ASSERT_TRUE(sandbox_.WriteFile(Data("qvbackup\\qvlastassignedfileid.dat"), "4"));
    doneFiles_.lastModified = {
        {"0000000000000002", Hex16(kNow - 10 * kHour)},
        {"0000000000000003", Hex16(kNow - 20 * kHour)},
        // A copy put back with an older time differs from every stored version.
        {"0000000000000004", Hex16(kNow - 50 * kHour)},
    };
    Produce();
    std::vector<std::string> expected = {"E:\\Photos\\new.jpg", "E:\\Photos\\newer.jpg",
                                         "E:\\Photos\\older_copy.jpg"};
    EXPECT_EQ(expected, Sent());
    EXPECT_EQ("0000000000000005", IdOf("E:\\Photos\\new.jpg"));
    EXPECT_EQ("5", sandbox_.ReadFile(Data("qvbackup\\qvlastassignedfileid.dat")));
    std::string todo = sandbox_.ReadFile(TodoPath());
    EXPECT_EQ(0u, todo.find("1\t+\t0000000000000005\t" + Hex16(kNow - 10 * kHour) +
                            "\t10\tE:\\Photos\\new.jpg\n"));
    EXPECT_EQ(3, numFilesSched);
    EXPECT_EQ(80, numBytesSched);
    EXPECT_EQ(4, TotFilesSelectedForBackup);
    EXPECT_EQ(100, totBytesSelectedForBackup);
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
        "<totals totnumfilesforbackup=\"4\" totnumbytesforbackup=\"100\" />\n"
        "<qvvolume qvVolumeGuid=\"v00aa1b2c3d4e5f6a7b8c9d0e1f2\" "
        "pervol_sel_for_backup_numfiles=\"4\" pervol_sel_for_backup_numbytes=\"100\" />\n"
        "<qvvolume qvVolumeGuid=\"v00bb1b2c3d4e5f6a7b8c9d0e1f2\" "
        "pervol_sel_for_backup_numfiles=\"0\" pervol_sel_for_backup_numbytes=\"0\" />\n"
        "</contents>\n",
        sandbox_.ReadFile(Data("qvreports\\qvstat_totalbackup.xml")));
    ASSERT_EQ(2, numVolBackupStats);
    EXPECT_STREQ("E:\\", volBackupStatsTable[0].mountPoint.GetCStr());
    EXPECT_EQ(3, volBackupStatsTable[0].scheduledFiles);
    EXPECT_STREQ("v00bb1b2c3d4e5f6a7b8c9d0e1f2_f____", volBackupStatsTable[1].listNameStem);
    EXPECT_NE(std::string::npos,
              sandbox_.ReadFile(Data("qvreports\\qvstat_remainingbackup.xml"))
                  .find("remainingnumfilesforbackup=\"3\" remainingnumbytesforbackup=\"80\""));
}

TEST_F(QvTodoProductionTest, LargeAndMailFilesWaitTwoDaysAfterTheirLastVersion) {
    struct Case {
        int64_t size;
        const char* path;
        int64_t lastVersionHoursAgo;  // negative: in the future
        bool sent;
    } cases[] = {
        {kLarge, "E:\\v\\exactly_100_mib.bin", 1, true},
        {kLarge + 1, "E:\\v\\large_47h.bin", 47, false},
        {kLarge + 1, "E:\\v\\large_49h.bin", 49, true},
        // A last version dated ahead of now (a wrong clock) counts as old:
        // otherwise the file would wait until that date and two days more.
        {kLarge + 1, "E:\\v\\large_5h_ahead.bin", -5, true},
        {kLarge + 1, "E:\\v\\large_3d_ahead.bin", -3 * 24, true},
        {kLarge + 1, "E:\\v\\large_1y_ahead.bin", -365 * 24, true},
        {kLarge + 1, "E:\\v\\large_5y_ahead.bin", -5 * 365 * 24, true},
        {5, "E:\\mail\\e_1h_ahead.emlx", -1, true},
        {5, "E:\\mail\\f_3d_ahead.ics", -3 * 24, true},
        {5, "E:\\mail\\a.emlx", 47, false},
        {5, "E:\\mail\\b.ics", 47, false},
        {5, "E:\\mail\\c.emlx", 49, true},
        {5, "E:\\mail\\d.EMLX", 47, true},
    };
    std::vector<ListedFile> files;
    std::string ids = "0000000000000001\tC:\\xxyzz_first_line.txt\n";
    std::vector<std::string> expected;
    int64_t id = 1;
    for (const Case& c : cases) {
        files.push_back({kNow, c.size, c.path});
        ids += Hex16(++id) + "\t" + c.path + "\n";
        doneFiles_.lastModified[Hex16(id)] = Hex16(kNow - c.lastVersionHoursAgo * kHour);
        if (c.sent) {
            expected.push_back(c.path);
        }
    }
    WriteList(kGuidE, "e", files);
    ASSERT_TRUE(sandbox_.WriteFile(Data("qvbackup\\qvfileids.dat"), ids));
    ASSERT_TRUE(sandbox_.WriteFile(Data("qvbackup\\qvlastassignedfileid.dat"), "20"));
    Produce();
    std::vector<std::string> sent = Sent();
    std::sort(sent.begin(), sent.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, sent);
    EXPECT_EQ(static_cast<int64_t>(std::size(cases)), TotFilesSelectedForBackup);
}

TEST_F(QvTodoProductionTest, APathListedTwiceIsCountedAndSentOnce) {
    WriteList(kGuidE, "e", {{kNow, 10, "E:\\twice.txt"}, {kNow, 10, "E:\\twice.txt"}});
    Produce();
    EXPECT_EQ(std::vector<std::string>{"E:\\twice.txt"}, Sent());
    EXPECT_EQ(1, TotFilesSelectedForBackup);
    EXPECT_EQ("0000000000000002", IdOf("E:\\twice.txt"));
}

TEST_F(QvTodoProductionTest, NothingToSendLeavesNoTodoFileButCountsTheSelection) {
    ASSERT_TRUE(
        sandbox_.WriteFile(Data("qvbackup\\qvfileids.dat"), "0000000000000001\tE:\\same.txt\n"));
    doneFiles_.lastModified = {{"0000000000000001", Hex16(kNow - kHour)}};
    WriteList(kGuidE, "e", {{kNow - kHour, 7, "E:\\same.txt"}});
    ASSERT_TRUE(sandbox_.WriteFile(Data("qvreports\\qvlargefile_requirescopy_live.dat"), "old\n"));
    ASSERT_TRUE(sandbox_.WriteFile(TodoPath("_0_07.dat"), "old todo file\n"));
    Produce();
    EXPECT_FALSE(QvFile::FileExists(TodoPath().c_str()));
    EXPECT_FALSE(QvFile::FileExists(TodoPath("_0_07.dat").c_str()));
    EXPECT_EQ("NONE", sandbox_.ReadFile(Data("qvreports\\qvlist_filesremaining.txt")));
    EXPECT_FALSE(QvFile::FileExists(Data("qvreports\\qvlargefile_requirescopy_live.dat").c_str()));
    EXPECT_FALSE(
        QvFile::FileExists(Data("qvreports\\qvlargefile_requirescopy_live.dat.future").c_str()));
    EXPECT_EQ(1, TotFilesSelectedForBackup);
    EXPECT_EQ(0, numFilesSched);
}

TEST_F(QvTodoProductionTest, AnEmptyFileListStopsOnlyItsOwnVolume) {
    ASSERT_TRUE(sandbox_.WriteFile(Data("qvscanners\\") + kGuidE + "_e____filelist.dat", ""));
    WriteList(kGuidF, "f", {{kNow, 3, "F:\\Docs\\a.txt"}});
    Produce();
    EXPECT_EQ(std::vector<std::string>{"F:\\Docs\\a.txt"}, Sent());
    EXPECT_NE(std::string::npos, log_.Text().find("perVol filelist is empty, nothing to send for "
                                                  "guid v00aa1b2c3d4e5f6a7b8c9d0e1f2"));
}

TEST_F(QvTodoProductionTest, FileListHeadersAndBadLines) {
    WriteList(kGuidE, "e", {{kNow, 1, "E:\\second_line.txt"}},
              FileLine({kNow, 1, "E:\\first_line_is_lost.txt"}));
    ASSERT_TRUE(
        sandbox_.WriteFile(Data("qvscanners\\") + kGuidF + "_f____filelist.dat",
                           "# GmtMillisThisListWasStarted: " + Hex16(kNow - 30 * 24 * kHour) +
                               ", GmtDateTime: x\n" + "f\t" + Hex16(kNow) + "\t12\n" + "f\t" +
                               Hex16(kNow) + "\tx\tF:\\no_number.txt\n" + "d\tF:\\a_folder\n" +
                               // A link (reparse point) is listed but never followed or sent.
                               "s\t" + Hex16(kNow) + "\t5\tF:\\link_to_elsewhere.txt\n"));
    Produce();
    std::vector<std::string> sent = Sent();
    std::sort(sent.begin(), sent.end());
    std::vector<std::string> expected = {"E:\\second_line.txt", "F:\\no_number.txt"};
    EXPECT_EQ(expected, sent);
    EXPECT_EQ(0, volBackupStatsTable[0].listStartGmtMillis);
    const std::string text = log_.Text();
    EXPECT_NE(std::string::npos,
              text.find("perVol filelist with guid v00bb1b2c3d4e5f6a7b8c9d0e1f2 was_produced_more "
                        "than 29 days ago, numDays=30"));
    EXPECT_EQ(std::string::npos, text.find("guid v00aa1b2c3d4e5f6a7b8c9d0e1f2 was_produced"));
    EXPECT_NE(std::string::npos, text.find("ERROR: bad line starting with f in per volume "
                                           "filelist file_of_name="));
}

// A file system on which finished todo files cannot be moved or deleted, so
// old ones stay and take their names.
class StuckTodoFiles : public QvForwardingFileSystem {
public:
    StuckTodoFiles() : QvForwardingFileSystem(QvFileSystem::Default()) {
        previous_ = QvFileSystem::Install(this);
    }
    ~StuckTodoFiles() override { QvFileSystem::Install(previous_); }
    bool Move(const std::string& from, const std::string& to) override {
        return !IsFinishedTodoFile(from) && target_->Move(from, to);
    }
    bool DeleteFile(const std::string& path) override {
        return !IsFinishedTodoFile(path) && target_->DeleteFile(path);
    }

private:
    static bool IsFinishedTodoFile(const std::string& path) {
        return path.find("qv_todo_") != std::string::npos && path.size() > 4 &&
               path.compare(path.size() - 4, 4, ".dat") == 0;
    }
    QvFileSystem* previous_;
};

TEST_F(QvTodoProductionTest, TakesTheFirstFreeTodoNameUpToNinetyEight) {
    WriteList(kGuidE, "e", {{kNow, 1, "E:\\a.txt"}});
    ASSERT_TRUE(sandbox_.WriteFile(TodoPath(), "x"));
    for (int n = 1; n < 98; ++n) {
        char ending[16];
        snprintf(ending, sizeof ending, "_0_%02d.dat", n);
        ASSERT_TRUE(sandbox_.WriteFile(TodoPath(ending), "x"));
    }
    {
        StuckTodoFiles stuck;
        Produce();
    }
    EXPECT_EQ("1\t+\t0000000000000002\t" + Hex16(kNow) + "\t1\tE:\\a.txt\n",
              sandbox_.ReadFile(TodoPath("_0_98.dat")));
    ASSERT_TRUE(sandbox_.WriteFile(TodoPath("_0_98.dat"), "x"));
    {
        StuckTodoFiles stuck;
        Produce();
    }
    EXPECT_EQ("x", sandbox_.ReadFile(TodoPath("_0_98.dat")));
    EXPECT_NE(std::string::npos,
              log_.Text().find("could not move find any open qv_todo_ filenames, bailing!"));
}

TEST_F(QvTodoProductionTest, OldTodoFilesThatCannotBeMovedAsideAreDeletedAndReported) {
    WriteList(kGuidE, "e", {});
    ASSERT_TRUE(sandbox_.WriteFile(TodoPath("_0_03.dat"), "old"));
    {
        QvFaultyFileSystem faulty;
        faulty.FailMoves(1, 1);
        Produce();
    }
    EXPECT_FALSE(QvFile::FileExists(TodoPath("_0_03.dat").c_str()));
    EXPECT_EQ("20240229", sandbox_.ReadFile(Data("qvreports\\qvstat_last_qv_todo_error.txt")));
}

TEST_F(QvTodoProductionTest, ScheduledLargeFilesThatNeedACopyGoToTheLiveList) {
    // The standing list names two files; the live list takes those of them
    // this todo file schedules above 100 MiB (the list records each file's
    // size and time as found on disk, where the fixtures are small).
    const std::string standing = "2\t20240228\t104857601\t" + Hex16(kNow) + "\t";
    ASSERT_TRUE(sandbox_.WriteFile(
        Data("qvreports\\qvlargefile_requirescopy.dat"),
        standing + "E:\\v\\needs_copy.vhd\n" + standing + "E:\\v\\small_now.vhd\n"));
    ASSERT_TRUE(sandbox_.WriteFile("E:\\v\\needs_copy.vhd", "twelve bytes"));
    WriteList(kGuidE, "e",
              {{kNow, kLarge + 1, "E:\\v\\needs_copy.vhd"},
               {kNow, 9, "E:\\v\\small_now.vhd"},
               {kNow, kLarge + 1, "E:\\v\\other.vhd"}});
    Produce();
    const std::string live =
        sandbox_.ReadFile(Data("qvreports\\qvlargefile_requirescopy_live.dat"));
    EXPECT_NE(std::string::npos, live.find("\t12\t"));
    EXPECT_NE(std::string::npos, live.find("\tE:\\v\\needs_copy.vhd\n"));
    EXPECT_EQ(std::string::npos, live.find("small_now"));
    EXPECT_EQ(std::string::npos, live.find("other.vhd"));
    EXPECT_FALSE(
        QvFile::FileExists(Data("qvreports\\qvlargefile_requirescopy_live.dat.future").c_str()));
}

TEST_F(QvTodoProductionTest, TwoDrivesSendTheirSmallestFilesFirst) {
    WriteList(kGuidE, "e", {{kNow, 5, "E:\\b.txt"}, {kNow, 1, "E:\\a.doc"}});
    WriteList(kGuidF, "f", {{kNow, 9, "F:\\z.pdf"}, {kNow, 7, "F:\\y.xls"}});
    Produce();
    std::vector<std::string> expected = {"E:\\a.doc", "F:\\y.xls", "E:\\b.txt", "F:\\z.pdf"};
    EXPECT_EQ(expected, Sent());
    EXPECT_EQ("E:\\a.doc\r\nF:\\y.xls\r\nE:\\b.txt\r\nF:\\z.pdf\r\n",
              sandbox_.ReadFile(Data("qvreports\\qvlist_filesremaining.txt")));
}

// A file system on which the process stops at one write to the file-id
// files: that write gets half its bytes, and no write or move after it
// happens, as if the computer had gone down there.
class StopAtFileIdWrite : public QvForwardingFileSystem {
public:
    explicit StopAtFileIdWrite(int stopAt)
        : QvForwardingFileSystem(QvFileSystem::Default()), stopAt_(stopAt) {
        previous_ = QvFileSystem::Install(this);
    }
    ~StopAtFileIdWrite() override { QvFileSystem::Install(previous_); }
    bool Open(const std::string& path, QvOpenMode mode, QvHostRights rights, int* handle) override {
        const bool opened = target_->Open(path, mode, rights, handle);
        if (opened) {
            fileIdHandle_[*handle] = path.find("qvfileids") != std::string::npos ||
                                     path.find("qvlastassignedfileid") != std::string::npos;
        }
        return opened;
    }
    bool Write(int handle, const void* buffer, uint64_t count, uint64_t* done) override {
        if (!stopped_ && fileIdHandle_[handle] && ++fileIdWrites_ == stopAt_) {
            stopped_ = true;
            QvBestEffort(target_->Write(handle, buffer, count / 2, done),
                         "half a write, then a full disk");
            QvFileSystem::SetLastError(112);
            return false;
        }
        if (stopped_) {
            *done = 0;
            QvFileSystem::SetLastError(112);
            return false;
        }
        return target_->Write(handle, buffer, count, done);
    }
    bool Move(const std::string& from, const std::string& to) override {
        return !stopped_ && target_->Move(from, to);
    }
    int FileIdWrites() const { return fileIdWrites_; }

private:
    QvFileSystem* previous_;
    std::map<int, bool> fileIdHandle_;
    int stopAt_;
    int fileIdWrites_ = 0;
    bool stopped_ = false;
};

TEST_F(QvTodoProductionTest, NoIdIsHandedOutTwiceWhereverThePassStops) {
    // The last-id file is missing, so the production first records the
    // highest id in use, then two new ids and their lines.
    const std::string ids =
        "0000000000000001\tC:\\xxyzz_first_line.txt\n"
        "x00000000000000a0_5_00000\tE:\\big.vhd\n";
    WriteList(kGuidE, "e", {{kNow, 1, "E:\\one.txt"}, {kNow, 2, "E:\\two.txt"}});
    int writes = 0;
    {
        ASSERT_TRUE(sandbox_.WriteFile(Data("qvbackup\\qvfileids.dat"), ids));
        QvBestEffort(QvFile::ForceDeleteFile(Data("qvbackup\\qvlastassignedfileid.dat").c_str()),
                     "test clean-up");
        StopAtFileIdWrite counting(0);
        Produce();
        writes = counting.FileIdWrites();
    }
    ASSERT_EQ(3, writes);  // the recovered last id, the new last id, the new lines
    EXPECT_EQ("00000000000000a2", IdOf("E:\\two.txt"));
    for (int stopAt = 1; stopAt <= writes; ++stopAt) {
        ASSERT_TRUE(sandbox_.WriteFile(Data("qvbackup\\qvfileids.dat"), ids));
        QvBestEffort(QvFile::ForceDeleteFile(Data("qvbackup\\qvlastassignedfileid.dat").c_str()),
                     "test clean-up");
        {
            StopAtFileIdWrite stop(stopAt);
            Produce();
        }
        // The next pass runs whole; afterwards no id is in the file twice
        // and none is above the recorded last id.
        Produce();
        const std::string text = sandbox_.ReadFile(Data("qvbackup\\qvfileids.dat"));
        std::map<std::string, int> seen;
        int64_t highest = 0;
        for (size_t start = 0; start < text.size();) {
            size_t lf = text.find('\n', start);
            std::string line = text.substr(start, lf - start);
            std::string id = line[0] == 'x' ? line.substr(1, 16) : line.substr(0, 16);
            if (id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string::npos) {
                EXPECT_EQ(0, seen[id]++) << stopAt << ": " << id;
                highest = std::max<int64_t>(highest, std::stoll(id, nullptr, 16));
            }
            start = lf == std::string::npos ? text.size() : lf + 1;
        }
        EXPECT_LE(highest, std::stoll(sandbox_.ReadFile(Data("qvbackup\\qvlastassignedfileid.dat")),
                                      nullptr, 16))
            << stopAt;
        EXPECT_EQ(std::vector<std::string>({"E:\\one.txt", "E:\\two.txt"}), Sent()) << stopAt;
    }
}

// The file format the user chose comes from the settings; a settings file
// without it (or without any) falls back to the data centre's own format, and
// one that could not be read gives no format at all: nothing is sent in a
// format nobody chose.
TEST_F(QvTodoProductionTest, DestinationOptionsFallBackToTheDataCentreOnlyWhenTheSettingsSayNothing) {
    struct Case {
        const char* settings;  // null: no settings file
        const char* type;
        const char* format;
    } cases[] = {
        {nullptr, "qvdatacenter", "qvff"},
        {"<qvinfo>\n<do_backup dst_type=\"qvdatacenter\" dst_fileformat=\"zip\" />", "qvdatacenter",
         "zip"},
        {"<qvinfo>\n<do_backup dst_type=\"qvdatacenter\" />", "qvdatacenter", "qvff"},
        {"<qvinfo>\n<do_backup dst_type=\"filesystem\" dst_fileformat=\"zip\" />", "qvdatacenter",
         "qvff"},
        {"<nothing />", "qvdatacenter", "qvff"},
    };
    for (const Case& c : cases) {
        const char* what = c.settings == nullptr ? "no settings file" : c.settings;
        if (c.settings == nullptr) {
            ASSERT_TRUE(QvFile::ForceDeleteFile(Data("qvinfo.xml").c_str()));
        } else {
            ASSERT_TRUE(sandbox_.WriteFile(Data("qvinfo.xml"), c.settings));
        }
        QvString type("x");
        QvString format("y");
        EXPECT_TRUE(GetQvInfoBackupEncryptionOptionsForDstType(
            "qvdatacenter", Data("qvinfo.xml").c_str(), &type, &format))
            << what;
        EXPECT_STREQ(c.type, type.GetCStr()) << what;
        EXPECT_STREQ(c.format, format.GetCStr()) << what;
    }

    ASSERT_TRUE(sandbox_.WriteFile(
        Data("qvinfo.xml"), "<qvinfo>\n<do_backup dst_type=\"qvdatacenter\" dst_fileformat=\"zip\" />"));
    QvFaultyFileSystem faults;
    faults.FailOpens(100, 5, "qvinfo.xml");
    QvString type("x");
    QvString format("y");
    EXPECT_FALSE(GetQvInfoBackupEncryptionOptionsForDstType(
        "qvdatacenter", Data("qvinfo.xml").c_str(), &type, &format));
    EXPECT_STREQ("", type.GetCStr());
    EXPECT_STREQ("", format.GetCStr());
}

}  // namespace
