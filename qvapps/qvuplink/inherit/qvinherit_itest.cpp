// The inheritance jobs against the local data centre, in this process: the
// fetch-and-prepare job downloads and prepares the package of another
// computer of the account (host A) and, as the background service would,
// the swap-in job runs as soon as its flag is raised. This computer is
// host B with a backup state of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "donelines/qvdonefiles_test_support.h"
#include "entry/qvuplinkentry.h"
#include "files/qvlock.h"
#include "inherit/qvinherit.h"
#include "inherit/qvinheritcommands.h"
#include "inherit/qvtransfercommands.h"
#include "qvclock.h"
#include "qvdeployment.h"
#include "qvfaultyfilesystem.h"
#include "qvhttp.h"
#include "qvhttp_test_support.h"
#include "runtime/qvconsole.h"
#include "runtime/qvuplinkrun.h"
#include "state/qvinheritprogress.h"
#include "text/qvstring.h"
#include "text/qvutil.h"
#include "upload/qvzip.h"

namespace {

namespace fs = std::filesystem;
using namespace qvdonetest;

constexpr char kEmail[] = "ann@example.com";
constexpr char kPassword[] = "correct horse battery";
constexpr char kIbsCode[] = "ibs_a1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";

// A host GUID whose even positions carry the given GMT milliseconds (as the
// shared-state tests make them).
std::string HguidMadeAt(int64_t gmtMillis) {
    static const char kHex[] = "0123456789abcdef";
    std::string hguid;
    for (int i = 0; i < 6; ++i) {
        const unsigned byte =
            static_cast<unsigned>((static_cast<uint64_t>(gmtMillis) >> (8 * i)) & 0xff);
        hguid += kHex[byte >> 4];
        hguid += 'a';
        hguid += kHex[byte & 0xf];
        hguid += 'b';
    }
    return hguid;
}

int64_t NowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Hex(const std::string& text) {
    QvString hex;
    QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
    return hex.GetCStr();
}

std::string Settings(const std::string& hostname, const std::string& volume) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvinfo>\n<hard_drives_to_backup>\n"
           "    <qvvolume qvVolumeGuid=\"" +
           volume +
           "\" mountPointPath=\"C:\\\" />\n</hard_drives_to_backup>\n<settings online_hostname=\"" +
           hostname + "\" />\n<do_backup>\n</do_backup>\n</qvinfo>\n";
}

// The same with a second volume, the removable D:.
constexpr char kSecondVolume[] = "v000405071992b590220261f0d2e";
std::string SettingsWithSecondVolume(const std::string& hostname) {
    std::string text = Settings(hostname, "v000405071992b590220261f0b1d");
    const std::string second = std::string("    <qvvolume qvVolumeGuid=\"") + kSecondVolume +
                               "\" mountPointPath=\"D:\\\" />\n";
    text.insert(text.find("</hard_drives_to_backup>"), second);
    return text;
}
std::string Identity(const std::string& vguid, const std::string& hguid) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvvolume vguid=\"" + vguid +
           "\" associated_hguid=\"" + hguid + "\" />\n</contents>\n";
}

std::string Rules(const std::string& pattern) {
    return "<qvexclusions>\n<excludefname_rule plat=\"all\" pattern=\"" + pattern +
           "\" />\n</qvexclusions>\n";
}

// The progress record as the swap-in job left it, before the fetch job
// writes its own last stage over it.
int32_t g_swapInPermille = -1;
std::string g_swapInStage;

// As the background service does: the flag taken, the swap-in job run.
void RunSwapIn() {
    QvBestEffort(
        QvFile::ForceDeleteFile(
            "C:\\ProgramData\\Quorvane\\qvdata\\startqvuplink_ibs_swap_and_commit_flag.txt"),
        "test clean-up");
    InheritBackupStateFromHguid_SwapInCurrentIbsAndCommit();
    int32_t result = 0;
    QvString code, stage, dateTime;
    if (QvUiUtil::InheritBackupState_ReadValuesFrom_qv_ibs_progress_xml(
            &g_swapInPermille, &result, &code, &stage, &dateTime, nullptr))
        g_swapInStage = stage.GetCStr();
}

