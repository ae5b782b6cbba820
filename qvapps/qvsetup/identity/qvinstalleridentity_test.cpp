#include "identity/qvinstalleridentity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "texts/qvinstallertexts.h"

namespace {

// The closing backslash is needed: the tests append bare file names to this folder.
constexpr char kFilesFolder[] = "C:\\Windows\\Temp\\qvifilesdir\\";
constexpr char kInstallFile[] = "C:\\Program Files\\Quorvane\\qvinstall.xml";

// The composer takes a plain function pointer, which cannot carry a captured value, so the byte to
// return is passed through this variable. Set it before composing.
uint8_t g_nextRandom = 0;
uint8_t FixedRandom() {
    return g_nextRandom;
}

// Gives each test its own sandbox and clean process-wide state. The sandbox is a member, so it is
// in place before the constructor's body runs and is still there when the destructor's body runs.
class QvInstallerIdentityTest : public ::testing::Test {
protected:
    QvInstallerIdentityTest() {
        // Cached folders, texts and other process-wide values outlive a test, so they are dropped
        // before the files folder is set; otherwise a test could see paths or texts of the one
        // before it.
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
        Installer_ForgetTextsForTesting();
        Installer_SetInstallFilesFolder(kFilesFolder);
    }
    ~QvInstallerIdentityTest() override { Installer_ForgetTextsForTesting(); }

