// Status facts over fixture files in a sandbox data folder.
#include "qvstatusfacts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qvfaultyfilesystem.h"
#include "qvpanel_test_support.h"
#include "qvversion.h"

namespace {

// Checks each status fact by writing small fixture files into a sandbox data folder, calling the
// function and comparing its answer, often together with the log lines it left. Steps within a
// test build on each other: files written earlier stay until they are overwritten or removed, and
// log counts cover everything logged so far in that test. The private-key text check needs no
// files and runs without the fixture.
constexpr char kLastCompleted[] = "qvreports\\qvstat_lastbackupcompleted.xml";
constexpr char kClientVersion[] = "qvupdates\\clientversion.xml";
constexpr char kHguid[] = "0123456789abcdef01234567";

class QvStatusFactsTest : public QvPanelTest {
protected:
    // Gives the sandbox computer the host id passed in. The process-wide state is dropped after
    // the write, since an id remembered from an earlier call would otherwise hide the new file. A
    // failed ASSERT leaves only this helper, not the calling test.
    void InstallFile(const std::string& hguid) {
        ASSERT_TRUE(WriteInstall("qvinstall.xml", "<contents hguid=\"" + hguid + "\" />\n"));
        QvUiUtil::ForgetProcessWideStateForTesting();
    }
};

// Covers three states of the file: missing (0 and one error line), a valid number, and text that
// is no number, which gives 0 as well. The number needs 64 bits.
TEST_F(QvStatusFactsTest, LastCompletedBackupTime) {
    EXPECT_EQ(0, GmtMillisLastBackupWasFullyCompleted());
    EXPECT_EQ(1, log_.CountLines("ERROR: GmtMillisLastBackupWasFullyCompleted problem reading "
                                 "qvstat_lastbackupcompleted.xml"));
    ASSERT_TRUE(WriteData(kLastCompleted, "<c gmt_millis=\"1709210000000\" />"));
    EXPECT_EQ(1709210000000, GmtMillisLastBackupWasFullyCompleted());
    ASSERT_TRUE(WriteData(kLastCompleted, "<c gmt_millis=\"soon\" />"));
    EXPECT_EQ(0, GmtMillisLastBackupWasFullyCompleted());
}

TEST_F(QvStatusFactsTest, HoursSinceTheHostGuidWasMade) {
    // The extra millisecond puts the age just past five full hours, so the expected 5 also shows
    // that the remainder is dropped.
    InstallFile(HguidMadeAt(kSandboxStartGmtMillis - 5 * 3600000 - 1));
    EXPECT_EQ(5, QvUiUtil::GetHoursSinceHguidWasCreated());
    InstallFile("999999999999999999999999");  // no identity yet: made in the future
    EXPECT_LT(QvUiUtil::GetHoursSinceHguidWasCreated(), 0);
}

TEST_F(QvStatusFactsTest, LargestFileNeedingADiskCopy) {
    // Starts with old text to prove that the name is emptied even when there is no list to read.
    QvString name("stale");
    EXPECT_EQ(0, QvUiUtil::GetSizeInMbOfLargestFileOnSystemIntendedToBeBackedUp(&name));
    EXPECT_STREQ("", name.GetCStr());
    // The standing record of every large file ever copied is not what waits.
    ASSERT_TRUE(WriteData("qvreports\\qvlargefile_requirescopy.dat",
                          "2\t20240229\t5000000\t0000018de8f1a000\tC:\\old.vhd\n"));
    EXPECT_EQ(0, QvUiUtil::GetSizeInMbOfLargestFileOnSystemIntendedToBeBackedUp(&name));
    // version, date, size, modification time, name
    ASSERT_TRUE(WriteData("qvreports\\qvlargefile_requirescopy_live.dat",
                          "2\t20240229\t1999999\t0000018de8f1a000\tC:\\Users\\ann\\big.vhd\n"
                          "2\t20240229\t999999\t0000018de8f1a000\tC:\\Users\\ann\\small.iso\n"));
    // 1,999,999 bytes round down to 1, and the name has to belong to the larger of the two
    // entries.
    EXPECT_EQ(1, QvUiUtil::GetSizeInMbOfLargestFileOnSystemIntendedToBeBackedUp(&name));
    EXPECT_STREQ("C:\\Users\\ann\\big.vhd", name.GetCStr());
    EXPECT_EQ(0, QvUiUtil::GetSizeInMbOfLargestFileOnSystemIntendedToBeBackedUp(nullptr));
}

// Writes both values, the second over the first, and checks the exact file text as well as the
// answer of the method that reads the flag.
TEST_F(QvStatusFactsTest, PrivateKeyFlagIsWrittenWhole) {
    QvUiUtil::SetUserHasPrivateEncryptionKey(true);
    EXPECT_EQ("true", ReadData("qvreports\\qvflag_user_has_priv_encr_key.txt"));
    EXPECT_TRUE(QvUiUtil::GetIfUserHasPrivateEncryptionKey());
    QvUiUtil::SetUserHasPrivateEncryptionKey(false);
    EXPECT_EQ("false", ReadData("qvreports\\qvflag_user_has_priv_encr_key.txt"));
    EXPECT_FALSE(QvUiUtil::GetIfUserHasPrivateEncryptionKey());
}

// A failed replacement must leave the earlier "true" in place; an empty or partial file would read
// as "no key".
TEST_F(QvStatusFactsTest, PrivateKeyFlagKeepsItsOldAnswerOnAFullDisk) {
    QvUiUtil::SetUserHasPrivateEncryptionKey(true);
    {
        // Lives only in this block, so the checks below read the file without the simulated fault.
        QvFaultyFileSystem fs;
        fs.CutWritesTo("qvflag_user_has_priv_encr_key", 0);  // the disk is full
        QvUiUtil::SetUserHasPrivateEncryptionKey(false);
    }
    EXPECT_EQ("true", ReadData("qvreports\\qvflag_user_has_priv_encr_key.txt"));
    EXPECT_TRUE(QvUiUtil::GetIfUserHasPrivateEncryptionKey());
    EXPECT_NE(std::string::npos,
              log_.Text().find("ERROR: QvUiUtil::SetUserHasPrivateEncryptionKey could not wr file"));
}

TEST(QvPrivateKeyTextTest, AcceptsUpToFiftyUnitsWithoutControlBytes) {
    // 150 bytes but 50 units, which catches a limit that counts bytes by mistake.
    std::string chinese50;
    for (int i = 0; i < 50; ++i) {
        chinese50 += "\xE4\xB8\xAD";  // one unit, three bytes
    }
    struct Case {
        std::string text;
        bool acceptable;
    };
    // Pairs on both sides of the limit (50 and 51 units, in one-byte and three-byte characters),
    // then the two kinds of control byte, the empty text and a character that takes two units.
    const Case cases[] = {
        {"my phrase", true},
        {chinese50, true},
        {chinese50 + "\xE4\xB8\xAD", false},
        {std::string(50, 'k'), true},
        {std::string(51, 'k'), false},
        {"tab\there", false},
        {"del\x7f", false},
        {"", false},
        {"\xF0\x9F\x94\x91", true},  // one character, two units
    };
    for (const Case& c : cases) {
        QvString text;
        // The length is passed explicitly, so the text is taken by its size and not by a
        // terminator.
        text.Set(c.text.data(), static_cast<int32_t>(c.text.size()));
        EXPECT_EQ(c.acceptable, PrivateKeyTextIsAcceptable(&text)) << c.text;
    }
    EXPECT_FALSE(PrivateKeyTextIsAcceptable(nullptr));
}

// The first case names the running version itself and expects true, which pins the comparison as
// inclusive. An empty version, a missing attribute and a missing file must all leave the user
// alone.
TEST_F(QvStatusFactsTest, ClientVersionAsksOldClientsToUpgrade) {
    struct Case {
        std::string file;  // empty: no file
        bool mustUpgrade;
    };
    const Case cases[] = {
        {std::string("<clientversion popup_upgrade_dialog_version=\"") + kQvClientVersion + "\" />",
         true},
        {"<clientversion popup_upgrade_dialog_version=\"99.0.0.0\" />", true},
        {"<clientversion popup_upgrade_dialog_version=\"9.0.0.1\" />", false},
        {"<clientversion popup_upgrade_dialog_version=\"\" />", false},
        {"<clientversion update_hguids_firstchar=\"a\" />", false},
        {"", false},
    };
    for (const Case& c : cases) {
        if (c.file.empty()) {
            // Earlier cases left their file behind, so the "no file" case has to delete it first.
            std::remove(sandbox_.HostPath(kStateDataDir + std::string(kClientVersion)).c_str());
        } else {
            ASSERT_TRUE(WriteData(kClientVersion, "<contents>" + c.file + "</contents>"));
        }
        EXPECT_EQ(c.mustUpgrade, QvUiUtil::ClientVersionIsTooOldUserMustUpgrade()) << c.file;
    }
    // One line for the whole table: it belongs to the case without the attribute. The empty
    // attribute and the missing file do not add another.
    EXPECT_EQ(1, log_.CountLines(
                     "QvUiUtil::ClientVersionIsTooOldUserMustUpgrade - (QvClientVersionManager::"
                     "get_attr_xml - invalid format, popup_upgrade_dialog_version attribute not "
                     "found), returning quietly."));
}

// Goes from no file, to a request for another host, to a request for this one; only the last may
// return true.
TEST_F(QvStatusFactsTest, SupportAsksToBeCalledOnlyForThisHost) {
    InstallFile(kHguid);
    EXPECT_FALSE(QvUiUtil::SupportCannotSeemToContactCustomer());
    EXPECT_EQ(1, log_.CountLines("QvUiUtil::SupportCannotSeemToContactCustomer - clientversion.xml "
                                 "file does not exist, returning quietly."));
    ASSERT_TRUE(WriteData(kClientVersion,
                          "<contents><contactsupport hguid_requested_to_phone="
                          "\"aaaaaaaaaaaaaaaaaaaaaaaa\" /></contents>"));
    EXPECT_FALSE(QvUiUtil::SupportCannotSeemToContactCustomer());
    EXPECT_EQ(1, log_.CountLines("clientversion.xml found 1 contactsupport codes"));
    // The first element lacks the attribute and the second names this host, so true here proves
    // that the search goes on past an unusable element.
    ASSERT_TRUE(
        WriteData(kClientVersion, std::string("<contents><contactsupport other=\"1\" />\n"
                                              "<contactsupport hguid_requested_to_phone=\"") +
                                      kHguid + "\" /></contents>"));
    EXPECT_TRUE(QvUiUtil::SupportCannotSeemToContactCustomer());
    EXPECT_EQ(1, log_.CountLines("Not parse clientversion.xml hguid_requested_to_phone"));
    EXPECT_EQ(1, log_.CountLines("NOTE: clientversion.xml told me to telephone Quorvane"));
}

}  // namespace