class InheritTest : public DoneFilesFixture<QvHttpLocalDcTest> {
protected:
    void SetUp() override {
        clock_ = std::make_unique<qvhost::QvTestClock>(NowMillis());
        previousClock_ = qvhost::SetClock(clock_.get());
        DoneFilesFixture::SetUp();
        StartDataCentre();
        WriteInstallFile(kHostGuid, "100",
                         std::string(" qvcaurl=\"https://ca100.") + kQvDevelopmentDomain + "/\"");
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "userPub.pem", "B's own key\n"));
        hostA_ = HguidMadeAt(NowMillis() - 86400000LL * 400);
        Control("POST", "localdc/accounts",
                std::string("{\"email\": \"") + kEmail + "\", \"password\": \"" + kPassword +
                    "\", \"hosts\": [{\"hguid\": \"" + hostA_ + "\"}, {\"hguid\": \"" + kHostGuid +
                    "\"}]}");
        SeedHostA();
        WriteOwnState();
        own_ = Snapshot();
        g_swapInPermille = -1;
        g_swapInStage.clear();
        SetInheritSwapInStarterForTesting(&RunSwapIn);
    }
    void TearDown() override {
        SetInheritSwapInStarterForTesting(nullptr);
        DoneFilesFixture::TearDown();
        qvhost::SetClock(previousClock_);
    }
    std::string Logged() const { return Log(); }
    // A's settings name a second volume, the removable D:, whose identity
    // names this computer: the swap ties it to A.
    void AddSecondVolume() {
        SeedHostA(SettingsWithSecondVolume("old_inactive_annold"));
        ASSERT_TRUE(sandbox_.WriteFile(kSecondIdentity, Identity(kSecondVolume, kHostGuid)));
    }
    static constexpr char kSecondIdentity[] = "D:\\.qvvol\\qvvol_id.xml";
    void ExpectVolumesTiedAtTheNextStart(const std::function<void(QvFaultyFileSystem&)>& fault);

    // What the data centre keeps of host A: one done file and its extras.
    void SeedHostA(const std::string& settings = Settings("old_inactive_annold",
                                                          "v000405071992b590220261f0b1d")) {
        const fs::path host = fs::path(dataCentre_.Storage()) / "ca" / hostA_;
        fs::create_directories(host / "qvdone");
        fs::create_directories(host / "extras");
        std::string done;
        for (int i = 1; i <= 3; ++i) {
            Line line;
            line.hguid = hostA_;
            line.name = "C:\\Users\\ann\\file" + std::to_string(i) + ".txt";
            char id[17];
            snprintf(id, sizeof(id), "%016x", i);
            line.nameId = line.storedId = id;
            done += line.Compose() + "\n";
        }
        std::ofstream(host / "qvdone" / "qv_done_20240101_0.dat", std::ios::binary) << done;
        const QvString zip("C:\\extras.zip");
        const std::string extras = sandbox_.HostPath("C:\\extras.zip");
        for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
                 {"qvinfo.xml", settings},
                 {"qvexcluderules_editable.xml", Rules("*.tmp")},
                 {"qvdc_synchostinfo.xml",
                  "<contents><hostinfo result=\"true\" /></contents>\n"}}) {
            const QvString entry(name.c_str());
            ASSERT_TRUE(
                QvZip::QvAddBufferToZip(&zip, reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int32_t>(text.size()), &entry, 0, false));
        }
        fs::copy_file(extras, host / "extras" / "qvbackup_state_extras.zip",
                      fs::copy_options::overwrite_existing);
        fs::remove(extras);
    }

    // This computer's own backup state, which a failed inheritance must
    // leave exactly as it was.
    void WriteOwnState() {
        Line mine;
        mine.name = "C:\\Users\\bob\\own.txt";
        WriteDoneFile("qv_done_20240301_0.dat", {mine.Compose()});
        const std::string data = kData;
        ASSERT_TRUE(sandbox_.WriteFile(data + "qvinfo.xml",
                                       Settings("bobpc", "v000405071992b590220261f0b1d")));
        ASSERT_TRUE(sandbox_.WriteFile(
            data + "qvvol_system_volume\\qvvol_id.xml",
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvvolume "
                        "vguid=\"v000405071992b590220261f0b1d\" associated_hguid=\"") +
                kHostGuid + "\" />\n</contents>\n"));
        ASSERT_TRUE(sandbox_.WriteFile(data + "qvbackup\\qvfileids.dat",
                                       "00000000000000a1\tC:\\Users\\bob\\own.txt\n"));
        ASSERT_TRUE(sandbox_.WriteFile(data + "qvbackup\\qvlastassignedfileid.dat", "a1"));
        ASSERT_TRUE(sandbox_.WriteFile(data + "qvexcluderules_editable.xml", Rules("*.bak")));
    }

    // Every file of the data and install folders but the inheritance folder
    // and the logs, by host path.
    std::map<std::string, std::string> Snapshot() {
        std::map<std::string, std::string> files;
        for (const char* folder : {kData, kInstall}) {
            const fs::path root = sandbox_.HostPath(folder);
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                const std::string path = entry.path().string();
                if (!entry.is_regular_file() || path.find("qvinherit") != std::string::npos ||
                    path.find("qvlogs") != std::string::npos)
                    continue;
                std::ifstream in(path, std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                files[path] = text.str();
            }
        }
        return files;
    }

    // Runs the fetch-and-prepare job (and the swap-in it hands over to):
    // false when its outcome could not be written in the progress file.
    bool Inherit(const std::string& password = kPassword, const std::string& phrase = "none",
                 const std::string& from = "") {
        const QvString email(Hex(kEmail).c_str());
        const QvString hexPassword(Hex(password).c_str());
        const QvString key(phrase.c_str());
        const QvString hguid((from.empty() ? hostA_ : from).c_str());
        const QvString code(kIbsCode);
        return InheritBackupStateFromHguid_FetchIbsAndPrepIt(&email, &hexPassword, &key, nullptr,
                                                             &hguid, &code);
    }
    // This computer's own exclusion rules cannot be moved back out of the
    // archive: a rollback puts everything else back.
    static void RefuseMovingTheRulesOutOfTheArchive(QvFaultyFileSystem& faulty) {
        faulty.FailMovesWhere([](const std::string& from, const std::string&) {
            return from.find("\\archive_") != std::string::npos &&
                   from.find("qvexcluderules_editable.xml") != std::string::npos;
        });
    }
    QvIbsProgress Progress() {
        QvIbsProgress read;
        QvString code, stage, dateTime;
        EXPECT_TRUE(QvUiUtil::InheritBackupState_ReadValuesFrom_qv_ibs_progress_xml(
            &read.progOutOfThousand, &read.ibsFinalResult, &code, &stage, &dateTime, nullptr));
        read.inheritStage = stage.GetCStr();
        return read;
    }
    // The secrets of the run appear in no log line and in no file of the
    // data and install folders.
    void ExpectNoSecretsLeft() {
        const std::string log = Logged();
        for (const std::string& secret :
             {std::string(kPassword), Hex(kPassword), Hex(kEmail), std::string(kIbsCode)}) {
            const size_t at = log.find(secret);
            EXPECT_EQ(at, std::string::npos)
                << "logged: " << log.substr(log.rfind('\n', at) + 1, 300);
        }
        for (const char* folder : {kData, kInstall}) {
            for (const auto& entry : fs::recursive_directory_iterator(sandbox_.HostPath(folder))) {
                if (!entry.is_regular_file())
                    continue;
                const std::string name = entry.path().filename().string();
                EXPECT_NE(name, "fresh_extra.xml") << entry.path();
                EXPECT_NE(name, "fresh_extra_init.xml") << entry.path();
                std::ifstream in(entry.path(), std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                for (const std::string& secret : {std::string(kPassword), Hex(kPassword)})
                    EXPECT_EQ(text.str().find(secret), std::string::npos) << entry.path();
            }
        }
    }

    std::unique_ptr<qvhost::QvTestClock> clock_;
    qvhost::QvClock* previousClock_ = nullptr;
    std::string hostA_;
    std::map<std::string, std::string> own_;
};

TEST_F(InheritTest, TakesOverAnotherComputersStateAndCommits) {
    Inherit();
    // The swap-in job's own last record: files swapped, 649 of a thousand.
    EXPECT_EQ(g_swapInStage, kIbsStageFinishedSwap);
    EXPECT_EQ(g_swapInPermille, 649);
    const QvIbsProgress progress = Progress();
    EXPECT_EQ(progress.inheritStage, kIbsStageAfterSwap) << Logged();
    EXPECT_EQ(progress.ibsFinalResult, 0);
    // A's done file in place of this computer's own.
    EXPECT_TRUE(Exists(DonePath("qv_done_20240101_0.dat")));
    EXPECT_FALSE(Exists(DonePath("qv_done_20240301_0.dat")));
    EXPECT_EQ(BloatLineCount("qv_done_20240101_0.dat"), 2);
    const std::string data = kData;
    EXPECT_EQ(sandbox_.ReadFile(data + "qvbackup\\qvfileids.dat"),
              "0000000000000001\tC:\\Users\\ann\\file1.txt\n"
              "0000000000000002\tC:\\Users\\ann\\file2.txt\n"
              "0000000000000003\tC:\\Users\\ann\\file3.txt\n");
    EXPECT_EQ(sandbox_.ReadFile(data + "qvbackup\\qvlastassignedfileid.dat"), "3");
    EXPECT_NE(sandbox_.ReadFile(std::string(kInstall) + "qvinstall.xml").find(hostA_),
              std::string::npos);
    EXPECT_NE(sandbox_.ReadFile(data + "qvinfo.xml").find("online_hostname=\"annold\""),
              std::string::npos);
    const std::string rules = sandbox_.ReadFile(data + "qvexcluderules_editable.xml");
    EXPECT_NE(rules.find("*.bak"), std::string::npos);
    EXPECT_NE(rules.find("*.tmp"), std::string::npos);
    EXPECT_NE(sandbox_.ReadFile(data + "qvvol_system_volume\\qvvol_id.xml").find(hostA_),
              std::string::npos);
    EXPECT_EQ(sandbox_.ReadFile(data + "qvreports\\ibs_code.txt"), kIbsCode);
    EXPECT_NE(StoredFile(std::string("ca/") + kHostGuid + "/inherit/commit.xml").find(kIbsCode),
              std::string::npos);
    ExpectNoSecretsLeft();
}

TEST_F(InheritTest, ARefusedCommitLeavesThisComputersOwnStateExactlyAsBefore) {
    Control("POST", "localdc/inherit", "commit=refuse");
    Inherit();
    const QvIbsProgress progress = Progress();
    EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure);
    EXPECT_EQ(progress.ibsFinalResult, 11);
    EXPECT_NE(Logged().find("err_network_commit_failed_e_refused_by_test_switch"),
              std::string::npos);
    EXPECT_EQ(Snapshot(), own_);
    ExpectNoSecretsLeft();
}

// This computer's done files go to the archive, every one: a listing of
// their folder that fails ends the job before anything is handed over, and
// leaves this computer's own state as it was.
TEST_F(InheritTest, AListingOfThisComputersDoneFilesThatFailsEndsTheJob) {
    {
        QvFaultyFileSystem fs;
        fs.FailListings("qvdatacenter");
        Inherit();
    }
    const QvIbsProgress progress = Progress();
    EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure) << Logged();
    EXPECT_EQ(progress.ibsFinalResult, 11);
    EXPECT_NE(Logged().find("FAIL_K_LIST could not list this computer's own qv_done files"),
              std::string::npos);
    EXPECT_EQ(Snapshot(), own_);
    ExpectNoSecretsLeft();
}

