// The upload slots: their instruction file, launch numbers, worker program
// names, and what a failed launch leaves behind.
#include "workers/qvpodparcel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "system/qvsystem.h"

namespace {

constexpr char kDataFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

// Every test works on one slot inside its own sandbox. gtest runs TearDown even when an ASSERT
// ends a test early, so a payload or section still held by the slot is released there.
class QvPodParcelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(sandbox_.HostPath(kDataFolder));
        // Index 7 is what the tests later see as which_thread "007" and as the worker program
        // qvupl64_thread07.exe.
        InitPodParcel(&slot_, 7);
    }
    void TearDown() override {
        ResetPodParcel(&slot_);
        QvFile::ForgetCachedFolders();
    }

    // The value of an attribute line of the instruction text.
    static std::string Attribute(const std::string& text, const std::string& name) {
        // The line break and the space before the name make the match exact: without them
        // data_to_send_in_shm would also be found at the end of
        // orig_unencrypted_data_to_send_in_shm.
        const std::string head = "\n " + name + "=\"";
        const size_t at = text.find(head);
        if (at == std::string::npos) {
            return "<missing>";
        }
        const size_t start = at + head.size();
        // The value is returned as it stands in the text, still escaped, which is why the url case
        // below expects &amp; where the slot was given a plain ampersand.
        return text.substr(start, text.find('"', start) - start);
    }

    std::string Instruction() {
        QvString text;
        ComposeUploadWorkerInstruction(&slot_, &text);
        return text.GetCStr();
    }

    QvSandbox sandbox_;
    // Built from sandbox_, so it must stay declared after it: members are constructed in the order
    // of their declaration and destroyed in reverse.
    QvLogCapture log_{sandbox_};
    QvPodParcel slot_;
};