    QvSandbox sandbox_;
};

TEST_F(QvInstallerIdentityTest, AHostGuidInterleavesTimeAndAdapterAddress) {
    g_nextRandom = 0x07;
    QvString guid;
    ASSERT_TRUE(Installer_ComposeHostGuid(1700000000000, "00-1A-2B-3C-4D-5E", FixedRandom, &guid));
    // The time 1700000000000 is 0x018BCFE56800, so its bytes, least significant first, read 00 68
    // e5 cf 8b 01. The address digits fall between them: 0, 7, 0, 0, 6, 1, 8, a and so on. The 7
    // is the random digit and takes the place of the address's first digit.
    EXPECT_STREQ(guid.GetCStr(), "0700618ae25bc3fc84bd051e");
    const std::string text = guid.GetCStr();
    std::string even;
    std::string odd;
    for (size_t i = 0; i < text.size(); ++i) {
        (i % 2 == 0 ? even : odd) += text[i];
    }
    EXPECT_EQ(even, "0068e5cf8b01");
    // The odd digits are compared from the second on, because the first is the random one: eleven
    // of the twelve address digits survive in the GUID.
    EXPECT_EQ(odd.substr(1), "01a2b3c4d5e");

    // A GUID never begins with "99": the random digit is drawn again, from 0 to 8.
    g_nextRandom = 0x09;
    // The lowest time byte is 0x90, so the GUID begins with 9, and the random source answers 9 as
    // well, the one pair that is refused. The source gives 9 on each call, so the new draw has to
    // bring the byte into 0 to 8 by itself; drawing until the digit differs would never end here.
    ASSERT_TRUE(Installer_ComposeHostGuid(0x90, "90-00-00-00-00-00", FixedRandom, &guid));
    EXPECT_EQ(guid.GetCStr()[0], '9');
    EXPECT_NE(guid.GetCStr()[1], '9');
    EXPECT_LE(guid.GetCStr()[1], '8');

    // Ten digits are too few, and in the next call the twelfth character is G, which is no hex
    // digit. Dashes are not counted as digits.
    EXPECT_FALSE(Installer_ComposeHostGuid(0, "00-1A-2B-3C-4D", FixedRandom, &guid));
    EXPECT_FALSE(Installer_ComposeHostGuid(0, "00-1A-2B-3C-4D-5G", FixedRandom, &guid));
}

// Only a first line beginning with "TRUE:" is success; "true" somewhere in
// an error text, or a "TRUE:" on a later line (a message of the engine on
// standard error), is not.
TEST_F(QvInstallerIdentityTest, OnlyAFirstLineBeginningWithTrueIsSuccess) {
    struct Case {
        const char* answer;
        bool success;
    } cases[] = {
        {"TRUE:<xml result=\"true\"/>\n", true},
        {"TRUE:", true},
        {"true:<xml/>", false},
        {"FALSE:http_post_err\n", false},
        {"FALSE:reason_is_TRUE_or_not", false},
        {"warning on stderr\nTRUE:<xml/>", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        QvString answer(c.answer);
        EXPECT_EQ(Installer_EngineAnswerIsSuccess(&answer), c.success);
    }
    // A null answer counts as no success, so a caller need not check for it first.
    EXPECT_FALSE(Installer_EngineAnswerIsSuccess(nullptr));
}

// An engine that claims success without making the key files: no identity
// is made, nothing is written for the installation to pick up.
TEST_F(QvInstallerIdentityTest, AKeyGenerationWithoutKeyFilesMakesNoIdentity) {
    // The script takes the engine's name in the install-files folder, so the installer runs it as
    // if it were the engine.
    ASSERT_TRUE(
        sandbox_.InstallProgram(std::string(kFilesFolder) + "qvuplink.exe",
                                std::string(QV_SETUP_TESTDATA_DIR) + "/engine_without_keys.sh"));
    // The outputs start filled, so that finding them empty proves the failing call cleared them.
    QvString guid("old");
    QvString privateKey("old");
    EXPECT_FALSE(Installer_CreateNewHguidAndPubPrivKey(&guid, &privateKey));
    EXPECT_TRUE(guid.IsEmpty());
    EXPECT_TRUE(privateKey.IsEmpty());
    EXPECT_EQ(sandbox_.ReadFile(std::string(kFilesFolder) + "new_hguid.txt"), "");
    EXPECT_EQ(sandbox_.ReadFile(std::string(kFilesFolder) + "userPub.pem"), "");
}

TEST_F(QvInstallerIdentityTest, TheRealEngineMakesTheKeyPairAndTheGuid) {
    ASSERT_TRUE(
        sandbox_.InstallProgram(std::string(kFilesFolder) + "qvuplink.exe", QV_UPLINK_PATH));
    QvString guid;
    QvString privateKey;
    ASSERT_TRUE(Installer_CreateNewHguidAndPubPrivKey(&guid, &privateKey));
    // Twelve digits of time and twelve of the adapter address make 24.
    EXPECT_EQ(guid.GetLength(), 24);
    // The file holds the bare GUID without a line end. The placement step accepts exactly 24
    // characters, so a line end added here would make it refuse the identity.
    EXPECT_EQ(sandbox_.ReadFile(std::string(kFilesFolder) + "new_hguid.txt"), guid.GetCStr());
    EXPECT_NE(sandbox_.ReadFile(std::string(kFilesFolder) + "userPub.pem").find("PUBLIC KEY"),
              std::string::npos);
    EXPECT_NE(std::string(privateKey.GetCStr()).find("PRIVATE KEY"), std::string::npos);

    // A computer that has a host GUID gets no new one.
    ASSERT_TRUE(
        sandbox_.WriteFile(kInstallFile, "<qvuniqueid hguid=\"0123456789abcdef01234567\"/>"));
    // The engine is still in place and has just worked, so the refusal comes from the GUID in the
    // install file.
    EXPECT_FALSE(Installer_CreateNewHguidAndPubPrivKey(&guid, &privateKey));
}

// The installation takes the host GUID and the public key from the two
// files: one that cannot be written makes no identity, and no file of an
// earlier run is left to pair with the other.
TEST_F(QvInstallerIdentityTest, AKeyOrGuidFileThatCannotBeWrittenMakesNoIdentity) {
    ASSERT_TRUE(
        sandbox_.InstallProgram(std::string(kFilesFolder) + "qvuplink.exe", QV_UPLINK_PATH));
    // Each of the two writes is refused in turn, so the clean-up is checked whichever of the files
    // is written first.
    for (const char* refused : {"userPub.pem", "new_hguid.txt"}) {
        SCOPED_TRACE(refused);
        // Left by an earlier run of the installer.
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kFilesFolder) + "new_hguid.txt",
                                       "0123456789abcdef01234567"));
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kFilesFolder) + "userPub.pem",
                                       "an earlier run's public key"));
        QvString guid("old");
        QvString privateKey("old");
        {
            QvFaultyFileSystem faulty;
            // The fault strikes the move to the final name, after the new content has been written
            // under a temporary one. That is why temporary files are looked for below.
            faulty.FailMovesWhere(
                [&](const std::string&, const std::string& to) { return to.ends_with(refused); },
                112);
            EXPECT_FALSE(Installer_CreateNewHguidAndPubPrivKey(&guid, &privateKey));
        }
        EXPECT_TRUE(guid.IsEmpty());
        EXPECT_TRUE(privateKey.IsEmpty());
        for (const char* name : {"userPub.pem", "new_hguid.txt"}) {
            const std::string path = std::string(kFilesFolder) + name;
            // The file that was not refused must be gone too, as must the earlier run's copy: a
            // GUID and a public key from different runs would otherwise be installed as one
            // identity.
            EXPECT_FALSE(std::filesystem::exists(sandbox_.HostPath(path))) << name;
            EXPECT_TRUE(sandbox_.TemporaryFilesBeside(path).empty()) << name;
        }
    }
}