// A file whose facts cannot be read once is no missing file: this
// computer's own file is archived all the same, and the package's file is
// installed all the same.
void RunSwapInWithoutTheFactsOfTheFreshSettings() {
    QvFaultyFileSystem faulty;
    faulty.FailFactsOf("fresh_qvinfo.xml", 1);
    RunSwapIn();
}

TEST_F(InheritTest, AFileWhoseFactsCouldNotBeReadIsArchivedAllTheSame) {
    {
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("qvbackup\\qvfileids.dat", 1);
        Inherit();
    }
    EXPECT_EQ(Progress().inheritStage, kIbsStageAfterSwap) << Logged();
    std::string archived;
    for (const auto& entry :
         fs::directory_iterator(sandbox_.HostPath(std::string(kData) + "qvinherit"))) {
        if (entry.path().filename().string().rfind("archive_", 0) == 0) {
            std::ifstream in(entry.path() / "qvfileids.dat", std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            archived = text.str();
        }
    }
    EXPECT_EQ(archived, "00000000000000a1\tC:\\Users\\bob\\own.txt\n");
}

TEST_F(InheritTest, AFileWhoseFactsCouldNotBeReadIsInstalledAllTheSame) {
    SetInheritSwapInStarterForTesting(&RunSwapInWithoutTheFactsOfTheFreshSettings);
    Inherit();
    EXPECT_EQ(Progress().inheritStage, kIbsStageAfterSwap) << Logged();
    EXPECT_NE(
        sandbox_.ReadFile(std::string(kData) + "qvinfo.xml").find("online_hostname=\"annold\""),
        std::string::npos);
}

// Each answer of the data centre that ends the job, and the code the
// progress file then carries.
TEST_F(InheritTest, FailuresEndWithTheirResultCodes) {
    struct Case {
        const char* what;
        std::string password;
        std::string phrase;
        std::string from;
        bool noDisk;
        int32_t code;
    } cases[] = {
        {"private key too short", kPassword, "x", "", false, 2},
        {"disk-space test file", kPassword, "none", "", true, 3},
        {"wrong password", "wrong", "none", "", false, 6},
        {"host not of the account", kPassword, "none", "aaaaaaaaaaaaaaaaaaaaaaaa", false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.noDisk) {
            ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "ibs_fail_disk.txt", "1"));
        }
        Inherit(c.password, c.phrase, c.from);
        QvBestEffort(QvFile::ForceDeleteFile((std::string(kData) + "ibs_fail_disk.txt").c_str()),
                     "test clean-up");
        const QvIbsProgress progress = Progress();
        EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure);
        EXPECT_EQ(progress.progOutOfThousand, 1000);
        EXPECT_EQ(progress.ibsFinalResult, c.code);
        EXPECT_EQ(Snapshot(), own_);
    }
}

TEST_F(InheritTest, AHostilePackageEntryIsRefusedAndNothingLandsOutsideTheUnpackFolder) {
    Control("POST", "localdc/inherit", "hostile_entry=1");
    Inherit();
    const QvIbsProgress progress = Progress();
    EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure);
    EXPECT_EQ(progress.ibsFinalResult, 11);
    EXPECT_NE(Logged().find("refusing entry that leaves the destination folder"),
              std::string::npos);
    EXPECT_FALSE(Exists(std::string(kData) + "qvinherit\\escape.txt"));
    EXPECT_FALSE(Exists(std::string(kData) + "escape.txt"));
    EXPECT_EQ(Snapshot(), own_);
}

TEST_F(InheritTest, APieceOfAnotherClumpIsRefusedAndAskedForAgain) {
    // Every entry in a clump of its own, and one reply that names another
    // clump than the one being fetched.
    Control("POST", "localdc/inherit", "clump_bytes=1\nforeign_clump=1");
    Inherit();
    EXPECT_EQ(Progress().inheritStage, kIbsStageAfterSwap) << Logged();
    EXPECT_NE(Logged().find("whichClumpFromServer="), std::string::npos);
    EXPECT_EQ(sandbox_.ReadFile(std::string(kData) + "qvbackup\\qvlastassignedfileid.dat"), "3");
}

// A download resumed from an earlier, killed run of the same package goes
// on behind the bytes its temporary file holds: a temporary whose size
// could not be had ends the try and keeps its bytes, and the clump is never
// appended behind them on a guess.
TEST_F(InheritTest, AResumedDownloadWhoseTemporaryCouldNotBeLookedAtEndsTheTry) {
    const std::string dateTime = "20240102030405";
    QvIbsProgress earlier;
    earlier.currentIbs = kIbsCode;
    earlier.ibsFileDateTime = dateTime;
    earlier.inheritStage = kIbsStageDownloading;
    earlier.progOutOfThousand = 150;
    ASSERT_TRUE(QvUiUtil::InheritBackupState_WriteOut_qv_ibs_progress_xml(earlier));
    const std::string temp = std::string(kData) + "qvinherit\\downld_" + dateTime + "_" +
                             InheritCodeForNames(kIbsCode) + "_ibs_001.qvtmp";
    const std::string begun = "bytes of the earlier run";
    ASSERT_TRUE(sandbox_.WriteFile(temp, begun));
    {
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("_ibs_001.qvtmp", 1);
        Inherit();
    }
    const QvIbsProgress progress = Progress();
    EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure) << Logged();
    EXPECT_EQ(progress.ibsFinalResult, 11);
    EXPECT_NE(Logged().find("could not look at the download file of clumpNum=1"),
              std::string::npos);
    EXPECT_EQ(sandbox_.ReadFile(temp), begun);
    EXPECT_EQ(Snapshot(), own_);
}

// A resumed run finds the fresh file-id list an earlier, killed run began,
// and the disk refuses its delete: the ids are never appended behind the
// old lines (the swap would install every id twice, the old ones first).
// The job ends, says why, and this computer's own state stays as it was.
TEST_F(InheritTest, AFreshIdListThatCannotBeDeletedBeforeItIsMadeAgainEndsTheJob) {
    const std::string dateTime = "20240102030405";
    QvIbsProgress earlier;
    earlier.currentIbs = kIbsCode;
    earlier.ibsFileDateTime = dateTime;
    earlier.inheritStage = kIbsStageDownloading;
    earlier.progOutOfThousand = 150;
    ASSERT_TRUE(QvUiUtil::InheritBackupState_WriteOut_qv_ibs_progress_xml(earlier));
    const std::string freshIds = std::string(kData) + "qvinherit\\unpack_" + dateTime + "_" +
                                 InheritCodeForNames(kIbsCode) + "\\fresh_qvfileids.dat";
    const std::string begun = "0000000000000001\tC:\\Users\\ann\\file1.txt\n";
    ASSERT_TRUE(sandbox_.WriteFile(freshIds, begun));
    {
        QvFaultyFileSystem faulty;
        faulty.FailDeletesOf("fresh_qvfileids.dat");
        Inherit();
    }
    const QvIbsProgress progress = Progress();
    EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure) << Logged();
    EXPECT_EQ(progress.ibsFinalResult, 11);
    EXPECT_NE(Logged().find("could not delete the fresh qvfileids.dat an earlier run left"),
              std::string::npos);
    EXPECT_EQ(Snapshot(), own_);
    EXPECT_EQ(sandbox_.ReadFile(std::string(kData) + "qvbackup\\qvfileids.dat"),
              "00000000000000a1\tC:\\Users\\bob\\own.txt\n");
}