TEST_F(QvPodParcelTest, InstructionOfAnEngineEncryptedFileCarriesNoKeyMaterial) {
    slot_.url.Set("https://v1.example/api/upload_to_vault?a=1&b=2");
    slot_.fallbackCvt.Set("c001_v0000002_t0001");
    slot_.qvAuthToken.Set("tok");
    slot_.throttleNum = 35;
    slot_.origQvffSha1.Set("0123456789abcdef0123456789abcdef01234567");
    // A key byte other than zero shows that the "none" expected below comes from withholding the
    // key, not from the key being blank.
    slot_.aesKey128[0] = 0x5a;
    const std::string text = Instruction();
    // rfind with position 0 can match at the very start alone, so this checks a prefix. The slot
    // index is padded to three digits.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
                         "<qvlink_thread_instruction \n which_thread=\"007\"\n",
                         0),
              0u)
        << text;
    // The expected tail is 15 characters long: 2 for the element's end, 11 for the closing tag and
    // 2 line breaks.
    EXPECT_EQ(text.substr(text.size() - 15), "/>\n</contents>\n");
    struct {
        const char* name;
        const char* value;
    } const cases[] = {
        {"instruction_num", "000"},
        {"api", "upload_to_vault"},
        {"url", "https://v1.example/api/upload_to_vault?a=1&amp;b=2"},
        {"fallback_cvt", "c001_v0000002_t0001"},
        {"qv_auth_token", "tok"},
        {"data_to_send_in_shm", "none"},
        {"size_to_send_in_shm", "0"},
        {"timeout_millisec", "3600000"},
        {"throttle_num", "35"},
        {"is_orig_unencrypted_file_in_shared_mem", "false"},
        {"orig_unencrypted_data_to_send_in_shm", "none"},
        {"orig_unencrypted_data_numBytes_to_send_in_shm", "0"},
        {"hex_encoded_aesKey128", "none"},
        {"hex_encoded_aesIV128", "none"},
        {"hex_encoded_encryptedFEK", "none"},
        {"hex_encoded_qv_done_line", "none"},
        {"orig_qvff_sha1", "0123456789abcdef0123456789abcdef01234567"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Attribute(text, c.name), c.value) << c.name;
    }
    // 26 attributes, one a line.
    size_t lines = 0;
    // Attribute lines begin with a space and the element's own line with "<", so the count takes
    // in attributes and nothing else. The search resumes one character on, past the match just
    // counted.
    for (size_t at = text.find("\n "); at != std::string::npos; at = text.find("\n ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 26u);
}

TEST_F(QvPodParcelTest, InstructionOfAFileEncryptedInTheWorkerCarriesItsKeysInHex) {
    slot_.isBatch = false;
    slot_.isOrigUnencryptedFileInSharedMem = true;
    slot_.origUnencryptedShmName.Set("qvt_20240229123456_00001.shm");
    slot_.origUnencryptedNumBytes = 1234;
    // One byte at the front of the key and one at the back of the IV pin down both the byte order
    // and the length: 16 bytes give 32 digits, and the 17th byte of each array must not appear.
    slot_.aesKey128[0] = 0xab;
    slot_.aesIV128[15] = 0x01;
    slot_.qvDoneLine.Set("5\t+");
    slot_.origQvffSha1.Set("0123456789abcdef0123456789abcdef01234567");
    const std::string text = Instruction();
    EXPECT_EQ(Attribute(text, "is_orig_unencrypted_file_in_shared_mem"), "true");
    EXPECT_EQ(Attribute(text, "orig_unencrypted_data_to_send_in_shm"),
              "qvt_20240229123456_00001.shm");
    EXPECT_EQ(Attribute(text, "orig_unencrypted_data_numBytes_to_send_in_shm"), "1234");
    EXPECT_EQ(Attribute(text, "hex_encoded_aesKey128"), "ab" + std::string(30, '0'));
    EXPECT_EQ(Attribute(text, "hex_encoded_aesIV128"), std::string(30, '0') + "01");
    // The key block array has 257 bytes, of which 256 are sent, hence 512 digits.
    EXPECT_EQ(Attribute(text, "hex_encoded_encryptedFEK"), std::string(512, '0'));
    // The three characters 5, tab and plus are the bytes 35, 09 and 2b, so a done line's tabs
    // reach the worker without standing in the attribute themselves.
    EXPECT_EQ(Attribute(text, "hex_encoded_qv_done_line"), "35092b");
    // The worker computes the SHA-1 of what it encrypts itself.
    EXPECT_EQ(Attribute(text, "orig_qvff_sha1"), "none");
}

TEST_F(QvPodParcelTest, BatchSlotsPostToTheBatchAddress) {
    slot_.isBatch = true;
    EXPECT_EQ(Attribute(Instruction(), "api"), "upload_batch_of_files");
    struct {
        const char* base;
        const char* expected;
    } const cases[] = {
        {"https://v1.example", "https://v1.example/api/upload_batch_of_files"},
        {"https://v1.example/", "https://v1.example/api/upload_batch_of_files"},
    };
    // A base with and one without the final slash must give the same address, with neither a
    // doubled nor a missing slash.
    for (const auto& c : cases) {
        QvString base(c.base);
        QvString url;
        ComposeSlotUploadUrl(&base, "api/upload_batch_of_files", &url);
        EXPECT_STREQ(url.GetCStr(), c.expected) << c.base;
    }
}

TEST_F(QvPodParcelTest, LaunchNumbersWrapAfter99999) {
    // Starting at the highest number lets three takes cover the last value, the step back to 1
    // (not 0) and the normal count after it.
    SetQvThreadLaunchNumberForTesting(99999);
    EXPECT_EQ(TakeQvThreadLaunchNumber(), 99999);
    EXPECT_EQ(TakeQvThreadLaunchNumber(), 1);
    EXPECT_EQ(TakeQvThreadLaunchNumber(), 2);
}

// The cases take the first slot, a slot below 20, one above it (37 modulo 20 is 17) and the last
// slot, 199, which gives 19.
TEST_F(QvPodParcelTest, SlotsShareTwentyWorkerPrograms) {
    struct {
        int index;
        const char* program;
    } const cases[] = {{0, "qvupl64_thread00.exe"},
                       {7, "qvupl64_thread07.exe"},
                       {37, "qvupl64_thread17.exe"},
                       {199, "qvupl64_thread19.exe"}};
    for (const auto& c : cases) {
        QvString path;
        ComposeUploadWorkerProgramPath(c.index, &path);
        EXPECT_EQ(std::string(path.GetCStr()),
                  std::string("C:\\Program Files\\Quorvane\\x64\\") + c.program)
            << c.index;
    }
}

// Without the worker program nothing is left: no file, no section, the slot
// free with its index; the worker folder is private.
TEST_F(QvPodParcelTest, FailedLaunchLeavesNoFileAndAFreeSlot) {
    // Replaces the fixture's index 7 with one above 19, so that the log line about the modulo is
    // produced. The slot holds no payload yet, so nothing is lost by initialising it again.
    InitPodParcel(&slot_, 37);
    slot_.isBusy = true;
    // The slot frees its payload itself, so the test has to hand it a malloc'ed block and must not
    // free it.
    slot_.dataToPost = static_cast<unsigned char*>(malloc(5));
    memcpy(slot_.dataToPost, "qvff!", 5);
    slot_.numBytesInDataToPost = 5;
    slot_.qvAuthToken.Set("secret-token");
    // Differs from the initial 100, so the value checked after the launch proves that the slot was
    // reset.
    slot_.throttleNum = 20;
    EXPECT_FALSE(QvThread_CreateThreadInstructionXmlFileAndLaunchThread(&slot_));
    EXPECT_FALSE(slot_.isBusy);
    EXPECT_EQ(slot_.podParcelArrayIndex, 37);
    EXPECT_EQ(slot_.throttleNum, 100);
    EXPECT_EQ(slot_.dataToPost, nullptr);
    EXPECT_EQ(slot_.dataShm, nullptr);
    const std::string folder = sandbox_.HostPath(std::string(kDataFolder) + "qvthread");
    // is_empty throws for a folder that does not exist, so this also requires the launch to have
    // got as far as creating it.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    const std::string log = log_.Text();
    EXPECT_NE(log.find("using large_thread_numbers, orig=37, modulo_20=17, twoDigitStr=17"),
              std::string::npos);
    EXPECT_NE(log.find("bailing because required binary file does not exist: "),
              std::string::npos);
    EXPECT_EQ(log.find("secret-token"), std::string::npos);
}

// A launched slot's payload travels in a section and its instruction file,
// which carries the auth token, is readable by the owner alone.
TEST_F(QvPodParcelTest, LaunchedSlotKeepsItsPayloadInASectionAndItsFilesPrivate) {
    ASSERT_TRUE(sandbox_.InstallProgram("C:\\Program Files\\Quorvane\\x64\\qvupl64_thread07.exe",
                                        QV_FAKE_CHILD_PATH));
    slot_.isBusy = true;
    slot_.dataToPost = static_cast<unsigned char*>(malloc(5));
    memcpy(slot_.dataToPost, "qvff!", 5);
    slot_.numBytesInDataToPost = 5;
    slot_.qvAuthToken.Set("secret-token");
    ASSERT_TRUE(QvThread_CreateThreadInstructionXmlFileAndLaunchThread(&slot_));
    EXPECT_TRUE(slot_.isBusy);
    // The bytes now live in the section, so the slot no longer keeps its heap copy.
    EXPECT_EQ(slot_.dataToPost, nullptr);
    ASSERT_NE(slot_.dataShm, nullptr);
    EXPECT_EQ(slot_.dataShm->size, 5);
    // The worker finds the bytes in the section it maps by name.
    QvString sectionName(slot_.dataShm->name);
    // A second mapping of the same section, independent of the slot's own, which is why it is
    // closed here and the slot's mapping is still there for the removal below.
    QvShmBlock* seen = QvSystem::ShmOpen(&sectionName, 5);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(seen->view), 5), "qvff!");
    QvSystem::ShmClose(seen);
    const std::string instruction = sandbox_.HostPath(slot_.instructionXmlFile.GetCStr());
    EXPECT_EQ(std::filesystem::status(instruction).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(Attribute(sandbox_.ReadFile(slot_.instructionXmlFile.GetCStr()),
                        "data_to_send_in_shm"),
              slot_.dataShm->name);
    // The payload file is the substitute for a section that could not be made, so with a section
    // in place it must not appear.
    EXPECT_FALSE(QvFile::FileExists(&slot_.dataToSendFile));
    // The result name is the instruction name with "_instru_" as "_output_".
    std::string result = slot_.instructionXmlFile.GetCStr();
    // The worker derives the same name from its instruction path when it cannot read the
    // instruction, so both sides have to keep to this replacement.
    result.replace(result.find("_instru_"), 8, "_output_");
    EXPECT_STREQ(slot_.outputResultFile.GetCStr(), result.c_str());

    // Removing the files also drops the section, without a reset of the slot; the reset follows in
    // TearDown.
    EXPECT_TRUE(QvThread_QvRemoveAllThreadRelatedFilesFromQvdata(&slot_));
    EXPECT_EQ(slot_.dataShm, nullptr);
    EXPECT_FALSE(QvFile::FileExists(&slot_.instructionXmlFile));
}

}  // namespace
