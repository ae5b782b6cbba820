// Named shared memory and process protection.
//
// A named section is a POSIX shared-memory object (shm_open) of mode 0600,
// so only the user who made it can open it. Creating refuses a name that
// exists already; the creator unlinks the name when it closes its handle, and
// a process that ends through exit() unlinks those it made and never closed
// (as the host frees a section whose last handle goes with its process), so
// a section outlives the process that made it only when that process was
// killed or ended without exit handlers (RemoveLeftoverSharedMemorySections
// clears those). Names
// are the suite's section names; "/" and "\" in them become "_". Each host
// root has names of its own (the host's name carries a tag of the host root),
// as each Windows session has, so sandboxes never meet.
//
// Handles are owned by their caller; each may be used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvhost {

struct SharedMemorySection {
    int descriptor = -1;
    void* view = nullptr;
    size_t size = 0;
    bool creator = false;
    std::string hostName;  // the shm_open name, with its leading "/"
};

// Creates a section of the given size, zero-filled, without mapping it. Returns 0, or a
// Win32 error number: ERROR_ALREADY_EXISTS (183) when a section of that name
// exists, ERROR_FILENAME_EXCED_RANGE for a name too long for the host.
// On failure nothing is left behind.
uint32_t CreateSharedMemorySection(const std::string& name, size_t size,
                                   SharedMemorySection* section);

// Opens an existing section without mapping it. Returns 0, or a Win32 error
// number: ERROR_FILE_NOT_FOUND (2) when no section has that name,
// ERROR_ACCESS_DENIED (5) when it belongs to another user,
// ERROR_INVALID_PARAMETER (87) when it is smaller than size.
uint32_t OpenSharedMemorySection(const std::string& name, size_t size,
                                 SharedMemorySection* section);

// Maps the whole size of a created or opened section read-write into view.
// Returns 0 or a Win32 error number; on failure the section stays open and
// unmapped.
uint32_t MapSharedMemorySection(SharedMemorySection* section);

// Writes count bytes at the start of a created section without mapping it:
// a creator that only hands bytes over (to a process that maps the section)
// spares itself the view, and the host fills fresh pages with the bytes
// instead of first zeroing them for a copy. Returns 0, or a Win32 error
// number (ERROR_INVALID_PARAMETER when count exceeds the section's size).
uint32_t WriteSharedMemorySection(SharedMemorySection* section, const void* bytes, size_t count);

// Unmaps the view, closes the descriptor and, for the creator, unlinks the
// name. Safe on a section that failed half way.
void CloseSharedMemorySection(SharedMemorySection* section);

// Removes every section of this user and host root whose suite name begins
// with prefix, as left behind by a process that died; *removed (may be null)
// receives how many. Processes that hold one open keep it. Returns 0 or a
// Win32 error number when the host's sections cannot be listed.
uint32_t RemoveLeftoverSharedMemorySections(const std::string& prefix, int* removed);

// Keeps other processes of the same user from reading this process's memory
// or attaching to it (prctl PR_SET_DUMPABLE 0). Returns 0 or a Win32 error.
uint32_t DenyAccessToThisProcess();

// Whether this process is protected that way (for tests).
bool IsThisProcessProtected();

}  // namespace qvhost