// This computer's own exclusion rules cannot be moved back out of the
// archive after a refused commit: the rollback is partial, ends with its own
// result, and the archive that still holds the rules outlives the clean-up
// of old inheritance folders.
TEST_F(InheritTest, APartialRollbackKeepsItsArchiveThroughTheCleanUp) {
    Control("POST", "localdc/inherit", "commit=refuse");
    QvFaultyFileSystem faulty;
    RefuseMovingTheRulesOutOfTheArchive(faulty);
    Inherit();
    const QvIbsProgress progress = Progress();
    EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure);
    EXPECT_EQ(progress.ibsFinalResult, 12);
    EXPECT_NE(Logged().find("FAIL_PARTIAL_ROLLBACK"), std::string::npos);
    // Everything else of this computer's own is back in place.
    auto withoutRules = [](std::map<std::string, std::string> files) {
        std::erase_if(files, [](const auto& file) {
            return file.first.ends_with("qvexcluderules_editable.xml");
        });
        return files;
    };
    EXPECT_EQ(withoutRules(Snapshot()), withoutRules(own_));

    const fs::path inherit = sandbox_.HostPath(std::string(kData) + "qvinherit");
    auto folders = [&](const std::string& prefix) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(inherit)) {
            if (entry.is_directory() && entry.path().filename().string().rfind(prefix, 0) == 0)
                found.push_back(entry.path());
        }
        return found;
    };
    const std::vector<fs::path> archives = folders("archive_");
    ASSERT_EQ(archives.size(), 1u);
    auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_EQ(read(archives[0] / "qvexcluderules_editable.xml"), Rules("*.bak"));
    EXPECT_TRUE(fs::exists(archives[0] / "rollback_incomplete.txt"));

    // Five days on, the clean-up deletes the unpack folder of the same day
    // and keeps the archive.
    faulty.FailMovesWhere(nullptr);
    ASSERT_EQ(folders("unpack_").size(), 1u);
    clock_->Advance(5LL * 86400000);
    QvHttp::InheritBackup_CleanupOldInheritFolders();
    EXPECT_TRUE(folders("unpack_").empty());
    EXPECT_EQ(read(archives[0] / "qvexcluderules_editable.xml"), Rules("*.bak"));
}

// A rollback that could not put everything back is finished by the engine's
// next start once the disk lets go: this computer's own state whole, the
// archive no longer kept; a further start finds nothing to do.
TEST_F(InheritTest, TheEnginesNextStartFinishesAPartialRollback) {
    Control("POST", "localdc/inherit", "commit=refuse");
    {
        QvFaultyFileSystem faulty;
        RefuseMovingTheRulesOutOfTheArchive(faulty);
        Inherit();
    }
    ASSERT_EQ(Progress().ibsFinalResult, 12) << Logged();
    ASSERT_NE(Snapshot(), own_);
    QvCapturedConsole console;
    QvUplinkRun run(console);
    const char* line[] = {"-inherit_cleanup"};
    run.SetCommandLine(line, 1);
    EXPECT_EQ(QvDispatch(run), 0) << console.err;
    const QvIbsProgress progress = Progress();
    EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure);
    EXPECT_EQ(progress.ibsFinalResult, 11) << Logged();
    EXPECT_EQ(Snapshot(), own_);
    for (const auto& entry :
         fs::directory_iterator(sandbox_.HostPath(std::string(kData) + "qvinherit"))) {
        EXPECT_FALSE(fs::exists(entry.path() / "rollback_incomplete.txt")) << entry.path();
    }
    const std::string before = Logged();
    EXPECT_TRUE(QvFinishOrUndoInterruptedInheritSwap(nullptr));
    EXPECT_EQ(Logged(), before);
}

// The rollback after a refused commit brings this computer's own state back
// whole when the disk would not show the moved files, or a move took place
// but was reported failed (as one whose folder could not be pushed to the
// disk): a file whose move is in doubt is moved back like any other, never
// left in the archive or in its place.
TEST_F(InheritTest, ARollbackBringsBackFilesWhoseMovesOrLooksFailed) {
    struct Case {
        const char* what;
        std::function<void(QvFaultyFileSystem&)> fault;
    };
    // A move that takes place and answers failure, once, for the first path
    // that fits.
    auto movedButFailed = [this](QvFaultyFileSystem& faulty,
                                 std::function<bool(const std::string& to)> fits) {
        auto done = std::make_shared<bool>(false);
        faulty.FailMovesWhere([this, fits, done](const std::string& from, const std::string& to) {
            if (*done || !fits(to))
                return false;
            *done = true;
            std::error_code error;
            fs::rename(sandbox_.HostPath(from), sandbox_.HostPath(to), error);
            return !error;
        });
    };
    const Case cases[] = {
        {"every look at the archive refused",
         [](QvFaultyFileSystem& faulty) { faulty.FailFactsOf("\\qvinherit\\archive_", 1000000); }},
        {"this computer's file ids moved to the archive, the move reported failed",
         [&](QvFaultyFileSystem& faulty) {
             movedButFailed(faulty, [](const std::string& to) {
                 return to.find("\\archive_") != std::string::npos && to.ends_with("qvfileids.dat");
             });
         }},
        {"the package's done file installed, the move reported failed",
         [&](QvFaultyFileSystem& faulty) {
             movedButFailed(faulty, [](const std::string& to) {
                 return to.ends_with("qvdatacenter\\qv_done_20240101_0.dat");
             });
         }},
    };
    Control("POST", "localdc/inherit", "commit=refuse");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(sandbox_.HostPath(std::string(kData) + "qvinherit"));
        {
            QvFaultyFileSystem faulty;
            c.fault(faulty);
            Inherit();
        }
        const QvIbsProgress progress = Progress();
        EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure) << Logged();
        EXPECT_EQ(progress.ibsFinalResult, 11) << Logged();
        EXPECT_EQ(Snapshot(), own_);
    }
}

// A volume identity that cannot be written back after the commit keeps its
// old text whole, and the inheritance ends failed, not "swapped".
TEST_F(InheritTest, AVolumeIdentityThatCannotBeWrittenStaysWholeAndFailsTheInheritance) {
    AddSecondVolume();
    {
        QvFaultyFileSystem faulty;
        // The disk fills after 20 bytes of the volume's identity file.
        faulty.CutWritesTo("D:\\.qvvol\\qvvol_id.xml", 20);
        Inherit();
    }
    EXPECT_EQ(g_swapInStage, kIbsStageDoneFailure) << Logged();
    const QvIbsProgress progress = Progress();
    EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure);
    EXPECT_EQ(progress.ibsFinalResult, 13);
    // The identity stays whole (not a stub of 20 bytes), and nothing is left
    // beside it.
    EXPECT_EQ(sandbox_.ReadFile(kSecondIdentity), Identity(kSecondVolume, kHostGuid));
    EXPECT_TRUE(sandbox_.TemporaryFilesBeside(kSecondIdentity).empty());
    EXPECT_NE(Logged().find("FAIL_VOLUME_IDENTITY"), std::string::npos);
}

// A volume identity that cannot be read when the volumes are tied to the
// inherited computer is not taken for none: the inheritance ends failed.
TEST_F(InheritTest, AVolumeIdentityThatCannotBeReadFailsTheInheritance) {
    {
        QvFaultyFileSystem faulty;
        // From the moment the swap installs the inherited identity on.
        faulty.AfterMoveTo("qvvol_system_volume\\qvvol_id.xml", [&] {
            faulty.FailOpens(1000, 5, "qvvol_system_volume\\qvvol_id.xml");
            return true;
        });
        Inherit();
    }
    const QvIbsProgress progress = Progress();
    EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure) << Logged();
    EXPECT_EQ(progress.ibsFinalResult, 13);
    EXPECT_NE(Logged().find("could not read volume identity file="), std::string::npos);
}