TEST_F(QvInstallerIdentityTest, TheAddressTakesThisComputersClusterNumber) {
    QvString url("https://ca000.quorvane.com/");
    // No install file: no cluster number, the address stays.
    EXPECT_EQ(Installer_PutFinalThreeDigitClusterNumIntoUrl(&url), InstallerClusterUrl::kKept);
    EXPECT_STREQ(url.GetCStr(), "https://ca000.quorvane.com/");

    ASSERT_TRUE(sandbox_.WriteFile(kInstallFile, "<qvcluster cluster_num=\"004\"/>"));
    // The three digits after "ca" are replaced and the rest of the address stays, so 000 becomes
    // 004. The second call finds 004 there already and reports kKept, so repeating the step does
    // no harm.
    EXPECT_EQ(Installer_PutFinalThreeDigitClusterNumIntoUrl(&url), InstallerClusterUrl::kChanged);
    EXPECT_STREQ(url.GetCStr(), "https://ca004.quorvane.com/");
    EXPECT_EQ(Installer_PutFinalThreeDigitClusterNumIntoUrl(&url), InstallerClusterUrl::kKept);

    // The install file still names cluster 004, so these two addresses are kept for their own
    // form: the first has no "ca" number, and the second has one but on another domain.
    QvString other("https://ul.quorvane.com/");
    EXPECT_EQ(Installer_PutFinalThreeDigitClusterNumIntoUrl(&other), InstallerClusterUrl::kKept);
    QvString cloud("https://ca000.quorvanecloud.com/");
    EXPECT_EQ(Installer_PutFinalThreeDigitClusterNumIntoUrl(&cloud), InstallerClusterUrl::kKept);

    // An install file without a cluster number gives "001".
    ASSERT_TRUE(sandbox_.WriteFile(kInstallFile, "<qvuniqueid hguid=\"x\"/>"));
    QvString cluster;
    // A missing number in a readable file still counts as an answer, so the call returns true with
    // the default.
    EXPECT_TRUE(Installer_GetThisMachinesExistingClusterNum(&cluster));
    EXPECT_STREQ(cluster.GetCStr(), "001");
}

// An install file that is there but cannot be read says nothing of this
// computer: no cluster is taken for it (the address stays, and the step
// that needs it is told), and no new identity is made for a computer that
// may well have one.
TEST_F(QvInstallerIdentityTest, AnInstallFileThatCannotBeReadGivesNoClusterAndNoNewIdentity) {
    // With a working engine in place, the refusal to make an identity further down cannot be put
    // down to a missing engine.
    ASSERT_TRUE(
        sandbox_.InstallProgram(std::string(kFilesFolder) + "qvuplink.exe", QV_UPLINK_PATH));
    ASSERT_TRUE(sandbox_.WriteFile(kInstallFile,
                                   "<qvuniqueid hguid=\"0123456789abcdef01234567\"/>\n"
                                   "<qvcluster cluster_num=\"004\"/>"));
    for (const uint32_t error : {5u, 23u}) {
        SCOPED_TRACE(error);
        {
            // Each question gets a fault object of its own, so no answer depends on what an
            // earlier call did to the fault.
            QvFaultyFileSystem faulty;
            faulty.FailOpens(1, error, "qvinstall.xml");
            QvString cluster("x");
            EXPECT_FALSE(Installer_GetThisMachinesExistingClusterNum(&cluster));
            EXPECT_TRUE(cluster.IsEmpty());
        }
        {
            QvFaultyFileSystem faulty;
            faulty.FailOpens(1, error, "qvinstall.xml");
            QvString url("https://ca000.quorvane.com/");
            EXPECT_EQ(Installer_PutFinalThreeDigitClusterNumIntoUrl(&url),
                      InstallerClusterUrl::kUnreadable);
            EXPECT_STREQ(url.GetCStr(), "https://ca000.quorvane.com/");
        }
        {
            QvFaultyFileSystem faulty;
            faulty.FailOpens(1, error, "qvinstall.xml");
            EXPECT_FALSE(Installer_MachineHasExistingHguid());
        }
        {
            QvFaultyFileSystem faulty;
            faulty.FailOpens(1, error, "qvinstall.xml");
            QvString guid;
            QvString privateKey;
            // Installer_MachineHasExistingHguid has just answered false for this same state, so
            // that answer alone would let a second identity be made. The refusal has to rest on
            // telling an unreadable file from a missing one.
            EXPECT_FALSE(Installer_CreateNewHguidAndPubPrivKey(&guid, &privateKey));
            EXPECT_TRUE(guid.IsEmpty());
            EXPECT_EQ(sandbox_.ReadFile(std::string(kFilesFolder) + "new_hguid.txt"), "");
        }
    }
    // Read whole, the same file names both.
    QvString cluster;
    EXPECT_TRUE(Installer_GetThisMachinesExistingClusterNum(&cluster));
    EXPECT_STREQ(cluster.GetCStr(), "004");
    QvString hguid;
    EXPECT_EQ(Installer_ReadExistingHguid(&hguid), QvReadOutcome::kRead);
    EXPECT_STREQ(hguid.GetCStr(), "0123456789abcdef01234567");
}

