// Volume, settings and reader code under a file system that fails on request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvuiutil.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace fs = std::filesystem;

namespace {

constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kGuid1[] = "v001a1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kGuid2[] = "v002a1b2c3d4e5f6a7b8c9d0e1f3";
constexpr char kMine[] = "0123456789abcdef01234567";

// Only an empty drive E and the data directory are set up here. Each test writes the files it
// needs and then limits its faults to the lifetime of a QvFaultyFileSystem object.
class QvVolumeFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Folder paths are remembered for the process, so they are dropped before and after each
        // test to keep one sandbox's paths out of the next.
        QvFile::ForgetCachedFolders();
        qvhost::QvDrive e;
        e.letter = 'E';
        sandbox_.AddDrive(e);
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\ProgramData\\Quorvane\\qvdata"));
    }
    void TearDown() override { QvFile::ForgetCachedFolders(); }

    QvSandbox sandbox_;
};

// An install file the disk would not give leaves the fallback of 24 nines
// for that call only: the host GUID is not kept for the process on it.
TEST_F(QvVolumeFaultsTest, AnInstallFileThatCannotBeReadIsReadAgainForTheHostGuid) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                   std::string("<contents hguid=\"") + kMine + "\" />\n"));
    // The host GUID is kept in two separate places, each with its own way to forget and to read
    // it. The lambdas capture nothing, so they convert to plain function pointers.
    struct Reader {
        const char* name;
        void (*forget)();
        void (*read)(QvString*);
    } readers[] = {
        {"volume identity", [] { QvFile_Internal_Only_GetMyHostGuid(nullptr); },
         [](QvString* out) { QvFile_Internal_Only_GetMyHostGuid(out); }},
        {"settings", [] { QvInfoManager::FreeCachedHguid(); },
         [](QvString* out) { QvInfoManager::GetHguid(out); }},
    };
    for (const Reader& r : readers) {
        // A GUID kept from earlier would be returned without opening the install file, and the
        // fault would never be met.
        r.forget();
        QvString hguid;
        {
            QvFaultyFileSystem faulty;
            faulty.FailOpens(1000, 5, "qvinstall.xml");
            r.read(&hguid);
        }
        EXPECT_STREQ("999999999999999999999999", hguid.GetCStr()) << r.name;
        // Nothing is forgotten between the two reads. If the fallback had been kept, this one
        // would return the nines again.
        r.read(&hguid);
        EXPECT_STREQ(kMine, hguid.GetCStr()) << r.name;
        // Leaves no GUID behind for tests that follow in the same process.
        r.forget();
    }
}

TEST_F(QvVolumeFaultsTest, IdentityIsReplacedInOneMoveOrNotAtAll) {
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuid1, kMine, nullptr));
    const std::string before = sandbox_.ReadFile("E:\\.qvvol\\qvvol_id.xml");
    {
        QvFaultyFileSystem faulty;
        // More failures than the writer makes attempts, so it has to give up and report its error
        // code.
        faulty.FailMoves(1, 100);
        QvString code;
        EXPECT_FALSE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuid2, kMine, &code));
        EXPECT_STREQ("could_not_move_aside_prev_qvvol_id_file", code.GetCStr());
    }
    // The old identity is whole and still in place; nothing is left beside it.
    EXPECT_EQ(before, sandbox_.ReadFile("E:\\.qvvol\\qvvol_id.xml"));
    // The new identity is prepared under this name, and a failed replacement must clear it away.
    EXPECT_FALSE(fs::exists(sandbox_.HostPath("E:\\.qvvol\\qvvol_id.xml.tmp")));
    {
        QvFaultyFileSystem faulty;
        faulty.FailMoves(1, 3);
        EXPECT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuid2, kMine, nullptr));
        // Three failed moves and the one that succeeded.
        EXPECT_EQ(4, faulty.MoveCalls());
    }
    EXPECT_NE(std::string::npos, sandbox_.ReadFile("E:\\.qvvol\\qvvol_id.xml").find(kGuid2));
}

// Pins the number of moves from both sides: with 30 failures the writer gives up after exactly 30
// calls and the settings stay as they were; with 29 the last attempt succeeds.
TEST_F(QvVolumeFaultsTest, IdentityElementWriterReportsASettingsFileItCouldNotReplace) {
    const std::string settings = std::string(kData) + "qvinfo.xml";
    const std::string original =
        "<contents>\n<myidentity online_hostname=\"box\" qvlogin=\"old\" />\n</contents>\n";
    ASSERT_TRUE(sandbox_.WriteFile(settings, original));
    QvString login("new@example.com");
    {
        QvFaultyFileSystem faulty;
        faulty.FailMoves(1, 30);
        EXPECT_FALSE(SaveUsernamePasswordIntoQvInfoXml(&login));
        EXPECT_EQ(30, faulty.MoveCalls());
    }
    EXPECT_EQ(original, sandbox_.ReadFile(settings));
    {
        QvFaultyFileSystem faulty;
        faulty.FailMoves(1, 29);
        EXPECT_TRUE(SaveUsernamePasswordIntoQvInfoXml(&login));
    }
    EXPECT_NE(std::string::npos, sandbox_.ReadFile(settings).find("qvlogin=\"new@example.com\""));
}