// A volume identity, or the settings that name the volumes, refused for a
// moment when the volumes are tied to the inherited computer: the read is
// tried again and every volume is tied.
TEST_F(InheritTest, AVolumeIdentityRefusedForAMomentIsTiedAllTheSame) {
    AddSecondVolume();
    {
        QvFaultyFileSystem faulty;
        faulty.FailOpens(1, 23, "D:\\.qvvol\\qvvol_id.xml");
        Inherit();
    }
    EXPECT_EQ(Progress().inheritStage, kIbsStageAfterSwap) << Logged();
    EXPECT_EQ(sandbox_.ReadFile(kSecondIdentity), Identity(kSecondVolume, hostA_));
}

// A committed inheritance whose volumes could not all be tied to the
// inherited computer says so (each identity whole, as it was, the inherited
// state in place), and the engine's next start ties them, once.
void InheritTest::ExpectVolumesTiedAtTheNextStart(
    const std::function<void(QvFaultyFileSystem&)>& fault) {
    AddSecondVolume();
    {
        QvFaultyFileSystem faulty;
        fault(faulty);
        Inherit();
    }
    QvIbsProgress progress = Progress();
    EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure) << Logged();
    EXPECT_EQ(progress.ibsFinalResult, 13);
    EXPECT_NE(Logged().find("FAIL_VOLUME_IDENTITY"), std::string::npos);
    EXPECT_EQ(sandbox_.ReadFile(kSecondIdentity), Identity(kSecondVolume, kHostGuid));
    EXPECT_NE(sandbox_.ReadFile(std::string(kInstall) + "qvinstall.xml").find(hostA_),
              std::string::npos);

    // The engine's next start, a process that reads this computer's host
    // GUID afresh.
    QvUiUtil::FreeCachedInstallInfo();
    QvCapturedConsole console;
    QvUplinkRun run(console);
    const char* line[] = {"-inherit_cleanup"};
    run.SetCommandLine(line, 1);
    EXPECT_EQ(QvDispatch(run), 0) << console.err;
    progress = Progress();
    EXPECT_EQ(progress.inheritStage, kIbsStageFinishedSwap) << Logged();
    EXPECT_EQ(progress.ibsFinalResult, 0);
    EXPECT_EQ(sandbox_.ReadFile(kSecondIdentity), Identity(kSecondVolume, hostA_));
    EXPECT_NE(Logged().find("VOLUME_IDENTITY every volume identity"), std::string::npos);
    // Done once: a further start finds nothing to do.
    const std::string before = Logged();
    EXPECT_TRUE(QvFinishOrUndoInterruptedInheritSwap(nullptr));
    EXPECT_EQ(Logged(), before);
}

// The settings that name the volumes cannot be read when the volumes are
// tied: that is no settings file without volumes.
TEST_F(InheritTest, VolumesWhoseSettingsCannotBeReadAreTiedAtTheNextStart) {
    ExpectVolumesTiedAtTheNextStart([](QvFaultyFileSystem& faulty) {
        // From the moment the swap installs the inherited settings on.
        faulty.AfterMoveTo("qvdata\\qvinfo.xml", [&faulty] {
            faulty.FailOpens(1000, 23, "qvdata\\qvinfo.xml");
            return true;
        });
    });
}

TEST_F(InheritTest, AVolumeIdentityThatCannotBeReplacedIsTiedAtTheNextStart) {
    ExpectVolumesTiedAtTheNextStart([](QvFaultyFileSystem& faulty) {
        faulty.FailMovesWhere([](const std::string&, const std::string& to) {
            return to.ends_with("D:\\.qvvol\\qvvol_id.xml");
        });
    });
}

// The journal of the swap: a line that cannot be pushed to the disk stops
// the swap before the move it describes; the note that the data centre took
// the commit is tried again when refused.
TEST_F(InheritTest, AJournalLineThatCannotBeFlushedMovesNothing) {
    {
        QvFaultyFileSystem faulty;
        faulty.FailSyncsOf("swap_journal");
        Inherit();
    }
    const QvIbsProgress progress = Progress();
    EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure) << Logged();
    EXPECT_EQ(progress.ibsFinalResult, 11);
    EXPECT_NE(Logged().find("FAIL_JOURNAL"), std::string::npos);
    EXPECT_EQ(Snapshot(), own_);
}

// The disk fills while the committed swap records the inherited code: the
// code that was there stays whole (never a stub the installer would take
// for none).
TEST_F(InheritTest, ACodeCutShortAfterTheCommitKeepsTheOneThatWasThere) {
    const std::string codeFile = std::string(kData) + "qvreports\\ibs_code.txt";
    const std::string earlier(28, 'e');
    ASSERT_TRUE(sandbox_.WriteFile(codeFile, earlier));
    {
        QvFaultyFileSystem faulty;
        faulty.CutWritesTo("ibs_code.txt", 5);
        Inherit();
    }
    EXPECT_EQ(Progress().inheritStage, kIbsStageAfterSwap) << Logged();
    EXPECT_EQ(sandbox_.ReadFile(codeFile), earlier);
    EXPECT_NE(Logged().find("FAIL_Z_U write failed during post-commit writing out ibs_code"),
              std::string::npos);
}

TEST_F(InheritTest, ARefusedNoteOfTheCommitIsWrittenAgain) {
    {
        QvFaultyFileSystem faulty;
        faulty.FailWritesHolding("committed\n", 2);
        Inherit();
    }
    EXPECT_EQ(Progress().inheritStage, kIbsStageAfterSwap) << Logged();
    std::string journal;
    for (const auto& entry :
         fs::directory_iterator(sandbox_.HostPath(std::string(kData) + "qvinherit"))) {
        std::ifstream in(entry.path() / "swap_journal.txt");
        std::stringstream text;
        text << in.rdbuf();
        journal += text.str();
    }
    EXPECT_NE(journal.find("\ncommit\ncommitted\n"), std::string::npos) << journal;
}

// ---- A swap-in job killed in the middle -------------------------------------

// A move of the swap itself: this computer's file into the archive, or a
// package file out of the unpack folder into its place.
bool IsSwapMove(const std::string& from, const std::string& to) {
    return to.find("\\qvinherit\\archive_") != std::string::npos ||
           (from.find("\\qvinherit\\unpack_") != std::string::npos &&
            to.find("\\qvinherit\\") == std::string::npos);
}

// Where in the swap the job is killed: just before or just after its move
// number `move` (counted from 1), or at the first move after the data centre
// took the commit (move 0).
struct KillPoint {
    int move;
    bool afterTheMove;
};

void PrintTo(const KillPoint& at, std::ostream* out) {
    *out << (at.move == 0
                 ? std::string("after the commit")
                 : (at.afterTheMove ? "after move " : "before move ") + std::to_string(at.move));
}

std::string Describe(const ::testing::TestParamInfo<KillPoint>& info) {
    if (info.param.move == 0)
        return "AfterTheCommit";
    return (info.param.afterTheMove ? "AfterMove" : "BeforeMove") + std::to_string(info.param.move);
}

