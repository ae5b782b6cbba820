#include "qvshm.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "qvhost.h"
#include "qvwinerror.h"

namespace qvhost {

namespace {

// Where the host keeps its sections (glibc's shm_open).
constexpr char kSectionFolder[] = "/dev/shm";

// "qv", eight hex digits of the host root (FNV-1a) and "_".
std::string HostRootTag() {
    uint32_t hash = 2166136261u;
    for (unsigned char c : GetHostRoot()) {
        hash = (hash ^ c) * 16777619u;
    }
    char tag[16];
    std::snprintf(tag, sizeof tag, "qv%08x_", hash);
    return tag;
}

// The section's name on the host, without the leading "/".
std::string HostEntryOfSection(const std::string& name) {
    std::string entry = HostRootTag();
    for (char c : name) {
        entry += (c == '/' || c == '\\') ? '_' : c;
    }
    return entry;
}

std::string HostNameOfSection(const std::string& name) {
    return "/" + HostEntryOfSection(name);
}

// The sections this process made and has not closed, with the process that
// made each (a forked child inherits the list but not the sections). The host
// frees a section when the process that made it ends; on this platform the
// name would outlive it, so an orderly end (exit) unlinks them. A process
// killed outright leaves them to RemoveLeftoverSharedMemorySections.
struct OpenCreations {
    std::mutex mutex;
    std::map<std::string, pid_t> names;
};

OpenCreations& Creations() {
    static auto* creations = new OpenCreations();  // outlives every exit handler
    return *creations;
}

void UnlinkCreationsOfThisProcess() {
    OpenCreations& creations = Creations();
    // A child forked while another thread held the lock would wait for ever:
    // give up after a fifth of a second. (A timed lock would do the same, but
    // ThreadSanitizer does not see the clock-based lock it is made of.)
    std::unique_lock<std::mutex> lock(creations.mutex, std::defer_lock);
    for (int attempt = 0; !lock.try_lock(); ++attempt) {
        if (attempt >= 20) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const pid_t self = getpid();
    for (const auto& [hostName, maker] : creations.names) {
        if (maker == self) {
            shm_unlink(hostName.c_str());
        }
    }
    creations.names.clear();
}

void RememberCreation(const std::string& hostName) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(UnlinkCreationsOfThisProcess); });
    OpenCreations& creations = Creations();
    std::lock_guard<std::mutex> lock(creations.mutex);
    creations.names[hostName] = getpid();
}

void ForgetCreation(const std::string& hostName) {
    OpenCreations& creations = Creations();
    std::lock_guard<std::mutex> lock(creations.mutex);
    creations.names.erase(hostName);
}

uint32_t ErrorOfOpen(int hostErrno) {
    if (hostErrno == ENAMETOOLONG)
        return ERROR_FILENAME_EXCED_RANGE;
    return Win32ErrorFromErrno(hostErrno);
}

}  // namespace

uint32_t CreateSharedMemorySection(const std::string& name, size_t size,
                                   SharedMemorySection* section) {
    *section = SharedMemorySection();
    section->hostName = HostNameOfSection(name);
    section->size = size;
    int descriptor =
        shm_open(section->hostName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return ErrorOfOpen(errno);
    }
    section->descriptor = descriptor;
    section->creator = true;
    RememberCreation(section->hostName);
    fchmod(descriptor, 0600);  // whatever the umask
    if (ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
        uint32_t error = errno == EFBIG || errno == EINVAL ? ERROR_NOT_ENOUGH_MEMORY
                                                           : Win32ErrorFromErrno(errno);
        CloseSharedMemorySection(section);
        return error;
    }
    return 0;
}

uint32_t OpenSharedMemorySection(const std::string& name, size_t size,
                                 SharedMemorySection* section) {
    *section = SharedMemorySection();
    section->hostName = HostNameOfSection(name);
    section->size = size;
    int descriptor = shm_open(section->hostName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (descriptor < 0) {
        return ErrorOfOpen(errno);
    }
    section->descriptor = descriptor;
    struct stat facts;
    if (fstat(descriptor, &facts) != 0 || static_cast<uint64_t>(facts.st_size) < size) {
        CloseSharedMemorySection(section);
        return ERROR_INVALID_PARAMETER;
    }
    return 0;
}

uint32_t MapSharedMemorySection(SharedMemorySection* section) {
    // A section is there to be filled or read whole: its pages are mapped at
    // once (as Windows commits a section's view), not one trap per page.
    void* view = mmap(nullptr, section->size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                      section->descriptor, 0);
    if (view == MAP_FAILED) {
        return errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : Win32ErrorFromErrno(errno);
    }
    section->view = view;
    return 0;
}

uint32_t WriteSharedMemorySection(SharedMemorySection* section, const void* bytes, size_t count) {
    if (section->descriptor < 0 || count > section->size || (bytes == nullptr && count > 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    const auto* from = static_cast<const unsigned char*>(bytes);
    size_t written = 0;
    while (written < count) {
        const ssize_t step = pwrite(section->descriptor, from + written, count - written,
                                    static_cast<off_t>(written));
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            return step < 0 && errno == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY
                                               : Win32ErrorFromErrno(step < 0 ? errno : EIO);
        }
        written += static_cast<size_t>(step);
    }
    return 0;
}

void CloseSharedMemorySection(SharedMemorySection* section) {
    if (section->view != nullptr) {
        munmap(section->view, section->size);
        section->view = nullptr;
    }
    if (section->descriptor >= 0) {
        close(section->descriptor);
        section->descriptor = -1;
    }
    if (section->creator) {
        shm_unlink(section->hostName.c_str());
        ForgetCreation(section->hostName);
        section->creator = false;
    }
}

uint32_t RemoveLeftoverSharedMemorySections(const std::string& prefix, int* removed) {
    if (removed != nullptr) {
        *removed = 0;
    }
    const std::string entryPrefix = HostEntryOfSection(prefix);
    DIR* folder = opendir(kSectionFolder);
    if (folder == nullptr) {
        return Win32ErrorFromErrno(errno);
    }
    const int folderDescriptor = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        struct stat facts;
        if (name.compare(0, entryPrefix.size(), entryPrefix) != 0 ||
            fstatat(folderDescriptor, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(facts.st_mode) || facts.st_uid != geteuid()) {
            continue;
        }
        if (shm_unlink(("/" + name).c_str()) == 0 && removed != nullptr) {
            ++*removed;
        }
    }
    closedir(folder);
    return 0;
}

uint32_t DenyAccessToThisProcess() {
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        return Win32ErrorFromErrno(errno);
    }
    return 0;
}

bool IsThisProcessProtected() {
    return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
}

}  // namespace qvhost
