/*
 * Runs the file checks, and some calls of the fast file reader, against files and drives that a
 * sandbox provides. Most tests write small files, make a call and compare both the answer and the
 * text that explains it. Locks are made by holding a file open with a second reader, and failing
 * moves come from a file system that fails on demand. The error codes are compared as plain
 * numbers, so renumbering them breaks these tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

class QvFileChecksTest : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so files and drives of one test are
    // not carried over in this member to the next.
    QvSandbox sandbox_;
};

// A DLL header: the offset of the "PE" signature at byte 60, its
// characteristics 22 bytes and its machine 4 bytes after it.
std::string PeFile(size_t size, uint32_t offset, uint16_t characteristics, uint16_t machine) {
    std::string bytes(size, '\0');
    memcpy(&bytes[60], &offset, 4);
    // The fields are written only when they fit. For offset 901 in 1000 bytes they end at 925, so
    // that header is complete and only the offset limit can refuse it.
    if (offset + 24 <= size) {
        bytes[offset] = 'P';
        bytes[offset + 1] = 'E';
        memcpy(&bytes[offset + 4], &machine, 2);
        memcpy(&bytes[offset + 22], &characteristics, 2);
    }
    return bytes;
}

TEST_F(QvFileChecksTest, SixtyFourBitDllIsToldByItsHeader) {
    // Each later case differs from the first in a single value, so a wrong answer points at the
    // one condition that it tests.
    struct Case {
        std::string bytes;
        bool dll64;
    } cases[] = {
        {PeFile(1000, 128, 0x2000, 0x8664), true},
        {PeFile(999, 128, 0x2000, 0x8664), false},   // too short to be read
        {PeFile(1000, 128, 0x2000, 0x014C), false},  // 32-bit
        {PeFile(1000, 128, 0x0002, 0x8664), false},  // a program, not a DLL
        {PeFile(1000, 901, 0x2000, 0x8664), false},  // header too far in
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ASSERT_TRUE(sandbox_.WriteFile("C:\\lib.dll", cases[i].bytes));
        EXPECT_EQ(cases[i].dll64, QvFile::IsPe64BitDll("C:\\lib.dll")) << i;
    }
}

TEST_F(QvFileChecksTest, WholeFileReadNamesWhyItFailed) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\empty.txt", ""));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\busy.txt", "busy"));
    // Starting at -1 shows that the zeros expected below were really written by the call.
    int32_t count = -1;
    int32_t code = -1;
    QvString name;
    QvString detail;
    char* bytes = QvFile::ReadFileIntoBufWithErrors("C:\\empty.txt", &count, &code, &name, &detail);
    ASSERT_NE(nullptr, bytes);
    EXPECT_EQ(0, count);
    EXPECT_EQ(0, code);
    free(bytes);
    EXPECT_EQ(nullptr,
              QvFile::ReadFileIntoBufWithErrors("C:\\none.txt", &count, &code, &name, &detail));
    EXPECT_EQ(4, code);
    EXPECT_STREQ("file_does_not_exist", detail.GetCStr());

    QvFastFileReader holder;
    // The exclusive reader leaves the size readable but blocks a second open, so the failure must
    // come from the open step and be named busy, not missing.
    ASSERT_TRUE(holder.QvOpenFileReadOnlyExclusive("C:\\busy.txt", nullptr));
    EXPECT_EQ(nullptr,
              QvFile::ReadFileIntoBufWithErrors("C:\\busy.txt", &count, &code, &name, &detail));
    EXPECT_EQ(3, code);
    EXPECT_STREQ("QV_FILE_TEMPORARY_FILE_BUSY", name.GetCStr());
    EXPECT_EQ(0, detail.Find(0, "error_win32_CreateF_failed_Another_Process_Has_File_Open_"));
    holder.QvCloseFile();
    // The same file is read once the holder has let go, which shows that the earlier failure was a
    // passing one. The count is the 4 bytes of the text, without the terminator.
    bytes = QvFile::ReadFileIntoBufWithErrors("C:\\busy.txt", &count, &code, &name, &detail);
    ASSERT_NE(nullptr, bytes);
    EXPECT_EQ(4, count);
    free(bytes);
}

// Tests the lock from both sides: an exclusive open fails while an ordinary reader has the file,
// and once it succeeds it keeps out a reader and an appending writer.
TEST_F(QvFileChecksTest, ExclusiveReaderSharesTheFileWithNoOne) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\held.txt", "held\n"));
    QvFastFileReader other;
    ASSERT_TRUE(other.QvOpenFileReadOnly("C:\\held.txt", nullptr));
    QvFastFileReader exclusive;
    EXPECT_FALSE(exclusive.QvOpenFileReadOnlyExclusive("C:\\held.txt", nullptr));
    other.QvCloseFile();
    ASSERT_TRUE(exclusive.QvOpenFileReadOnlyExclusive("C:\\held.txt", nullptr));
    EXPECT_FALSE(other.QvOpenFileReadOnly("C:\\held.txt", nullptr));
    QvString text("more");
    EXPECT_FALSE(QvFile::AppendQvStringToFile("C:\\held.txt", &text));
}

TEST_F(QvFileChecksTest, NetworkFoldersLeaveTheListing) {
    qvhost::QvDrive network;
    network.letter = 'N';
    network.type = qvhost::QvDriveType::Remote;
    network.remoteName = "\\\\server\\share";
    sandbox_.AddDrive(network);
    QvFileInfoList list;
    // The three entries that must go stand side by side, so a loop that stepped on after a removal
    // would leave one of them. They cover an empty name, a server path and a letter of a remote
    // drive.
    for (const char* name : {"C:\\Users", "", "\\\\server\\share\\x", "N:\\Shared", "C:\\Data"}) {
        list.AddNew()->name->Set(name);
    }
    list.RemoveNetworkFolders();
    ASSERT_EQ(2, list.count);
    EXPECT_STREQ("C:\\Users", list.items[0]->name->GetCStr());
    EXPECT_STREQ("C:\\Data", list.items[1]->name->GetCStr());
}

TEST_F(QvFileChecksTest, MoveIsTriedTenTimes) {
    QvFaultyFileSystem faults;
    QvString from("C:\\from.txt");
    QvString to("C:\\to.txt");
    ASSERT_TRUE(sandbox_.WriteFile("C:\\from.txt", "x"));
    // Moves 1 to 3 fail with a sharing violation, so the fourth succeeds and the count is 4.
    faults.FailMoves(1, 3, 32);
    EXPECT_TRUE(AtomicMoveFileWithRetry(&from, &to));
    EXPECT_EQ(4, faults.MoveCalls());
    // The successful move took the source away, so it is written again.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\from.txt", "x"));
    faults.FailMoves(1, 10, 32);
    EXPECT_FALSE(AtomicMoveFileWithRetry(&from, &to));
    // The count runs on from the first part: 4 calls and then 10 more. An eleventh try would give
    // 15.
    EXPECT_EQ(14, faults.MoveCalls());
}

TEST_F(QvFileChecksTest, GrepStopsAtItsMatchLimit) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\lines.txt", "a cat\n\nA CAT\ncat\n"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\empty.txt", ""));
    QvStringVector numbers;
    QvStringVector lines;
    ASSERT_TRUE(
        QvFastFileReader::QvGrepFile("C:\\lines.txt", "cat", false, 5, &numbers, &lines, nullptr));
    ASSERT_EQ(2, lines.GetCount());
    EXPECT_STREQ("4", numbers.GetAt(1)->GetCStr());
    ASSERT_TRUE(
        QvFastFileReader::QvGrepFile("C:\\lines.txt", "cat", true, 2, &numbers, &lines, nullptr));
    EXPECT_STREQ("3", numbers.GetAt(1)->GetCStr());
    ASSERT_TRUE(
        QvFastFileReader::QvGrepFile("C:\\lines.txt", "", false, 5, &numbers, &lines, nullptr));
    // An empty pattern succeeds but matches nothing, and the lines of the call before are gone
    // from the list.
    EXPECT_EQ(0, lines.GetCount());
    // A file without lines is a successful search, while the missing file below is a failure with
    // its reason.
    EXPECT_TRUE(
        QvFastFileReader::QvGrepFile("C:\\empty.txt", "cat", false, 5, &numbers, &lines, nullptr));
    QvString error;
    EXPECT_FALSE(
        QvFastFileReader::QvGrepFile("C:\\none.txt", "cat", false, 5, &numbers, &lines, &error));
    EXPECT_STREQ("ERROR:could_not_open_file", error.GetCStr());
}

TEST_F(QvFileChecksTest, ReadRightsOfThisProcessAndOfAnAccount) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\readable.txt", "x"));
    QvString detail;
    EXPECT_TRUE(QvFile::CurrentLoginCanReadFile("C:\\readable.txt", &detail));
    EXPECT_STREQ("none", detail.GetCStr());
    // A folder is answered with true, and only the detail tells it from a file, so a caller that
    // needs a file must look at both.
    EXPECT_TRUE(QvFile::CurrentLoginCanReadFile("C:\\Users", &detail));
    EXPECT_STREQ("is_a_directory", detail.GetCStr());
    EXPECT_FALSE(QvFile::CurrentLoginCanReadFile("C:\\none.txt", &detail));
    EXPECT_STREQ("file_does_not_exist", detail.GetCStr());
    EXPECT_TRUE(QvFile::AccountCanReadFile("NT AUTHORITY\\SYSTEM", "C:\\readable.txt", &detail));
    EXPECT_STREQ("FILE_GENERIC_READ", detail.GetCStr());
    // The file exists and can be read, so the refusal comes from the account name, which cannot be
    // looked up.
    EXPECT_FALSE(QvFile::AccountCanReadFile("qvnosuchaccount", "C:\\readable.txt", &detail));
    EXPECT_STREQ("LookupAccountName_failed_GetLastError=1332", detail.GetCStr());
}

}  // namespace