class InheritKilledDuringTheSwapTest : public InheritTest,
                                       public ::testing::WithParamInterface<KillPoint> {
protected:
    // In a child process: the inheritance, killed at the point; exit code 9
    // when it was killed there, 7 when the swap ended first.
    void InheritKilledAt(const KillPoint& at) {
        QvFaultyFileSystem faulty;
        int swapMoves = 0;
        const fs::path inherit = sandbox_.HostPath(std::string(kData) + "qvinherit");
        auto committed = [&] {
            for (const auto& entry : fs::directory_iterator(inherit)) {
                std::ifstream in(entry.path() / "swap_journal.txt");
                std::stringstream text;
                text << in.rdbuf();
                if (text.str().find("\ncommitted\n") != std::string::npos)
                    return true;
            }
            return false;
        };
        faulty.FailMovesWhere([&](const std::string& from, const std::string& to) {
            if (at.move == 0) {
                if (committed())
                    _exit(9);
                return false;
            }
            if (IsSwapMove(from, to) && ++swapMoves == at.move && !at.afterTheMove)
                _exit(9);
            return false;
        });
        faulty.AfterMoveTo("", [&] {
            if (at.move != 0 && at.afterTheMove && swapMoves == at.move)
                _exit(9);
            return false;
        });
        Inherit();
        _exit(7);
    }
    void KillTheSwap() {
        EXPECT_EXIT(InheritKilledAt(GetParam()), ::testing::ExitedWithCode(9), "");
        ASSERT_EQ(Progress().inheritStage, kIbsStageSwapping);
    }
    // This computer's state is A's whole, as after an inheritance that ran
    // through.
    void ExpectTheInheritedState() {
        const std::string data = kData;
        EXPECT_TRUE(Exists(DonePath("qv_done_20240101_0.dat")));
        EXPECT_FALSE(Exists(DonePath("qv_done_20240301_0.dat")));
        EXPECT_EQ(sandbox_.ReadFile(data + "qvbackup\\qvfileids.dat"),
                  "0000000000000001\tC:\\Users\\ann\\file1.txt\n"
                  "0000000000000002\tC:\\Users\\ann\\file2.txt\n"
                  "0000000000000003\tC:\\Users\\ann\\file3.txt\n");
        EXPECT_NE(sandbox_.ReadFile(std::string(kInstall) + "qvinstall.xml").find(hostA_),
                  std::string::npos);
        EXPECT_NE(sandbox_.ReadFile(data + "qvvol_system_volume\\qvvol_id.xml").find(hostA_),
                  std::string::npos);
        EXPECT_EQ(sandbox_.ReadFile(data + "qvreports\\ibs_code.txt"), kIbsCode);
    }
};

// Killed anywhere before the data centre took the commit, the swap is
// undone at the next start: this computer's own files, exactly. Killed
// after it, the swap is finished: the other computer's files, whole.
TEST_P(InheritKilledDuringTheSwapTest, TheNextStartFinishesOrUndoesIt) {
    KillTheSwap();
    EXPECT_TRUE(QvFinishOrUndoInterruptedInheritSwap(nullptr));
    const QvIbsProgress progress = Progress();
    if (GetParam().move == 0) {
        EXPECT_EQ(progress.inheritStage, kIbsStageFinishedSwap) << Logged();
        EXPECT_EQ(progress.ibsFinalResult, 0);
        ExpectTheInheritedState();
    } else {
        EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure) << Logged();
        EXPECT_EQ(progress.ibsFinalResult, 11) << Logged();
        EXPECT_EQ(Snapshot(), own_);
    }
    EXPECT_NE(Logged().find("INTERRUPTED_SWAP"), std::string::npos);
    // Done once: a further start finds nothing to do.
    const std::string before = Logged();
    EXPECT_TRUE(QvFinishOrUndoInterruptedInheritSwap(nullptr));
    EXPECT_EQ(Logged(), before);
}

// Eight archive moves (this computer's done file, settings, file ids, key,
// install file and the rest), then ten install moves: the first and last of
// each, steps between, and the end.
INSTANTIATE_TEST_SUITE_P(
    EachStep, InheritKilledDuringTheSwapTest,
    ::testing::Values(KillPoint{1, false}, KillPoint{1, true}, KillPoint{2, true},
                      KillPoint{4, false}, KillPoint{5, true}, KillPoint{7, false},
                      KillPoint{8, true}, KillPoint{9, false}, KillPoint{10, true},
                      KillPoint{12, false}, KillPoint{14, true}, KillPoint{16, false},
                      KillPoint{18, false}, KillPoint{18, true}, KillPoint{0, false}),
    Describe);

// Runs the inheritance in a child process that dies at the third move of
// the swap, as a power cut ends it.
template <typename Run>
void InheritKilledAtTheThirdSwapMove(Run inherit) {
    EXPECT_EXIT(
        {
            QvFaultyFileSystem faulty;
            int swapMoves = 0;
            faulty.FailMovesWhere([&](const std::string& from, const std::string& to) {
                if (IsSwapMove(from, to) && ++swapMoves == 3)
                    _exit(9);
                return false;
            });
            inherit();
            _exit(7);
        },
        ::testing::ExitedWithCode(9), "");
}

// The engine's next start, whatever its command, puts it right before the
// command runs.
TEST_F(InheritTest, TheEnginesNextStartUndoesAnInterruptedSwap) {
    InheritKilledAtTheThirdSwapMove([&] { Inherit(); });
    ASSERT_EQ(Progress().inheritStage, kIbsStageSwapping);
    QvCapturedConsole console;
    QvUplinkRun run(console);
    const char* line[] = {"-inherit_cleanup"};
    run.SetCommandLine(line, 1);
    EXPECT_EQ(QvDispatch(run), 0);
    EXPECT_EQ(Progress().inheritStage, kIbsStageDoneFailure);
    EXPECT_EQ(Snapshot(), own_);
}

// A clock whose first sleep lets go of a lock: the program that held it
// ended its work while the other waited.
class LockLetGoWhileWaiting : public qvhost::QvTestClock {
public:
    LockLetGoWhileWaiting(int64_t start, QvLockHandle* held)
        : qvhost::QvTestClock(start), held_(held) {}
    void SleepMilliseconds(int64_t milliseconds) override {
        if (held_ != nullptr) {
            QvLock::ReleaseFileBasedLock(held_);
            held_ = nullptr;
        }
        qvhost::QvTestClock::SleepMilliseconds(milliseconds);
    }
    bool LetGo() const { return held_ == nullptr; }

private:
    QvLockHandle* held_;
};

// An engine start that finds another program undoing the interrupted swap
// (it holds the swap lock) waits for it; while the lock stays held, it runs
// no command and says why.
TEST_F(InheritTest, AStartThatFindsTheSwapLockHeldWaitsOrRunsNothing) {
    InheritKilledAtTheThirdSwapMove([&] { Inherit(); });
    ASSERT_EQ(Progress().inheritStage, kIbsStageSwapping);
    const std::string lockPath = std::string(kData) + "qvinherit\\swap_in.lock";
    const char* line[] = {"-inherit_cleanup"};

    // Held throughout: the command is refused and the swap left alone.
    QvLockHandle* held = QvLock::GrabFileBasedLock(lockPath.c_str(), 86400, 0, true);
    ASSERT_NE(held, nullptr);
    {
        QvCapturedConsole console;
        QvUplinkRun run(console);
        run.SetCommandLine(line, 1);
        EXPECT_EQ(QvDispatch(run), 1);
        EXPECT_NE(console.err.find("the swap lock is held"), std::string::npos) << console.err;
        EXPECT_EQ(Progress().inheritStage, kIbsStageSwapping);
        EXPECT_EQ(Logged().find("After qvuplink -inherit_cleanup finished"), std::string::npos);
    }

    // Let go while this start waits: it undoes the swap, then runs.
    LockLetGoWhileWaiting clock(clock_->NowGmtMilliseconds(), held);
    qvhost::SetClock(&clock);
    QvCapturedConsole console;
    QvUplinkRun run(console);
    run.SetCommandLine(line, 1);
    const int exitCode = QvDispatch(run);
    qvhost::SetClock(clock_.get());
    EXPECT_TRUE(clock.LetGo());
    EXPECT_EQ(exitCode, 0) << console.err;
    EXPECT_EQ(Progress().inheritStage, kIbsStageDoneFailure) << Logged();
    EXPECT_EQ(Snapshot(), own_);
}