// Adds what a placement needs to succeed: a GUID, a public key and a second-touch address. Tests
// replace single inputs to make it fail.
class QvInstallFileTest : public QvInstallerIdentityTest {
protected:
    QvInstallFileTest() {
        Installer_SecondTouchCaUrl().Set("https://ca004.quorvane.com/");
        sandbox_.WriteFile(std::string(kFilesFolder) + "new_hguid.txt", kGuid);
        sandbox_.WriteFile(std::string(kFilesFolder) + "userPub.pem", PublicKey());
    }
    // The address is held for the whole process, so it is cleared here lest a later test start
    // with it.
    ~QvInstallFileTest() override { Installer_SecondTouchCaUrl().Clear(); }
    static std::string PublicKey() {
        // The body of 80 letters alone passes the required length of more than 69 characters,
        // whatever the header and footer add.
        return "-----BEGIN PUBLIC KEY-----\n" + std::string(80, 'A') +
               "\n-----END PUBLIC KEY-----\n";
    }
    static constexpr char kGuid[] = "0700618ae25bc3fc84bd051e";
};

TEST_F(QvInstallFileTest, AFreshInstallGetsTheInstallFileAndTheKeyOnce) {
    ASSERT_TRUE(Installer_MakeSureQvInstallXmlFileExistsInInstallDir(kFilesFolder));
    // With no install file to give a cluster, the number 004 is taken from the second-touch
    // address, which also fills both address attributes.
    EXPECT_EQ(sandbox_.ReadFile(kInstallFile),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qvinstall>\n"
              "<qvdir datadir=\"C:\\ProgramData\\Quorvane\\qvdata\"/>\n"
              "<qvuniqueid hguid=\"0700618ae25bc3fc84bd051e\"/>\n"
              "<qvdatacenter qvurl=\"https://ca004.quorvane.com/\"/>\n"
              "<qvcluster qvcaurl=\"https://ca004.quorvane.com/\" cluster_num=\"004\"/>\n"
              "</qvinstall>");
    EXPECT_EQ(sandbox_.ReadFile("C:\\Program Files\\Quorvane\\userPub.pem"), PublicKey());

    // A second installation keeps what the first put into place.
    const std::string first = sandbox_.ReadFile(kInstallFile);
    // The address, the GUID and the key all change before the second run, so a value taken anew
    // from any of them would show.
    Installer_SecondTouchCaUrl().Set("https://ca007.quorvane.com/");
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kFilesFolder) + "new_hguid.txt",
                                   "1111111111111111111111111"));
    ASSERT_TRUE(
        sandbox_.WriteFile(std::string(kFilesFolder) + "userPub.pem", PublicKey() + "other"));
    ASSERT_TRUE(Installer_MakeSureQvInstallXmlFileExistsInInstallDir(kFilesFolder));
    EXPECT_EQ(sandbox_.ReadFile(kInstallFile), first);
    EXPECT_EQ(sandbox_.ReadFile("C:\\Program Files\\Quorvane\\userPub.pem"), PublicKey());
}