TEST_F(QvVolumeFaultsTest, VolumeListWriterRetriesItsMoveAndKeepsTheOldListWhenItCannot) {
    QvVolumeInfoList volumes;
    QvVolumeInfo* v = volumes.AddNew();
    v->Clear();
    v->SetVolumeGuid(kGuid1);
    v->mountPointPath->Set("E:\\");
    QvString shortId("001");
    ASSERT_TRUE(QvUiUtil::QvVolumesXml_WriteQvVolumesXmlFile(&shortId, &volumes));
    const std::string list = std::string(kData) + "qvvolumes.xml";
    const std::string before = sandbox_.ReadFile(list);
    // A different GUID makes the old and new lists distinguishable in the checks below.
    v->SetVolumeGuid(kGuid2);
    {
        QvFaultyFileSystem faulty;
        faulty.FailMoves(1, 20);
        // The clock's total may include earlier sleeps, so only the difference counts.
        int64_t slept = sandbox_.Clock().SleptMilliseconds();
        EXPECT_FALSE(QvUiUtil::QvVolumesXml_WriteQvVolumesXmlFile(&shortId, &volumes));
        // Twenty attempts have nineteen pauses of 100 ms between them, with none after the last.
        // The sandbox clock adds them up.
        EXPECT_EQ(1900, sandbox_.Clock().SleptMilliseconds() - slept);
    }
    EXPECT_EQ(before, sandbox_.ReadFile(list));
    {
        QvFaultyFileSystem faulty;
        // One failure fewer than the limit, so the twentieth move puts the new list in place.
        faulty.FailMoves(1, 19);
        EXPECT_TRUE(QvUiUtil::QvVolumesXml_WriteQvVolumesXmlFile(&shortId, &volumes));
    }
    EXPECT_NE(std::string::npos, sandbox_.ReadFile(list).find(kGuid2));
}

TEST_F(QvVolumeFaultsTest, AFailedReadEndsTheLineAsTheEndOfTheFileWouldAndLosesNothing) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\list.dat", "a\nb\n"));
    QvFastFileReader reader;
    ASSERT_TRUE(reader.QvOpenFileReadOnly("C:\\list.dat", nullptr));
    // Installed after the file was opened, so that the fault hits the first read and not the open.
    QvFaultyFileSystem faulty;
    faulty.FailReads(1);
    QvString line;
    QvString error;
    EXPECT_FALSE(reader.QvReadOneLine(&line, &error));
    EXPECT_TRUE(line.IsEmpty());
    // Nothing was consumed: the next read starts where the failed one did.
    EXPECT_TRUE(reader.QvReadOneLine(&line, &error));
    EXPECT_STREQ("a", line.GetCStr());
}

TEST_F(QvVolumeFaultsTest, AnEmptyExcludedTypesWarningIsRateLimited) {
    // The count is the process's: other tests may have raised it.
    QvInfoManager::ForgetExcludedTypesWarningsForTesting();
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\logs"));
    SetLogDirectory("C:\\logs");
    ASSERT_TRUE(
        sandbox_.WriteFile(std::string(kData) + "qvinfo.xml",
                           "<contents>\n<globalexcludes excludefiletypes=\"\" />\n</contents>\n"));
    // Joins every file in the log directory, so the count does not depend on how the log names or
    // splits its files.
    auto warnings = [this] {
        std::string all;
        for (auto& entry : fs::directory_iterator(sandbox_.HostPath("C:\\logs"))) {
            all += sandbox_.ReadFile("C:\\logs\\" + entry.path().filename().string());
        }
        size_t count = 0;
        // Each search resumes one character past the last hit, so no occurrence is counted twice.
        for (size_t at = all.find("excludefiletypes val zero len"); at != std::string::npos;
             at = all.find("excludefiletypes val zero len", at + 1)) {
            ++count;
        }
        return count;
    };
    for (int i = 0; i < 20; ++i) {
        // The outcome of the read does not matter here, only what it logs.
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    }
    // Twenty reads of the same settings leave nine warnings; the rest are held back.
    EXPECT_EQ(9u, warnings());
    // One millisecond past ten minutes, after which a single further read logs once more.
    sandbox_.Clock().Advance(600001);
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    EXPECT_EQ(10u, warnings());
    // The log directory is set for the process, so it is taken back before this sandbox goes away.
    SetLogDirectory(nullptr);
}

}  // namespace
