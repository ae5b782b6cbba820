/*
 * Runs the code that keeps the volume list qvvolumes.xml against a sandbox with its own files,
 * drives and clock. The fixture puts down an install file with a known host GUID and attaches
 * drive E; the tests then create GUIDs, write, read and refresh the list, and judge by the file
 * text, the records read back, the log and the identity stored on the volume. Substitute file
 * systems, each installed for one inner block, refuse moves, reads, opens or looks, or let a
 * second writer in at an exact moment. Checks on what is left on disk come after that block, when
 * the plain file system is back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "qvfaultyfilesystem.h"
#include "qvfs.h"
#include "qvprocessid.h"
#include "qvsandbox.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace {

constexpr char kList[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvvolumes.xml";
constexpr char kSettings[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml";
// Twenty-four hex digits that SetUp writes into the install file as this computer's GUID. Tests
// compare it with the associatedHostGuid of volumes they read back.
constexpr char kMine[] = "0123456789abcdef01234567";
// A volume GUID has 28 characters: the letter v, a short id of three hex digits (here 00a) and a
// body of 24 hex digits.
constexpr char kGuidE[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";

class QvVolumesXmlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // What is held in memory goes before the new install file is written, so that folders and
        // the host GUID are looked up in this sandbox and not remembered from an earlier one.
        QvFile::ForgetCachedFolders();
        QvUiUtil::FreeCachedInstallInfo();
        QvFile_Internal_Only_GetMyHostGuid(nullptr);
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                       std::string("<contents hguid=\"") + kMine + "\" />\n"));
        // Drive E is the attached volume that tests give an identity to. Drive C needs no such
        // line: the drive list test finds it although no test adds it.
        qvhost::QvDrive e;
        e.letter = 'E';
        sandbox_.AddDrive(e);
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\ProgramData\\Quorvane\\qvdata"));
    }
    void TearDown() override { QvFile::ForgetCachedFolders(); }
    // Wraps the given volume elements in a well-formed list. They go in as raw text, so a test can
    // hand in damaged ones. The function returns void because the fatal ASSERT macros can stand
    // only in a function that returns nothing.
    void WriteList(const std::string& shortId, const std::string& volumes) {
        ASSERT_TRUE(sandbox_.WriteFile(kList,
                                       "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n\n"
                                       "<qvvol_metadata lastAssignedQvVolShortId=\"" +
                                           shortId + "\" />\n\n" + volumes + "\n</contents>\n"));
    }
    std::string NewGuid() {
        QvString guid;
        QvUiUtil::QvVolumesXml_CreateNewQvVolumeGuid(&guid);
        return guid.GetCStr();
    }

    QvSandbox sandbox_;
};

TEST_F(QvVolumesXmlTest, ShortIdsCountOnFromTheList) {
    EXPECT_EQ("v001", NewGuid().substr(0, 4));  // no list yet
    // Short ids count in hexadecimal, so 00f is followed by 010. The count passes over 999, going
    // from 998 to 99a, and near its upper end ff9 starts again at 001. Text that is no hex number
    // counts as nothing assigned yet and gives 001, while a negative number gives 999, the id the
    // normal count leaves out.
    struct Case {
        const char* last;
        const char* next;
    } cases[] = {{"998", "99a"}, {"ff9", "001"}, {"00f", "010"}, {"xyz", "001"}, {"-5", "999"}};
    for (const Case& c : cases) {
        WriteList(c.last, "");
        EXPECT_EQ(std::string("v") + c.next, NewGuid().substr(0, 4)) << c.last;
    }
    // A list that is there but is no XML gives 000, whereas a missing list gave 001 above. The two
    // cases must stay apart.
    ASSERT_TRUE(sandbox_.WriteFile(kList, "corrupt"));
    EXPECT_EQ("v000", NewGuid().substr(0, 4));
}

TEST_F(QvVolumesXmlTest, GuidBodyInterleavesTimeAndAdapterDigits) {
    sandbox_.Clock().SetGmtMilliseconds(1701532290398);  // 0x18c2b3a4d5e
    std::string guid = NewGuid();
    ASSERT_EQ(28u, guid.size());
    std::string timeDigits;
    // The body starts after the four characters of v and short id. Its even places, 4 to 26, hold
    // the twelve time digits, byte by byte from the lowest: 018c2b3a4d5e is read as 5e, 4d, 3a,
    // 2b, 8c, 01. The places between them belong to the adapter.
    for (size_t i = 4; i < 28; i += 2) {
        timeDigits += guid[i];
    }
    EXPECT_EQ("5e4d3a2b8c01", timeDigits);
    EXPECT_NE("99", guid.substr(4, 2));
    // A second GUID in the same millisecond waits 2 ms and differs.
    sandbox_.Clock().SetGmtMilliseconds(1701532290398);
    // The clock keeps a running total of sleeps, so the difference around the second call counts
    // that call's wait alone.
    int64_t slept = sandbox_.Clock().SleptMilliseconds();
    std::string second = NewGuid();
    EXPECT_NE(guid, second);
    EXPECT_EQ(2, sandbox_.Clock().SleptMilliseconds() - slept);
    QvString unique;
    // The same kind of id without the v and short id in front: 28 less 4 leaves 24 characters.
    QvUiUtil::CreateNewUniqueIdFromTimeAndMac(&unique);
    EXPECT_EQ(24, unique.GetLength());
}

TEST_F(QvVolumesXmlTest, WrittenListReadsBackAndMountPointsTravelAsHex) {
    QvVolumeInfoList volumes;
    QvVolumeInfo* d = volumes.AddNew();
    d->Clear();
    d->SetVolumeGuid("v007a1b2c3d4e5f6a7b8c9d0e1f2");
    // Set without a backslash on purpose: the written hex 443a5c is D, colon, backslash, so the
    // path is completed on the way to the file and comes back as a full root.
    d->mountPointPath->Set("D:");
    // Larger than 32 bits can hold (4294967295), so a size cut down anywhere between writing and
    // reading shows.
    d->numBytesFreeOnVolume = 5000000000LL;
    d->lastTimeVolumeWasSeenAttachedGmtMillis = 1234;
    d->SetTypeCode("gm");
    // Lower than the short id 007 in the volume's own GUID. The writer has to raise the stored
    // value to 007, or a later count could hand out an id already in use.
    QvString shortId("003");
    ASSERT_TRUE(QvUiUtil::QvVolumesXml_WriteQvVolumesXmlFile(&shortId, &volumes));
    std::string text = sandbox_.ReadFile(kList);
    EXPECT_NE(std::string::npos, text.find("lastAssignedQvVolShortId=\"007\""));
    // The whole element is compared as text, so the names, order and spacing of the attributes are
    // fixed here. Sizes that were not set after Clear are written as 0.
    EXPECT_NE(
        std::string::npos,
        text.find(
            "<qvvolume qvVolumeGuid=\"v007a1b2c3d4e5f6a7b8c9d0e1f2\" mountPointPathHex=\"443a5c\" "
            "typeOfVolumeTwoCharCode=\"gm\" lastTimeVolumeWasSeenAttachedGmtMillis=\"1234\" "
            "numBytesFreeOnVolume=\"5000000000\" numBytesUsedOnVolume=\"0\" "
            "numBytesTotalOnVolume=\"0\" />\n"));
    EXPECT_EQ(
        0u,
        text.find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n\n<qvvol_metadata "));

    QvString last;
    QvVolumeInfoList read;
    ASSERT_TRUE(QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile(&last, &read));
    EXPECT_STREQ("007", last.GetCStr());
    ASSERT_EQ(1, read.GetCount());
    EXPECT_STREQ("D:\\", read.GetAt(0)->mountPointPath->GetCStr());
    EXPECT_EQ(5000000000LL, read.GetAt(0)->numBytesFreeOnVolume);
    // The written element has no host GUID attribute; the reader fills in this computer's own.
    EXPECT_STREQ(kMine, read.GetAt(0)->associatedHostGuid);
}

// Another program of the suite (the service's scan, the file list creator,
// the engine) writes the list the moment before this one moves its new list
// into place.
class OtherWriterBeforeTheMove : public QvForwardingFileSystem {
public:
    // Install puts this object in place of the current file system and returns the one it
    // replaces, which the destructor puts back. Such objects must therefore end in the reverse
    // order of their making, which block scope ensures. The writer is stored before Install, so
    // the first call that arrives finds it ready.
    explicit OtherWriterBeforeTheMove(std::function<void()> otherWriter)
        : QvForwardingFileSystem(QvFileSystem::Default()), otherWriter_(std::move(otherWriter)) {
        previous_ = QvFileSystem::Install(this);
    }
    ~OtherWriterBeforeTheMove() override { QvFileSystem::Install(previous_); }
    bool Move(const std::string& from, const std::string& to) override {
        // Thirteen is the length of the name qvvolumes.xml. The size is tested first because the
        // subtraction is unsigned and would wrap round for a shorter path.
        if (otherWriter_ && to.size() >= 13 && to.compare(to.size() - 13, 13, "qvvolumes.xml") == 0) {
            // The writer is taken out of the member before it runs, because its own write ends in
            // a move to the same name and comes back into this function. With the member emptied,
            // that inner move goes straight through; otherwise the calls would never end. The
            // explicit nullptr is needed since a moved-from std::function may still hold
            // something.
            std::function<void()> writer = std::move(otherWriter_);
            otherWriter_ = nullptr;
            writer();
        }
        // Goes on after the other writer has finished completely, so the list of the interrupted
        // program lands last.
        return QvForwardingFileSystem::Move(from, to);
    }

private:
    std::function<void()> otherWriter_;
    QvFileSystem* previous_ = nullptr;
};

// Adds one volume with type gm to the list and returns the same list. Clear comes first, so that
// fields not set here have defined values when the list is written.
QvVolumeInfoList* OneVolume(QvVolumeInfoList* volumes, const char* guid, const char* mount) {
    QvVolumeInfo* volume = volumes->AddNew();
    volume->Clear();
    volume->SetVolumeGuid(guid);
    volume->mountPointPath->Set(mount);
    volume->SetTypeCode("gm");
    return volumes;
}

// Two programs rewriting the list at once never carry off each other's new
// list, or find their own gone: each writes a temporary file of its own,
// and each move puts a whole list in place (the later one stays).
TEST_F(QvVolumesXmlTest, TwoProgramsWritingTheListAtOnceBothSucceed) {
    QvVolumeInfoList theirs;
    QvVolumeInfoList ours;
    OneVolume(&theirs, "v005a1b2c3d4e5f6a7b8c9d0e1f2", "D:");
    OneVolume(&ours, kGuidE, "E:");
    const QvString shortId("001");
    bool theyWrote = false;
    {
        OtherWriterBeforeTheMove other([&]() {
            // The inner write runs under a process id one higher, as a second program would. The
            // pretended id is withdrawn with 0 before the outer write goes on, so the two writes
            // differ in it.
            QvSetProcessIdForTesting(QvGetCurrentProcessId() + 1);
            theyWrote = QvUiUtil::QvVolumesXml_WriteQvVolumesXmlFile(&shortId, &theirs);
            QvSetProcessIdForTesting(0);
        });
        EXPECT_TRUE(QvUiUtil::QvVolumesXml_WriteQvVolumesXmlFile(&shortId, &ours));
    }
    EXPECT_TRUE(theyWrote);
    const std::string list = sandbox_.ReadFile(kList);
    // Ours was moved last and replaces theirs as a whole. The lists are not merged, so v005 is
    // gone although its write reported success.
    EXPECT_NE(list.find(kGuidE), std::string::npos) << list;
    EXPECT_EQ(list.find("v005a1b2c3d4e5f6a7b8c9d0e1f2"), std::string::npos) << list;
    // The directory iterator works on the real disk, so the sandbox path is first turned into the
    // host's path.
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(sandbox_.HostPath(kList)).parent_path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

// A list that stays held by another program through every try: the old list
// stays as it was, no temporary file is left, and the log says why.
TEST_F(QvVolumesXmlTest, AMoveRefusedThroughEveryTryLeavesTheOldListAndSaysWhy) {
    WriteList("001", "");
    const std::string before = sandbox_.ReadFile(kList);
    QvLogCapture log(sandbox_);
    QvVolumeInfoList ours;
    OneVolume(&ours, kGuidE, "E:");
    const QvString shortId("001");
    {
        QvFaultyFileSystem faults;
        // Refuses each move onto the list with Windows error 32, a sharing violation. The list
        // itself stays readable, so the write gets as far as its last step.
        faults.FailMovesWhere(
            [](const std::string&, const std::string& to) {
                return to.find("qvvolumes.xml") != std::string::npos;
            },
            32);
        EXPECT_FALSE(QvUiUtil::QvVolumesXml_WriteQvVolumesXmlFile(&shortId, &ours));
    }
    EXPECT_EQ(sandbox_.ReadFile(kList), before);
    // The number of tries, the pause and the explanation of the error are part of the expected
    // text. Changing the writer's retries means changing this line too.
    EXPECT_NE(log.Text().find("ERROR: QvUiUtil::QvVolumesXml_WriteQvVolumesXmlFile - could not "
                              "swap in temporary file, bailing: " +
                              std::string(kList) +
                              ", after 20 tries 100 ms apart, last error 32 (another program "
                              "holds the file)"),
              std::string::npos)
        << log.Text();
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(sandbox_.HostPath(kList)).parent_path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

TEST_F(QvVolumesXmlTest, ReaderSkipsBadElementsAndRejectsACutText) {
    // Three elements, one of them usable. The first GUID has 27 characters instead of 28, and the
    // third has an empty mount point. The second gives its mount point as plain text instead of
    // hex, which the reader accepts as well.
    WriteList(
        "002",
        "<qvvolume qvVolumeGuid=\"v001a1b2c3d4e5f6a7b8c9d0e1f\" mountPointPathHex=\"443a5c\" />\n"
        "<qvvolume qvVolumeGuid=\"v002a1b2c3d4e5f6a7b8c9d0e1f2\" mountPointPath=\"F:\\\" />\n"
        "<qvvolume qvVolumeGuid=\"v003a1b2c3d4e5f6a7b8c9d0e1f2\" mountPointPathHex=\"\" />\n");
    QvString last;
    QvVolumeInfoList read;
    ASSERT_TRUE(QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile(&last, &read));
    ASSERT_EQ(1, read.GetCount());
    EXPECT_STREQ("F:\\", read.GetAt(0)->mountPointPath->GetCStr());
    // An element without a type code gets un.
    EXPECT_STREQ("un", read.GetAt(0)->typeOfVolumeTwoCharCode);

    ASSERT_TRUE(sandbox_.WriteFile(
        kList, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvvolume "));
    // The text breaks off inside an element and never closes contents. The reader tries again
    // before it gives up: eight sleeps lie between nine reads.
    int64_t sleeps = sandbox_.Clock().SleepCount();
    EXPECT_FALSE(QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile(&last, &read));
    EXPECT_EQ(8, sandbox_.Clock().SleepCount() - sleeps);
}

// Nine refused reads take under a second: a list that is there but cannot
// be read is no empty list. Written afresh, it would lose every volume it
// knows and count the short ids from "000" again; it stays as it is, while a
// list cut short is still written afresh.
TEST_F(QvVolumesXmlTest, AListThatCannotBeReadIsNeverWrittenAfresh) {
    const std::string three =
        "<qvvolume qvVolumeGuid=\"v0a1a1b2c3d4e5f6a7b8c9d0e1f2\" mountPointPathHex=\"463a5c\" />\n"
        "<qvvolume qvVolumeGuid=\"v0a2a1b2c3d4e5f6a7b8c9d0e1f2\" mountPointPathHex=\"473a5c\" />\n"
        "<qvvolume qvVolumeGuid=\"v0a3a1b2c3d4e5f6a7b8c9d0e1f2\" mountPointPathHex=\"483a5c\" />\n";
    WriteList("0a3", three);
    const std::string before = sandbox_.ReadFile(kList);
    QvLogCapture log(sandbox_);
    {
        QvFaultyFileSystem faults;
        // The file can be found, but reading it fails with error 5, access denied, before the
        // first byte. This is what separates it from a missing list and from a damaged one.
        faults.FailReadsOfAfterBytes("qvvolumes.xml", 0, 5);
        // The result of a refresh is not looked at here, so the unchanged file and the log line
        // below are the evidence.
        QvUiUtil::QvVolumesXml_QueryAttachDrives_UpdateQvVolXml();
        EXPECT_EQ(sandbox_.ReadFile(kList), before);
        const QvString guid(kGuidE);
        EXPECT_FALSE(QvUiUtil::QvVolumesXml_AddNewQvVolumeGuid(&guid, "E:\\"));
        EXPECT_EQ(sandbox_.ReadFile(kList), before);
    }
    EXPECT_NE(log.Text().find("qvvolumes.xml exists but could not be read, so it is left as it "
                              "is: " +
                              std::string(kList)),
              std::string::npos);
    EXPECT_NE(log.Text().find("qvvolumes.xml exists but could not be read, so it is left as it "
                              "is and vGuid=" +
                              std::string(kGuidE)),
              std::string::npos);

    // Cut short, it is written afresh as the list's own rule says.
    ASSERT_TRUE(sandbox_.WriteFile(kList, before.substr(0, before.size() - 20)));
    const QvString guid(kGuidE);
    EXPECT_TRUE(QvUiUtil::QvVolumesXml_AddNewQvVolumeGuid(&guid, "E:\\"));
    QvString last;
    QvVolumeInfoList read;
    ASSERT_TRUE(QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile(&last, &read));
    // The three old volumes are gone and the new entry stands alone, which is the accepted price
    // for a damaged list.
    EXPECT_EQ(1, read.GetCount());
}

TEST_F(QvVolumesXmlTest, AssigningGivesTheVolumeItsIdentityAndAListEntry) {
    ASSERT_TRUE(QvUiUtil::QvVolumesXml_AssignNewQvVolumeGuidToVolume("E:\\"));
    // C is assigned after E and still gets short id 000, and the last assigned id stays 001. The
    // id for this drive does not come from the count.
    ASSERT_TRUE(QvUiUtil::QvVolumesXml_AssignNewQvVolumeGuidToVolume("C:\\"));
    QvString last;
    QvVolumeInfoList read;
    ASSERT_TRUE(QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile(&last, &read));
    ASSERT_EQ(2, read.GetCount());
    EXPECT_STREQ("E:\\", read.GetAt(0)->mountPointPath->GetCStr());
    EXPECT_EQ(0, strncmp("v001", read.GetAt(0)->volumeGuid, 4));
    EXPECT_EQ(0, strncmp("v000", read.GetAt(1)->volumeGuid, 4));
    EXPECT_STREQ("001", last.GetCStr());
    QvVolumeInfo e;
    // This reads the identity from the volume itself and not from the list; both must carry the
    // same GUID.
    ASSERT_TRUE(QvFile::GetInfoAboutAttachedVolume("E:\\", &e));
    EXPECT_STREQ(read.GetAt(0)->volumeGuid, e.volumeGuid);
    EXPECT_STREQ(kMine, e.associatedHostGuid);
}

// A volume's identity names the computer it belongs to: one written with the
// stand-in host GUID would make the drive another computer's, never backed up.
TEST_F(QvVolumesXmlTest, NoIdentityIsWrittenWithoutThisComputersOwnHostGuid) {
    constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\qvinstall.xml";
    // Kept because the last case deletes the file. Each case ends by writing it back, so the next
    // one starts from a whole install file.
    const std::string install = sandbox_.ReadFile(kInstall);
    const struct {
        const char* name;
        int refusedOpens;  // of the install file
        bool installFile;
    } cases[] = {
        {"install file refused twice", 2, true},
        {"install file refused throughout", 1000, true},
        {"no install file", 0, false},
    };
    for (const auto& c : cases) {
        // Repeated for each case, so that the host GUID has to be found anew and an answer from an
        // earlier case cannot hide the refusal.
        QvUiUtil::FreeCachedInstallInfo();
        QvFile_Internal_Only_GetMyHostGuid(nullptr);
        if (!c.installFile) {
            std::filesystem::remove(sandbox_.HostPath(kInstall));
        }
        {
            QvFaultyFileSystem faults;
            if (c.refusedOpens > 0) {
                // Two refusals with error 5 already suffice for the assignment and the add that
                // follows it to fail.
                faults.FailOpens(c.refusedOpens, 5, "qvinstall.xml");
            }
            EXPECT_FALSE(QvUiUtil::QvVolumesXml_AssignNewQvVolumeGuidToVolume("E:\\")) << c.name;
            const QvString guid(kGuidE);
            EXPECT_FALSE(QvUiUtil::QvVolumesXml_AddNewQvVolumeGuid(&guid, "E:\\")) << c.name;
        }
        // Neither half of an assignment may be left behind: no identity on the volume and no entry
        // in a new list.
        EXPECT_FALSE(QvFile::FileExists("E:\\.qvvol\\qvvol_id.xml")) << c.name;
        EXPECT_FALSE(QvFile::FileExists(kList)) << c.name;
        ASSERT_TRUE(sandbox_.WriteFile(kInstall, install));
    }

    // Read again, the volume gets its identity.
    QvUiUtil::FreeCachedInstallInfo();
    QvFile_Internal_Only_GetMyHostGuid(nullptr);
    // The install file is back from the last case, so the same call now succeeds; the earlier
    // failures have no lasting effect.
    ASSERT_TRUE(QvUiUtil::QvVolumesXml_AssignNewQvVolumeGuidToVolume("E:\\"));
    QvVolumeInfo e;
    ASSERT_TRUE(QvFile::GetInfoAboutAttachedVolume("E:\\", &e));
    EXPECT_STREQ(kMine, e.associatedHostGuid);
}

// A list whose facts could not be had is no missing list: written afresh
// with the new entry alone, it would drop every volume it knows.
TEST_F(QvVolumesXmlTest, AListThatCouldNotBeLookedAtIsNeverWrittenAfresh) {
    WriteList("0a3",
              "<qvvolume qvVolumeGuid=\"v0a1a1b2c3d4e5f6a7b8c9d0e1f2\" "
              "mountPointPathHex=\"463a5c\" />\n");
    const std::string before = sandbox_.ReadFile(kList);
    {
        QvFaultyFileSystem faults;
        // Here the look at the file fails and not the reading of its text, as in the test with
        // refused reads. The add must not take the failed look for a missing file.
        faults.FailFactsOf("qvvolumes.xml", 1, 5);
        const QvString guid(kGuidE);
        EXPECT_FALSE(QvUiUtil::QvVolumesXml_AddNewQvVolumeGuid(&guid, "E:\\"));
    }
    EXPECT_EQ(sandbox_.ReadFile(kList), before);
}

TEST_F(QvVolumesXmlTest, RefreshFollowsAttachedDrivesOfThisComputerAndSelfRepairs) {
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidE, kMine, nullptr));
    // The list still has the volume at 5a3a5c, which is Z:\, last seen at time 5, while the drive
    // with this GUID is attached as E. The refresh has to match by GUID and correct both values.
    WriteList(
        "00a",
        std::string("<qvvolume qvVolumeGuid=\"") + kGuidE +
            "\" mountPointPathHex=\"5a3a5c\" lastTimeVolumeWasSeenAttachedGmtMillis=\"5\" />\n");
    // The settings know a volume on G that the list lacks, and no drive G is attached. Its entry
    // can therefore come from the settings alone, and its short id raises the last assigned one
    // from 00a to 00b.
    ASSERT_TRUE(
        sandbox_.WriteFile(kSettings,
                           "<contents>\n<qvvolume qvVolumeGuid=\"v00ba1b2c3d4e5f6a7b8c9d0e1f2\" "
                           "mountPointPath=\"G:\\\" />\n</contents>\n"));
    QvUiUtil::QvVolumesXml_QueryAttachDrives_UpdateQvVolXml();
    QvString last;
    QvVolumeInfoList read;
    ASSERT_TRUE(QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile(&last, &read));
    ASSERT_EQ(2, read.GetCount());
    EXPECT_STREQ("E:\\", read.GetAt(0)->mountPointPath->GetCStr());
    EXPECT_EQ(kSandboxStartGmtMillis, read.GetAt(0)->lastTimeVolumeWasSeenAttachedGmtMillis);
    EXPECT_STREQ("G:\\", read.GetAt(1)->mountPointPath->GetCStr());
    EXPECT_STREQ("00b", last.GetCStr());

    // A drive whose identity names another computer never updates the list.
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(
        "E:\\", kGuidE, "fedcba9876543210fedcba98", nullptr));
    // Without this step a wrong update would write the same time again and go unnoticed.
    sandbox_.Clock().Advance(1000);
    QvUiUtil::QvVolumesXml_QueryAttachDrives_UpdateQvVolXml();
    ASSERT_TRUE(QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile(&last, &read));
    EXPECT_EQ(kSandboxStartGmtMillis, read.GetAt(0)->lastTimeVolumeWasSeenAttachedGmtMillis);
}

// Two attached drives that carry one identity (a disk and its clone) are
// listed once; a drive without an identity is always listed.
TEST_F(QvVolumesXmlTest, DriveListShowsEachIdentityOnce) {
    // E and F get the same identity below, G and H none. Two drives without identity are needed to
    // show that a missing identity is not taken for a shared one.
    qvhost::QvDrive f;
    f.letter = 'F';
    sandbox_.AddDrive(f);
    qvhost::QvDrive g;
    g.letter = 'G';
    sandbox_.AddDrive(g);
    qvhost::QvDrive h;
    h.letter = 'H';
    sandbox_.AddDrive(h);
    for (const char* root : {"E:\\", "F:\\"}) {
        ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(root, kGuidE, kMine, nullptr));
    }
    QvVolumeInfoList drives;
    QvUiUtil::QvVolumesXml_GetListOfHardDrivesToDisplayInGui(&drives);
    std::vector<std::string> mounts;
    for (int i = 0; i < drives.GetCount(); ++i)
        mounts.push_back(drives.GetAt(i)->mountPointPath->GetCStr());
    // F is dropped because E, with the same GUID, comes before it.
    EXPECT_EQ(mounts, (std::vector<std::string>{"C:\\", "E:\\", "G:\\", "H:\\"}));
}

TEST_F(QvVolumesXmlTest, VolumeOfAPathIsFoundWithoutRegardToTheDriveLettersCase) {
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidE, kMine, nullptr));
    // The settings name E but not C; the table below still expects a path on C to find its volume.
    ASSERT_TRUE(sandbox_.WriteFile(kSettings, std::string("<contents>\n<qvvolume qvVolumeGuid=\"") +
                                                  kGuidE +
                                                  "\" mountPointPath=\"E:\\\" />\n</contents>\n"));
    // The letter's case does not matter, and the mount point comes back in capitals. A letter with
    // no drive behind it gives null.
    struct Case {
        const char* path;
        const char* mount;
    } cases[] = {
        {"E:\\Photos\\a.jpg", "E:\\"},
        {"e:\\photos\\a.jpg", "E:\\"},
        {"c:\\Users\\x", "C:\\"},
        {"Q:\\x", nullptr},
    };
    for (const Case& c : cases) {
        QvVolumeInfo* v = QvUiUtil::FindVolumeContainingPath(c.path);
        if (c.mount == nullptr) {
            EXPECT_EQ(nullptr, v) << c.path;
        } else {
            ASSERT_NE(nullptr, v) << c.path;
            EXPECT_STREQ(c.mount, v->mountPointPath->GetCStr()) << c.path;
        }
    }
}

}  // namespace
