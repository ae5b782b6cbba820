/*
 * Checks the error translation in three steps: errno to numbers, missing paths, and messages with
 * the last error. The numbers are compared through a table of cases, each run through both
 * translating functions. The path test needs real folders, because the function under test looks
 * at the disk, so it builds them in a sandbox. The last test uses a second thread to show that the
 * last error is not shared.
 */
#include "qvwinerror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "qvsandbox.h"

namespace {

TEST(QvWinErrorTest, HostErrorsMapToWin32AndWinsockNumbers) {
    struct Case {
        int hostErrno;
        uint32_t win32;
        // Where a socket error has no number of its own, the Win32 number is expected here, so
        // ENOENT has the same value in both columns.
        uint32_t wsa;
    } cases[] = {
        {0, ERROR_SUCCESS, 0},
        {ENOENT, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED, WSAEACCES},
        {EPERM, ERROR_ACCESS_DENIED, WSAEACCES},
        {EISDIR, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {EBUSY, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
        {ETXTBSY, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
        {EEXIST, ERROR_ALREADY_EXISTS, ERROR_ALREADY_EXISTS},
        {ENOSPC, ERROR_DISK_FULL, ERROR_DISK_FULL},
        {EDQUOT, ERROR_DISK_FULL, ERROR_DISK_FULL},
        {EROFS, ERROR_WRITE_PROTECT, ERROR_WRITE_PROTECT},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE, ERROR_FILENAME_EXCED_RANGE},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY, ERROR_DIR_NOT_EMPTY},
        {EXDEV, ERROR_NOT_SAME_DEVICE, ERROR_NOT_SAME_DEVICE},
        {EINVAL, ERROR_INVALID_PARAMETER, WSAEINVAL},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES, WSAEMFILE},
        {EAGAIN, ERROR_BUSY, WSAEWOULDBLOCK},
        {ECONNREFUSED, ERROR_CONNECTION_REFUSED, WSAECONNREFUSED},
        {ECONNRESET, ERROR_BROKEN_PIPE, WSAECONNRESET},
        {ETIMEDOUT, ERROR_TIMEOUT, WSAETIMEDOUT},
        {EINPROGRESS, ERROR_BUSY, WSAEINPROGRESS},
        {EHOSTUNREACH, ERROR_BAD_NETPATH, WSAEHOSTUNREACH},
        {ENOTRECOVERABLE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE},  // not in the table
    };
    for (const Case& c : cases) {
        // The errno is added to the failure text, since the line number is the same for every
        // case.
        EXPECT_EQ(qvhost::Win32ErrorFromErrno(c.hostErrno), c.win32) << c.hostErrno;
        EXPECT_EQ(qvhost::WsaErrorFromErrno(c.hostErrno), c.wsa) << c.hostErrno;
    }
}

TEST(QvWinErrorTest, MissingPathTellsFileFromFolder) {
    QvSandbox sandbox;
    const std::string c = sandbox.DriveFolder('C');
    std::filesystem::create_directories(c + "/there");
    EXPECT_EQ(qvhost::Win32ErrorForMissingPath(c + "/there/nofile"), ERROR_FILE_NOT_FOUND);
    // A trailing slash must not turn the missing name into its own parent folder.
    EXPECT_EQ(qvhost::Win32ErrorForMissingPath(c + "/there/nofile/"), ERROR_FILE_NOT_FOUND);
    // Here "nofolder" is missing as well, so the answer changes from file to path.
    EXPECT_EQ(qvhost::Win32ErrorForMissingPath(c + "/nofolder/nofile"), ERROR_PATH_NOT_FOUND);
}

TEST(QvWinErrorTest, MessagesAndLastErrorPerThread) {
    EXPECT_EQ(qvhost::Win32ErrorMessage(ERROR_FILE_NOT_FOUND),
              "The system cannot find the file specified.");
    EXPECT_EQ(qvhost::Win32ErrorMessage(ERROR_SHARING_VIOLATION),
              "The process cannot access the file because it is being used by another process.");
    EXPECT_EQ(qvhost::Win32ErrorMessage(99999), "Unknown error 99999");

    EXPECT_EQ(qvhost::SetLastErrorFromErrno(EACCES), ERROR_ACCESS_DENIED);
    // The starting value 1234 is neither of the expected results, so it would show that the thread
    // never stored its reading.
    uint32_t seenByOtherThread = 1234;
    // Joining at once makes the value safe to read on the next line.
    std::thread([&] { seenByOtherThread = qvhost::GetLastError(); }).join();
    EXPECT_EQ(seenByOtherThread, ERROR_SUCCESS);
    // Reading in the other thread has not disturbed this thread's value.
    EXPECT_EQ(qvhost::GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