// A stop request left from before is removed when the job starts; one that
// appears while the package downloads ends the job with its own result,
// leaving this computer's own state untouched.
TEST_F(InheritTest, AStopRequestDuringTheDownloadEndsTheJob) {
    // Every entry in a clump of its own and the first piece naming another
    // clump: the first clump is still incomplete after its first request, so
    // the job writes its progress and looks for a stop request there.
    Control("POST", "localdc/inherit", "clump_bytes=1\nforeign_clump=1");
    const std::string stop = std::string(kData) + "qvinherit\\qv_ibs_stop_flag.txt";
    ASSERT_TRUE(sandbox_.WriteFile(stop, "1"));
    QvFaultyFileSystem faulty;
    bool stopWritten = false;
    // The caller asks to stop as soon as the progress file says the download
    // began.
    faulty.AfterMoveTo("qv_ibs_progress.xml", [&] {
        const std::string progress =
            sandbox_.ReadFile(std::string(kData) + "qvinherit\\qv_ibs_progress.xml");
        if (progress.find("inherit_stage=\"tbs_downloading\"") == std::string::npos)
            return false;
        stopWritten = sandbox_.WriteFile(stop, "1");
        return true;
    });
    Inherit();
    EXPECT_TRUE(stopWritten);
    const QvIbsProgress progress = Progress();
    EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure);
    EXPECT_EQ(progress.progOutOfThousand, 1000);
    EXPECT_EQ(progress.ibsFinalResult, 10);
    EXPECT_NE(Logged().find("found stop file and so removing it"), std::string::npos);
    EXPECT_NE(Logged().find("caller stopped download, requestCount=1"), std::string::npos)
        << Logged();
    EXPECT_EQ(Snapshot(), own_);
    ExpectNoSecretsLeft();
}

// The swap-in job committed, and the progress file will not be read after
// it: the fetch job cannot see the swap-in job's word, so it writes no
// failure over it (the inheritance was committed), stops waiting, and says
// by its result that its outcome is unsaid.
QvFaultyFileSystem* g_readsRefusedAfterSwapIn = nullptr;
void RunSwapInThenRefuseReadsOfTheProgressFile() {
    RunSwapIn();
    g_readsRefusedAfterSwapIn->FailReadsOfAfterBytes("qv_ibs_progress.xml", 0);
}