TEST_F(QvInstallFileTest, NothingIsWrittenWithoutAWholeIdentityOrAClusterAddress) {
    struct Case {
        const char* what;
        const char* guid;
        std::string key;
        const char* address;
    } cases[] = {
        {"a GUID with a line end", "0700618ae25bc3fc84bd051e\n", PublicKey(),
         "https://ca004.quorvane.com/"},
        {"a short key", kGuid, "-----BEGIN PUBLIC KEY-----", "https://ca004.quorvane.com/"},
        {"no key", kGuid, "", "https://ca004.quorvane.com/"},
        {"an upload address", kGuid, PublicKey(), "https://ul.quorvane.com/"},
    };
    // Each case spoils one input and leaves the other two good, so the refusal is due to that one.
    // The line end makes the GUID 25 characters long, the short key has 26, and the upload address
    // has no cluster number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kFilesFolder) + "new_hguid.txt", c.guid));
        // An empty key stands for a missing file, so the one left by the previous case is removed
        // instead of being overwritten with nothing.
        if (c.key.empty()) {
            std::filesystem::remove(sandbox_.HostPath(std::string(kFilesFolder) + "userPub.pem"));
        } else {
            ASSERT_TRUE(sandbox_.WriteFile(std::string(kFilesFolder) + "userPub.pem", c.key));
        }
        Installer_SecondTouchCaUrl().Set(c.address);
        EXPECT_FALSE(Installer_MakeSureQvInstallXmlFileExistsInInstallDir(kFilesFolder));
        // All inputs are checked before the first write: a bad key must also keep out the install
        // file, although its GUID and address are good.
        EXPECT_EQ(sandbox_.ReadFile(kInstallFile), "");
        EXPECT_EQ(sandbox_.ReadFile("C:\\Program Files\\Quorvane\\userPub.pem"), "");
    }
}

TEST_F(QvInstallFileTest, AnIbsCodeIsKeptOnlyWhenItHasItsLength) {
    const std::string ibsPath = "C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\ibs_code.txt";
    QvString code;
    EXPECT_TRUE(Installer_GetThisMachinesExistingIbsCode(&code));
    EXPECT_STREQ(code.GetCStr(), "none");
    // The file holds 30 characters, a space, the code and a line end, and passes because the
    // length is taken after trimming.
    ASSERT_TRUE(sandbox_.WriteFile(ibsPath, " " + std::string(28, 'c') + "\n"));
    EXPECT_TRUE(Installer_GetThisMachinesExistingIbsCode(&code));
    EXPECT_EQ(code.GetCStr(), std::string(28, 'c'));
    ASSERT_TRUE(sandbox_.WriteFile(ibsPath, std::string(27, 'c')));
    EXPECT_FALSE(Installer_GetThisMachinesExistingIbsCode(&code));
}

TEST_F(QvInstallerIdentityTest, TheFirstQuestionGoesToTheInstallFilesAuthority) {
    // The default is chosen once per process, so a choice made by an earlier test would otherwise
    // answer here.
    Installer_ForgetBestDefaultDatacenterForTesting();
    QvString url;
    // No install file and no engine to test with: the production authority.
    Installer_GetFirstTouchCaUrl(kFilesFolder, &url);
    EXPECT_STREQ(url.GetCStr(), "https://ca000.quorvane.com/");

    struct Case {
        const char* installFile;
        const char* firstTouch;
    } cases[] = {
        {"<qvcluster qvcaurl=\"https://ca004.quorvane.com/\" cluster_num=\"004\"/>",
         "https://ca004.quorvane.com/"},
        {"<qvdatacenter qvurl=\"https://ul.quorvane.com/\"/>", "https://ca000.quorvane.com/"},
        {"<qvcluster qvcaurl=\"ftp://ca004.quorvane.com/\"/>", "https://ca000.quorvane.com/"},
    };
    // The last two cases end at the same address by different ways: "ul" is rewritten to "ca000",
    // while the ftp address is not accepted and, with no "qvurl" to fall back on, the default is
    // used.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installFile);
        ASSERT_TRUE(sandbox_.WriteFile(kInstallFile, c.installFile));
        url.Set("old");
        Installer_GetFirstTouchCaUrl(kFilesFolder, &url);
        EXPECT_STREQ(url.GetCStr(), c.firstTouch);
    }
    // The default chosen here, with no engine to test connections, must not last into later tests.
    Installer_ForgetBestDefaultDatacenterForTesting();
}

