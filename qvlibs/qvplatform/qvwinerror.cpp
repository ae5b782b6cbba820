/*
 * Translates host errno values into Win32 and Winsock numbers, gives the English text for a Win32
 * number and keeps a last error for each thread. Both translations search one constant table
 * through FindMapping, so an errno is described in a single row. The message table is separate and
 * keyed by the Win32 number, so a new number needs a row there to get its own text. The last error
 * is the only state that changes, and it is thread-local, so no function here needs a lock. The
 * translating functions return their number without storing it; SetLastErrorFromErrno does both.
 */
#include "qvwinerror.h"

#include <sys/stat.h>

#include <cerrno>

namespace qvhost {
namespace {

// One row per errno. Two rows with the same errno would compile, but the search stops at the first
// and the second would have no effect.
struct ErrnoMapping {
    int hostErrno;
    uint32_t win32;
    uint32_t wsa;  // 0 when sockets report the Win32 number
};

// The one table from host errors to Windows errors.
constexpr ErrnoMapping kErrnoTable[] = {
    {EPERM, ERROR_ACCESS_DENIED, WSAEACCES},
    {ENOENT, ERROR_FILE_NOT_FOUND, 0},
    {ESRCH, ERROR_INVALID_PARAMETER, 0},
    {EINTR, ERROR_OPERATION_ABORTED, WSAEINTR},
    {EIO, ERROR_IO_DEVICE, 0},
    {ENXIO, ERROR_NOT_READY, 0},
    {E2BIG, ERROR_INVALID_PARAMETER, 0},
    {ENOEXEC, ERROR_BAD_EXE_FORMAT, 0},
    {EBADF, ERROR_INVALID_HANDLE, WSAEBADF},
    {ECHILD, ERROR_WAIT_NO_CHILDREN, 0},
    {EAGAIN, ERROR_BUSY, WSAEWOULDBLOCK},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, WSAENOBUFS},
    {EACCES, ERROR_ACCESS_DENIED, WSAEACCES},
    {EFAULT, ERROR_INVALID_PARAMETER, 0},
    {EBUSY, ERROR_SHARING_VIOLATION, 0},
    {EEXIST, ERROR_ALREADY_EXISTS, 0},
    {EXDEV, ERROR_NOT_SAME_DEVICE, 0},
    {ENODEV, ERROR_INVALID_DRIVE, 0},
    {ENOTDIR, ERROR_PATH_NOT_FOUND, 0},
    {EISDIR, ERROR_ACCESS_DENIED, 0},
    {EINVAL, ERROR_INVALID_PARAMETER, WSAEINVAL},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES, WSAEMFILE},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES, WSAEMFILE},
    {ETXTBSY, ERROR_SHARING_VIOLATION, 0},
    {EFBIG, ERROR_FILE_TOO_LARGE, 0},
    {ENOSPC, ERROR_DISK_FULL, 0},
    {ESPIPE, ERROR_NEGATIVE_SEEK, 0},
    {EROFS, ERROR_WRITE_PROTECT, 0},
    {EMLINK, ERROR_ACCESS_DENIED, 0},
    {EPIPE, ERROR_BROKEN_PIPE, WSAESHUTDOWN},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE, 0},
    {ENOLCK, ERROR_LOCK_VIOLATION, 0},
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED, 0},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY, 0},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME, 0},
    {ENODATA, ERROR_NOT_FOUND, 0},
    {EOVERFLOW, ERROR_FILE_TOO_LARGE, 0},
    {ENOTSOCK, ERROR_INVALID_HANDLE, WSAENOTSOCK},
    {EMSGSIZE, ERROR_INSUFFICIENT_BUFFER, WSAEMSGSIZE},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED, WSAEOPNOTSUPP},
    {EAFNOSUPPORT, ERROR_NOT_SUPPORTED, WSAEAFNOSUPPORT},
    {EADDRINUSE, ERROR_ALREADY_EXISTS, WSAEADDRINUSE},
    {EADDRNOTAVAIL, ERROR_INVALID_PARAMETER, WSAEADDRNOTAVAIL},
    {ENETDOWN, ERROR_NOT_READY, WSAENETDOWN},
    {ENETUNREACH, ERROR_BAD_NETPATH, WSAENETUNREACH},
    {ECONNABORTED, ERROR_OPERATION_ABORTED, WSAECONNABORTED},
    {ECONNRESET, ERROR_BROKEN_PIPE, WSAECONNRESET},
    {ENOBUFS, ERROR_NOT_ENOUGH_MEMORY, WSAENOBUFS},
    {EISCONN, ERROR_INVALID_PARAMETER, WSAEISCONN},
    {ENOTCONN, ERROR_INVALID_PARAMETER, WSAENOTCONN},
    {ESHUTDOWN, ERROR_BROKEN_PIPE, WSAESHUTDOWN},
    {ETIMEDOUT, ERROR_TIMEOUT, WSAETIMEDOUT},
    {ECONNREFUSED, ERROR_CONNECTION_REFUSED, WSAECONNREFUSED},
    {EHOSTUNREACH, ERROR_BAD_NETPATH, WSAEHOSTUNREACH},
    {EALREADY, ERROR_BUSY, WSAEALREADY},
    {EINPROGRESS, ERROR_BUSY, WSAEINPROGRESS},
    {EDQUOT, ERROR_DISK_FULL, 0},
    {ECANCELED, ERROR_OPERATION_ABORTED, 0},
};