TEST_F(InheritTest, AProgressFileUnreadableAfterTheHandOverKeepsTheSwapInJobsWord) {
    SetInheritSwapInStarterForTesting(&RunSwapInThenRefuseReadsOfTheProgressFile);
    bool written = true;
    {
        QvFaultyFileSystem faulty;
        g_readsRefusedAfterSwapIn = &faulty;
        written = Inherit();
        g_readsRefusedAfterSwapIn = nullptr;
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(g_swapInStage, kIbsStageFinishedSwap);
    EXPECT_EQ(Progress().inheritStage, kIbsStageFinishedSwap) << Logged();
    EXPECT_NE(Logged().find("FAIL_S_UNREAD"), std::string::npos);
    EXPECT_EQ(Logged().find("FAIL_S kicked off"), std::string::npos);
    EXPECT_NE(sandbox_.ReadFile(std::string(kInstall) + "qvinstall.xml").find(hostA_),
              std::string::npos);
}

// The swap-in job runs on a disk that refuses to replace the progress
// file: from its first stage on, or after that one (the swap and the
// commit go through, its last stage does not).
int g_progressWritesLetThrough = 0;
void RunSwapInOnADiskThatRefusesTheProgressFile() {
    QvFaultyFileSystem faulty;
    faulty.FailMovesWhere([written = 0](const std::string&, const std::string& to) mutable {
        return to.find("qv_ibs_progress.xml") != std::string::npos &&
               ++written > g_progressWritesLetThrough;
    });
    RunSwapIn();
}

// A swap-in job that cannot record its stages never commits unseen: without
// its first stage it moves nothing; with its stages refused after the
// commit, the journal says the commit was taken. Either way the waiting job
// learns that the swap-in job ended (it let go of the hand-over and of the
// swap lock) instead of waiting an hour and then writing a failure over a
// committed inheritance, and the outcome it records is the true one. (The
// second case is the user's retry of the first.)
TEST_F(InheritTest, ASwapInJobThatCannotRecordItsStagesIsSeenToEnd) {
    const struct {
        const char* what;
        int letThrough;
        const char* stage;
    } cases[] = {
        {"refused from the first stage on", 0, kIbsStageDoneFailure},
        {"refused after the first stage", 1, kIbsStageAfterSwap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_progressWritesLetThrough = c.letThrough;
        SetInheritSwapInStarterForTesting(&RunSwapInOnADiskThatRefusesTheProgressFile);
        EXPECT_TRUE(Inherit());
        SetInheritSwapInStarterForTesting(&RunSwapIn);
        EXPECT_EQ(Progress().inheritStage, c.stage) << Logged();
        EXPECT_EQ(Logged().find("FAIL_S kicked off"), std::string::npos) << "waited an hour";
        const bool inherited =
            sandbox_.ReadFile(std::string(kInstall) + "qvinstall.xml").find(hostA_) !=
            std::string::npos;
        EXPECT_EQ(inherited, c.letThrough > 0);
        ExpectNoSecretsLeft();
        if (inherited)
            continue;
        EXPECT_EQ(Progress().ibsFinalResult, 11);
        EXPECT_NE(Logged().find("FAIL_PROGRESS could not write stage tbs_swapping_files"),
                  std::string::npos);
        EXPECT_EQ(Snapshot(), own_);
    }
}

// The inherited extras (settings, exclusion rules, host information) that
// could not be unpacked whole are no package without extras: the job fails
// before anything is handed over, this computer's own settings stay as they
// were, and a retry on a disk that reads again inherits A's settings and
// rules.
TEST_F(InheritTest, ExtrasThatCouldNotBeUnpackedFailTheJobAndARetryInheritsThem) {
    const struct {
        const char* what;
        std::function<void(QvFaultyFileSystem&)> fault;
    } cases[] = {
        {"the inherited rules cannot be written",
         [](QvFaultyFileSystem& faulty) { faulty.FailWritesHolding("pattern=\"*.tmp\"", 1); }},
        {"the inherited settings cannot be written",
         [](QvFaultyFileSystem& faulty) {
             faulty.FailWritesHolding("online_hostname=\"old_inactive_annold\"", 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_swapInStage.clear();
        {
            QvFaultyFileSystem faulty;
            c.fault(faulty);
            EXPECT_TRUE(Inherit());
        }
        const QvIbsProgress progress = Progress();
        EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure) << Logged();
        EXPECT_EQ(progress.ibsFinalResult, 11);
        EXPECT_NE(Logged().find("FAIL_C could not SUB-unzip"), std::string::npos);
        EXPECT_EQ(g_swapInStage, "") << "handed over to the swap-in job";
        EXPECT_EQ(Snapshot(), own_);
        ExpectNoSecretsLeft();
    }
    EXPECT_TRUE(Inherit());
    EXPECT_EQ(Progress().inheritStage, kIbsStageAfterSwap) << Logged();
    const std::string data = kData;
    EXPECT_NE(sandbox_.ReadFile(data + "qvinfo.xml").find("online_hostname=\"annold\""),
              std::string::npos);
    const std::string rules = sandbox_.ReadFile(data + "qvexcluderules_editable.xml");
    EXPECT_NE(rules.find("*.bak"), std::string::npos);
    EXPECT_NE(rules.find("*.tmp"), std::string::npos);
}

// A job whose progress file the disk refuses cannot be followed: it ends
// before it hands anything over, leaving this computer's own state as it
// was. When its failure cannot be written either, it says so by its result
// and removes a progress file that still shows an earlier stage, so that a
// caller waiting on it learns the job is gone; a progress file it cannot
// read back, it does not hand over on (it would never learn how the
// swap-in ended).
TEST_F(InheritTest, AProgressFileTheDiskRefusesEndsTheJobBeforeTheHandOver) {
    const std::string progressFile = std::string(kData) + "qvinherit\\qv_ibs_progress.xml";
    const struct {
        const char* what;
        std::function<void(QvFaultyFileSystem&)> fault;
        bool outcomeWritten;
        const char* logged;
    } cases[] = {
        {"refused from the first stage on",
         [](QvFaultyFileSystem& faulty) {
             faulty.FailMovesWhere([](const std::string&, const std::string& to) {
                 return to.find("qv_ibs_progress.xml") != std::string::npos;
             });
         },
         false, "could not write stage tbs_begin_tbs into the progress file"},
        {"refused after its first stages",
         [](QvFaultyFileSystem& faulty) {
             faulty.FailMovesWhere(
                 [written = 0](const std::string&, const std::string& to) mutable {
                     return to.find("qv_ibs_progress.xml") != std::string::npos && ++written > 2;
                 });
         },
         false, "into the progress file, so ending the job"},
        {"not read back",
         [](QvFaultyFileSystem& faulty) { faulty.FailReadsOfAfterBytes("qv_ibs_progress.xml", 0); },
         true, "FAIL_R could not read back the progress file before the kickoff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_swapInStage.clear();
        bool written = true;
        {
            QvFaultyFileSystem faulty;
            c.fault(faulty);
            written = Inherit();
        }
        EXPECT_EQ(written, c.outcomeWritten);
        EXPECT_NE(Logged().find(c.logged), std::string::npos) << Logged();
        if (c.outcomeWritten) {
            const QvIbsProgress progress = Progress();
            EXPECT_EQ(progress.inheritStage, kIbsStageDoneFailure);
            EXPECT_EQ(progress.ibsFinalResult, 11);
        } else {
            EXPECT_FALSE(Exists(progressFile)) << sandbox_.ReadFile(progressFile);
        }
        EXPECT_EQ(g_swapInStage, "") << "handed over to the swap-in job";
        EXPECT_FALSE(Exists(std::string(kData) + "startqvuplink_ibs_swap_and_commit_flag.txt"));
        EXPECT_EQ(Snapshot(), own_);
        ExpectNoSecretsLeft();
    }
    EXPECT_TRUE(Inherit());
    EXPECT_EQ(Progress().inheritStage, kIbsStageAfterSwap) << Logged();
}

}  // namespace

namespace {

// The engine's commands, run in this process.
class InheritCommandsTest : public InheritTest {
protected:
    int Command(std::vector<const char*> line, QvCapturedConsole* console) {
        QvUplinkRun run(*console);
        run.SetCommandLine(line.data(), static_cast<int>(line.size()));
        const std::string option = line[0];
        if (option == "-inherit_backup_state_fetch_ibs_and_prep_hex")
            return QvInheritFetchAndPrepCommand(run);
        if (option == "-inherit_backup_state_info_in_xml")
            return QvInheritInfoInXmlCommand(run);
        if (option.rfind("-transfer_backup_state_from_hguid", 0) == 0)
            return QvTransferBackupStateFromHguidCommand(run);
        return QvInheritInfoInXmlToFileCommand(run);
    }
    // The start file as the control panel writes it.
    void WriteStartFile() {
        auto scrambled = [](const std::string& text) {
            QvString out;
            QvUtil::QvEncryptMethodB(text.data(), static_cast<int32_t>(text.size()), &out);
            return std::string(out.GetCStr());
        };
        ASSERT_TRUE(sandbox_.WriteFile(
            std::string(kData) + "qvreports\\fresh_extra_init.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<extra "
            "hguid_to_inherit_from=\"" +
                hostA_ + "\" first=\"" + scrambled(Hex(kEmail)) + "\" second=\"" +
                scrambled(Hex(kPassword)) + "\" third=\"" + scrambled("none") + "\" fourth=\"" +
                scrambled(Hex(kIbsCode)) + "\" />\n</contents>\n"));
    }
};

TEST_F(InheritCommandsTest, FetchWithoutArgumentsOrStartFileExitsOneAndLeavesNoFolder) {
    QvCapturedConsole console;
    EXPECT_EQ(Command({"-inherit_backup_state_fetch_ibs_and_prep_hex"}, &console), 1);
    EXPECT_NE(console.err.find("ERROR: no fresh_extra_init file: "), std::string::npos);
    EXPECT_FALSE(Exists(std::string(kData) + "qvinherit"));
}

TEST_F(InheritCommandsTest, FetchFromTheStartFileInheritsAndDeletesIt) {
    WriteStartFile();
    QvCapturedConsole console;
    EXPECT_EQ(Command({"-inherit_backup_state_fetch_ibs_and_prep_hex"}, &console), 0);
    EXPECT_FALSE(Exists(std::string(kData) + "qvreports\\fresh_extra_init.xml"));
    EXPECT_EQ(Progress().inheritStage, kIbsStageAfterSwap) << Log();
    ExpectNoSecretsLeft();
}

// The progress file could not say how the job ended: the exit status does.
TEST_F(InheritCommandsTest, FetchWhoseProgressFileIsRefusedExitsOne) {
    WriteStartFile();
    QvCapturedConsole console;
    QvFaultyFileSystem faulty;
    faulty.FailMovesWhere([](const std::string&, const std::string& to) {
        return to.find("qv_ibs_progress.xml") != std::string::npos;
    });
    EXPECT_EQ(Command({"-inherit_backup_state_fetch_ibs_and_prep_hex"}, &console), 1);
    EXPECT_NE(Log().find("the progress file could not say how the job ended"), std::string::npos);
    EXPECT_EQ(Snapshot(), own_);
}

TEST_F(InheritCommandsTest, InfoAnswersOnTheConsoleOrInTheFile) {
    QvCapturedConsole console;
    EXPECT_EQ(Command({"-inherit_backup_state_info_in_xml", kEmail, kPassword, "none"}, &console),
              0);
    EXPECT_EQ(console.out.rfind("TRUE:", 0), 0u) << console.out;
    EXPECT_NE(console.out.find(hostA_), std::string::npos);
    QvCapturedConsole toFile;
    const std::string file = Hex("C:\\answer.xml");
    const std::string email = Hex(kEmail), password = Hex(kPassword), none = Hex("none");
    EXPECT_EQ(Command({"-inherit_backup_state_info_in_xml_hex_to_file", email.c_str(),
                       password.c_str(), none.c_str(), file.c_str()},
                      &toFile),
              0);
    EXPECT_EQ(toFile.out, "TRUE:go_check_out_file\n");
    EXPECT_NE(sandbox_.ReadFile("C:\\answer.xml").find("result=\"true\""), std::string::npos);
}

}  // namespace

namespace {

TEST_F(InheritCommandsTest, TransferChecksTheHostGuidAndTheKeyBeforeAnyRequest) {
    QvCapturedConsole shortGuid;
    EXPECT_EQ(Command({"-transfer_backup_state_from_hguid", kEmail, kPassword, "none", "0187a1b2"},
                      &shortGuid),
              1);
    EXPECT_NE(shortGuid.err.find("ERROR: hguid is wrong length (8 instead of 24): 0187a1b2"),
              std::string::npos)
        << shortGuid.err;
    EXPECT_TRUE(shortGuid.out.empty());

    // In the "_hex" form the key is taken as given (the plain form would
    // hex-encode "x" into two characters).
    QvCapturedConsole shortKey;
    const std::string email = Hex(kEmail), password = Hex(kPassword);
    EXPECT_EQ(Command({"-transfer_backup_state_from_hguid_hex", email.c_str(), password.c_str(),
                       "x", hostA_.c_str()},
                      &shortKey),
              0);
    EXPECT_EQ(shortKey.out,
              "STARTING Transfer Backup State...\nFAILED:2_bad_argument_to_function\n");
    EXPECT_FALSE(Exists(std::string(kData) + "startqvuplink_fetch_ibs_and_prep_flag.txt"));
    EXPECT_FALSE(Exists(std::string(kData) + "qvreports\\fresh_extra_init.xml"));
}

}  // namespace