TEST_F(QvInstallerIdentityTest, TheSecondTouchAddressComesFromTheInstallFile) {
    Installer_SecondTouchCaUrl().Set("kept");
    Installer_GetThisMachinesExistingSecondTouchCaUrl();
    EXPECT_STREQ(Installer_SecondTouchCaUrl().GetCStr(), "kept");
    ASSERT_TRUE(
        sandbox_.WriteFile(kInstallFile, "<qvcluster qvcaurl=\"https://ul.quorvane.com/x\"/>"));
    Installer_GetThisMachinesExistingSecondTouchCaUrl();
    // Just the host's first label is rewritten, from "ul" to "ca000"; the path "/x" is carried
    // over.
    EXPECT_STREQ(Installer_SecondTouchCaUrl().GetCStr(), "https://ca000.quorvane.com/x");
    Installer_SecondTouchCaUrl().Clear();
}

// An install file or key that cannot be read is this computer's all the
// same: no new identity or key is put in its place, and the step fails.
// The disk fills up while the installation writes the install file or the
// key: nothing torn is left at their names, and the next installation
// writes both whole (a torn file would count as there and be kept for good).
TEST_F(QvInstallFileTest, AnInstallFileOrKeyCutShortIsWrittenWholeNextTime) {
    const std::string installedKey = "C:\\Program Files\\Quorvane\\userPub.pem";
    // The install file of this fixture takes 281 bytes and the key 133. A room of 20 holds
    // neither, and 300 holds either one but not both, so the two passes stop the placement at
    // different points.
    for (const uint64_t room : {uint64_t{20}, uint64_t{300}}) {
        SCOPED_TRACE(room);
        // The previous pass ended with both files in place, and existing files are left unchanged,
        // so they must go for this pass to write anything.
        std::filesystem::remove(sandbox_.HostPath(kInstallFile));
        std::filesystem::remove(sandbox_.HostPath(installedKey));
        {
            QvFaultyFileSystem faulty;
            faulty.FillDiskAfter(room);
            EXPECT_FALSE(Installer_MakeSureQvInstallXmlFileExistsInInstallDir(kFilesFolder));
        }
        ASSERT_TRUE(Installer_MakeSureQvInstallXmlFileExistsInInstallDir(kFilesFolder));
        EXPECT_NE(sandbox_.ReadFile(kInstallFile).find("</qvinstall>"), std::string::npos);
        EXPECT_EQ(sandbox_.ReadFile(installedKey), PublicKey());
    }
}

TEST_F(QvInstallFileTest, AnInstallFileOrKeyThatCannotBeReadIsNeverReplaced) {
    const std::string installFile =
        "<qvuniqueid hguid=\"0123456789abcdef01234567\"/><qvcluster cluster_num=\"004\"/>";
    const std::string installedKey = "C:\\Program Files\\Quorvane\\userPub.pem";
    // The installed key and GUID differ from those waiting in the install-files folder, so a
    // replacement would show in the comparisons below.
    const std::string key = PublicKey() + "installed";
    ASSERT_TRUE(sandbox_.WriteFile(kInstallFile, installFile));
    ASSERT_TRUE(sandbox_.WriteFile(installedKey, key));
    // Each file is tried in two ways: opening it fails, or looking at it fails. The second matters
    // because a failed look must not be taken for a missing file, which would be written anew. The
    // key's pattern includes the folder "Quorvane", so the fault spares the key of the same name
    // in the install-files folder.
    const struct {
        const char* name;
        std::function<void(QvFaultyFileSystem*)> fault;
    } cases[] = {
        {"install file unread", [](QvFaultyFileSystem* f) { f->FailOpens(1, 5, "qvinstall.xml"); }},
        {"install file unseen", [](QvFaultyFileSystem* f) { f->FailFactsOf("qvinstall.xml", 10); }},
        {"key unread", [](QvFaultyFileSystem* f) { f->FailOpens(1, 23, "Quorvane\\userPub.pem"); }},
        {"key unseen", [](QvFaultyFileSystem* f) { f->FailFactsOf("Quorvane\\userPub.pem", 10); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QvFaultyFileSystem faulty;
            c.fault(&faulty);
            EXPECT_FALSE(Installer_MakeSureQvInstallXmlFileExistsInInstallDir(kFilesFolder));
        }
        EXPECT_EQ(sandbox_.ReadFile(kInstallFile), installFile);
        EXPECT_EQ(sandbox_.ReadFile(installedKey), key);
    }
    // Without a fault the same files are accepted as they are, so the refusals above came from the
    // faults and not from the content.
    EXPECT_TRUE(Installer_MakeSureQvInstallXmlFileExistsInInstallDir(kFilesFolder));
    EXPECT_EQ(sandbox_.ReadFile(kInstallFile), installFile);
    EXPECT_EQ(sandbox_.ReadFile(installedKey), key);
}

}  // namespace