// Pairs a Win32 number with its fixed text. The text is a string literal, so the pointer stays
// valid for the whole run.
struct MessageEntry {
    uint32_t error;
    const char* text;
};

// Searched from the top, so the order carries no meaning. Winsock numbers have no rows here:
// 10013, for example, comes out as "Unknown error 10013".
constexpr MessageEntry kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the "
     "file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_HANDLE_DISK_FULL, "The disk is full."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_BAD_NETPATH, "The network path was not found."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_WAIT_NO_CHILDREN, "There are no child processes to wait for."},
    {ERROR_NEGATIVE_SEEK,
     "An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_BAD_EXE_FORMAT, "The program is not a valid Win32 application."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved."},
    {ERROR_NO_DATA, "The pipe is being closed."},
    {ERROR_MORE_DATA, "More data is available."},
    {WAIT_TIMEOUT, "The wait operation timed out."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_CONNECTION_REFUSED, "The remote computer refused the network connection."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system."},
    {ERROR_NOT_A_REPARSE_POINT, "The file or directory is not a reparse point."},
};

// Each thread gets its own copy, set to ERROR_SUCCESS when the thread starts. A failure in one
// thread therefore cannot overwrite what another is about to read.
thread_local uint32_t t_lastError = ERROR_SUCCESS;

// Gives null for an errno without a row; both callers turn that into ERROR_GEN_FAILURE. The
// pointer refers to the constant table and must not be freed.
const ErrnoMapping* FindMapping(int hostErrno) {
    for (const ErrnoMapping& m : kErrnoTable) {
        if (m.hostErrno == hostErrno) {
            return &m;
        }
    }
    return nullptr;
}

}  // namespace

uint32_t Win32ErrorFromErrno(int hostErrno) {
    // Zero means no error and has no row, so without this test it would come out as
    // ERROR_GEN_FAILURE.
    if (hostErrno == 0) {
        return ERROR_SUCCESS;
    }
    const ErrnoMapping* m = FindMapping(hostErrno);
    return m != nullptr ? m->win32 : ERROR_GEN_FAILURE;
}

// Uses the same rows as Win32ErrorFromErrno but prefers the socket column: EPIPE gives
// WSAESHUTDOWN (10058) here and ERROR_BROKEN_PIPE (109) there.
uint32_t WsaErrorFromErrno(int hostErrno) {
    if (hostErrno == 0) {
        return 0;
    }
    const ErrnoMapping* m = FindMapping(hostErrno);
    if (m == nullptr) {
        return ERROR_GEN_FAILURE;
    }
    // A zero in the socket column means that there is no separate Winsock number, so ENOENT gives
    // ERROR_FILE_NOT_FOUND (2) here too.
    return m->wsa != 0 ? m->wsa : m->win32;
}

// Looks at the parent folder on disk at the time of the call. The stat call may change errno, so a
// caller that still needs the old value must save it first. The last error is not touched.
uint32_t Win32ErrorForMissingPath(const std::string& hostPath) {
    std::string parent = hostPath;
    // Trailing slashes would make the path its own parent: "/there/nofile/" must first become
    // "/there/nofile" for the cut below to give "/there". The size test keeps a lone "/" from
    // becoming empty.
    while (parent.size() > 1 && parent.back() == '/') {
        parent.pop_back();
    }
    size_t slash = parent.rfind('/');
    // An empty path also ends here, since it holds no slash.
    if (slash == std::string::npos) {
        return ERROR_FILE_NOT_FOUND;  // relative name: its folder is the current one
    }
    // A slash at position 0 means that the parent is the root: "/nofile" is cut to "/", because
    // cutting at 0 would leave an empty path that stat rejects.
    parent.resize(slash == 0 ? 1 : slash);
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as a folder. A parent that is a
    // plain file, or that stat cannot reach, gives ERROR_PATH_NOT_FOUND.
    if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_PATH_NOT_FOUND;
}

std::string Win32ErrorMessage(uint32_t error) {
    for (const MessageEntry& m : kMessages) {
        if (m.error == error) {
            // The text is copied into the returned string, so the caller may change or keep it.
            return m.text;
        }
    }
    return "Unknown error " + std::to_string(error);
}

uint32_t GetLastError() {
    return t_lastError;
}

void SetLastError(uint32_t error) {
    t_lastError = error;
}

// Pass errno before making other calls that could change it. A value of 0 stores ERROR_SUCCESS and
// so clears an earlier error.
uint32_t SetLastErrorFromErrno(int hostErrno) {
    t_lastError = Win32ErrorFromErrno(hostErrno);
    return t_lastError;
}

}  // namespace qvhost
