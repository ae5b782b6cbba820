/*
 * Lets processes of one user find each other's windows and exchange messages through a shared
 * folder that holds a JSON entry and a Unix socket per window. Register binds the socket, then
 * publishes the entry and starts a thread that serves one connection at a time, passing each
 * message to the handler through the dispatcher. Senders go from handle to entry to socket, and
 * connect only if the entry's process still runs. Frame transfers on both sides run against
 * monotonic deadlines. The handle ties the parts together: it gives the file names, and its high
 * half must match the entry's pid.
 */
#include "qvwindowregistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "qvhost.h"
#include "qvwindowformat.h"

namespace qvhost {
namespace {

// Bounds the reading of a whole frame, header and payload together, and separately the writing of
// a reply. Connections are served one after another, so a silent client holds up the next one for
// no longer than this.
constexpr int64_t kFrameReadTimeoutMs = 2000;
// A negative value means no override. Atomic because receiver threads read it while another thread
// may set it.
std::atomic<int64_t> g_acceptedPeerUser{-1};
// Low half of the next handle, shared by the whole process so that successive registrations get
// different file names.
std::atomic<uint32_t> g_nextSerial{1};

// The steady clock ignores changes of the wall clock, so a deadline built on it neither expires
// early nor stretches.
int64_t MonotonicNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uid_t AcceptedPeerUser() {
    const int64_t forced = g_acceptedPeerUser.load();
    return forced >= 0 ? static_cast<uid_t>(forced) : getuid();
}

// Makes folder (and its missing parents with `parentMode`) and checks that it
// is a real folder of this user with exactly mode 0700.
bool MakePrivateFolder(const std::string& folder) {
    // For /a/b/c this tries /a and then /a/b. The results are ignored because a parent may exist
    // already; a real failure shows up in the mkdir of the last folder.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        mkdir(folder.substr(0, slash).c_str(), 0755);
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat facts {};
    // lstat does not follow links, so a symbolic link at this path fails S_ISDIR even when it
    // points to a folder.
    if (lstat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid != getuid()) {
        return false;
    }
    // A folder that existed already can carry another mode. The mask takes in the setuid, setgid
    // and sticky bits, so 02700 is also reset to 0700.
    if ((facts.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

// The handle 0x000004D200000003 gives "1234-3": pid 1234, serial 3.
std::string EntryBaseName(QvWindowHandle window) {
    return std::to_string(window >> 32) + "-" + std::to_string(window & 0xFFFFFFFFu);
}

// The start time of a process in clock ticks since boot (field 22 of
// /proc/<pid>/stat), or 0 when the process does not exist.
uint64_t ProcessStartTicks(uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return 0;
    // The process name stands in parentheses and may itself contain spaces or ')', so counting
    // fields is reliable only after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // Fields after the name start with field 3 (the state); 22 is the 20th of them.
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field)) return 0;
    }
    char* end = nullptr;
    const unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
    return (end != nullptr && *end == '\0') ? ticks : 0;
}

struct Entry {
    QvWindowHandle handle = 0;
    std::string className;
    std::string title;
    uint32_t pid = 0;
    uint64_t start = 0;
};

// Fills the entry only after all four fields have passed their checks, so a false return leaves it
// as it was.
bool ReadEntry(const std::string& path, Entry* entry) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (text.size() > 16 * 1024) return false;
    // With exceptions switched off, broken JSON gives a discarded value, which is not an object
    // and fails the next check.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return false;
    const auto className = json.find("class");
    const auto title = json.find("title");
    const auto pid = json.find("pid");
    const auto start = json.find("start");
    // The parser stores non-negative integers as unsigned, so a pid of -1 or 1.5 is refused here.
    if (className == json.end() || !className->is_string() || title == json.end() || !title->is_string() ||
        pid == json.end() || !pid->is_number_unsigned() || start == json.end() ||
        !start->is_number_unsigned()) {
        return false;
    }
    entry->className = className->get<std::string>();
    entry->title = title->get<std::string>();
    entry->pid = pid->get<uint32_t>();
    entry->start = start->get<uint64_t>();
    return true;
}

bool WriteEntry(const std::string& folder, QvWindowHandle handle, const std::string& className,
                const std::string& title, uint64_t start) {
    nlohmann::json json;
    json["class"] = className;
    json["title"] = title;
    json["pid"] = static_cast<uint32_t>(handle >> 32);
    json["start"] = start;
    // Invalid UTF-8 in a class or title becomes the replacement character; with the default error
    // handler dump would throw.
    const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string final = folder + "/" + EntryBaseName(handle) + ".entry";
    // The name ends in ".entry.tmp", which ParseEntryName refuses, so FindWindow does not pick up
    // a half-written file. The rename then swaps the entry in one step, and a reader sees either
    // the old text or the new one.
    const std::string temporary = final + ".tmp";
    // O_TRUNC reuses a temporary file left by an interrupted write, and O_NOFOLLOW makes the open
    // fail if the name is a symbolic link.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // A short write counts as a failure, since a cut-off entry must not be renamed into place.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written || rename(temporary.c_str(), final.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Folds only A to Z; other bytes, those of UTF-8 letters included, must match exactly. b must not
// be null, which FindWindow checks before calling.
bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
    const size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool ParseEntryName(const std::string& name, QvWindowHandle* handle) {
    const std::string suffix = ".entry";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    unsigned long pid = 0, serial = 0;
    char rest = 0;
    // sscanf does not report a mismatch in text after its last conversion. Reading the final 'y'
    // with %c makes the count reach 3 only if ".entr" matched too.
    if (std::sscanf(name.c_str(), "%lu-%lu.entr%c", &pid, &serial, &rest) != 3 || rest != 'y' ||
        pid > 0xFFFFFFFFul || serial > 0xFFFFFFFFul || pid == 0) {
        return false;
    }
    *handle = (static_cast<uint64_t>(pid) << 32) | serial;
    // Rebuilding the name rejects spellings that sscanf accepts: "0012-3.entry" parses as pid 12
    // and serial 3, which gives "12-3.entry" and does not match. Each handle thus has exactly one
    // valid entry name.
    return EntryBaseName(*handle) + suffix == name;
}

// The pid alone is not enough, because the system reuses pids; a later process with the same
// number has another start time. A start of 0 is refused first, since ProcessStartTicks also
// returns 0 for a missing process and the two would compare equal.
bool EntryIsLive(const Entry& entry) {
    return entry.start != 0 && ProcessStartTicks(entry.pid) == entry.start;
}

// The entry goes first, so the window stops being findable before its socket disappears. A file
// that is already missing is no error.
void RemoveEntryFiles(const std::string& folder, QvWindowHandle handle) {
    const std::string base = folder + "/" + EntryBaseName(handle);
    unlink((base + ".entry").c_str());
    unlink((base + ".sock").c_str());
}

// Waits until fd is ready or the deadline passes.
bool WaitReady(int fd, short events, int64_t deadline) {
    for (;;) {
        const int64_t left = deadline - MonotonicNowMs();
        if (left <= 0) return false;
        pollfd one{fd, events, 0};
        // The cap keeps the wait within poll's int argument. When it runs out before the deadline,
        // poll returns 0 and the loop waits again.
        const int ready = poll(&one, 1, static_cast<int>(std::min<int64_t>(left, 60000)));
        // A hang-up or error counts as ready, so the caller's next socket call reports it at once
        // instead of sitting out the deadline.
        if (ready > 0) return (one.revents & (events | POLLHUP | POLLERR)) != 0;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Moves count bytes through the socket (reading or writing) before the deadline.
template <typename Buffer, typename Step>
bool TransferAll(int fd, Buffer* bytes, size_t count, short events, int64_t deadline, Step step) {
    // A count of 0 succeeds without touching the socket, which is how an empty payload passes.
    // Otherwise the loop continues after partial transfers: if 16 of 40 header bytes arrive, the
    // next round asks for 24.
    while (count > 0) {
        if (!WaitReady(fd, events, deadline)) return false;
        const ssize_t n = step(fd, bytes, count);
        if (n == 0 && events == POLLIN) return false;  // the peer closed
        if (n < 0) {
            // These are not failures: the loop waits again under the same deadline, so retries do
            // not extend the total time.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Accepted sockets are in blocking mode, so MSG_DONTWAIT is what keeps recv from waiting past the
// deadline.
bool ReadAll(int fd, void* buffer, size_t count, int64_t deadline) {
    return TransferAll(fd, static_cast<char*>(buffer), count, POLLIN, deadline,
                       [](int socket, char* at, size_t left) { return recv(socket, at, left, MSG_DONTWAIT); });
}

bool WriteAll(int fd, const void* buffer, size_t count, int64_t deadline) {
    return TransferAll(fd, static_cast<const char*>(buffer), count, POLLOUT, deadline,
                       [](int socket, const char* at, size_t left) {
                           // Without MSG_NOSIGNAL, writing to a peer that has closed would raise
                           // SIGPIPE, which ends the process by default. Here it becomes an
                           // ordinary send error.
                           return send(socket, at, left, MSG_DONTWAIT | MSG_NOSIGNAL);
                       });
}

bool FillSocketAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The path needs room for its terminator as well: sun_path has 108 bytes on Linux, so at most
    // 107 characters fit. A longer path is refused rather than cut, as a cut one would name
    // another file.
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Returns a connected non-blocking socket, which the caller must close, or -1. The entry is
// checked first, so a socket file left behind by a dead process is not tried.
int ConnectToWindow(QvWindowHandle window, int64_t deadline) {
    const std::string folder = GetWindowRegistryFolder();
    if (folder.empty() || window == 0) return -1;
    Entry entry;
    if (!ReadEntry(folder + "/" + EntryBaseName(window) + ".entry", &entry) ||
        entry.pid != (window >> 32) || !EntryIsLive(entry)) {
        return -1;
    }
    sockaddr_un address;
    if (!FillSocketAddress(folder + "/" + EntryBaseName(window) + ".sock", &address)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) {
            close(fd);
            return -1;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (!WaitReady(fd, POLLOUT, deadline) || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
            error != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// The deadline limits this side's writes, while timeoutMs only travels in the header to tell the
// receiver how long to wait for its handler.
bool SendFrame(int fd, uint32_t flags, uint32_t message, uint64_t wparam, int64_t lparam,
               const QvWindowPayload* payload, int64_t timeoutMs, int64_t deadline) {
    std::string bytes;
    if (payload != nullptr) {
        bytes = payload->bytes;
        if (payload->isText) {
            // The terminator counts towards the payload length and its limit: "abc" is sent as 4
            // bytes, and a text can have at most 65535.
            bytes.push_back('\0');
            flags |= kFrameFlagText;
        }
    }
    if (bytes.size() > kMaxWindowPayloadBytes) return false;
    QvWindowFrameHeader header{};
    std::memcpy(header.magic, kWindowFrameMagic, 4);
    header.flags = flags;
    header.message = message;
    // Without the clamp the cast would wrap, and a time-out of 4294967296 ms would arrive as 0.
    header.timeoutMilliseconds = static_cast<uint32_t>(std::clamp<int64_t>(timeoutMs, 0, UINT32_MAX));
    header.wparam = wparam;
    header.lparam = lparam;
    header.payloadLength = static_cast<uint32_t>(bytes.size());
    header.senderProcessId = static_cast<uint32_t>(getpid());
    return WriteAll(fd, &header, sizeof header, deadline) && WriteAll(fd, bytes.data(), bytes.size(), deadline);
}

}  // namespace

// Owners and senders each work the folder out from their own environment, so programs meet only if
// these variables agree between them.
std::string GetWindowRegistryFolder() {
    std::string folder;
    const char* hostRoot = std::getenv("QV_HOST_ROOT");
    // A relative value is passed over below, since it would name a different folder for each
    // working directory.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (hostRoot != nullptr && hostRoot[0] != '\0') {
        folder = GetHostRoot() + "/run/" + std::to_string(getuid());
    } else if (runtime != nullptr && runtime[0] == '/') {
        folder = std::string(runtime) + "/quorvane/windows";
    } else {
        folder = "/tmp/quorvane-" + std::to_string(getuid()) + "/windows";
        // The parent in /tmp must be this user's own private folder too.
        if (!MakePrivateFolder("/tmp/quorvane-" + std::to_string(getuid()))) return "";
    }
    return MakePrivateFolder(folder) ? folder : "";
}

// ---- receiving --------------------------------------------------------

struct QvWindowRegistration::State {
    // Serialises SetTitle calls, which would otherwise write the same temporary file at the same
    // time.
    std::mutex mutex;
    std::string folder;
    std::string className;
    std::string title;
    QvWindowHandle handle = 0;
    uint64_t start = 0;
    // Handler and dispatcher are set before the thread starts and not changed afterwards, so the
    // thread reads them without the mutex.
    Handler handler;
    Dispatcher dispatcher;
    int listenFd = -1;
    // Unregister writes a byte to the second end to wake Serve, which polls the first.
    int stopPipe[2] = {-1, -1};
    std::thread thread;

    void Serve();
    void HandleConnection(int fd);
    // Without a dispatcher the work has finished when this returns; with one it may run later on
    // another thread. The work must therefore own whatever it uses.
    void Run(std::function<void()> work) {
        if (dispatcher) {
            dispatcher(std::move(work));
        } else {
            work();
        }
    }
};

// Each refusal is a plain return: Serve then closes the socket, and a sender waiting for a reply
// sees the stream end and reports failure.
void QvWindowRegistration::State::HandleConnection(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies these credentials, so unlike the process id in the header they do not
    // depend on what the sender writes.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != AcceptedPeerUser()) {
        return;
    }
    const int64_t deadline = MonotonicNowMs() + kFrameReadTimeoutMs;
    QvWindowFrameHeader header{};
    // The length is checked before the resize below, so a header cannot make this process allocate
    // up to 4 GiB.
    if (!ReadAll(fd, &header, sizeof header, deadline) ||
        std::memcmp(header.magic, kWindowFrameMagic, 4) != 0 || header.payloadLength > kMaxWindowPayloadBytes) {
        return;
    }
    auto message = std::make_shared<QvWindowMessage>();
    message->message = header.message;
    message->wparam = header.wparam;
    message->lparam = header.lparam;
    message->posted = (header.flags & kFrameFlagPosted) != 0;
    message->isText = (header.flags & kFrameFlagText) != 0;
    message->senderProcessId = header.senderProcessId;
    message->data.resize(header.payloadLength);
    if (!ReadAll(fd, message->data.data(), message->data.size(), deadline)) return;
    if (message->isText) {
        // Even an empty text carries its terminator, so a text frame of length 0 is refused.
        if (message->data.empty() || message->data.back() != '\0') return;
        message->data.pop_back();
    }

    // The work gets its own copy of the handler because a dispatcher may run it after Unregister
    // has released this State.
    Handler handlerCopy = handler;
    if (message->posted) {
        Run([handlerCopy, message] { handlerCopy(*message); });
        return;
    }
    struct Answer {
        std::mutex mutex;
        std::condition_variable done;
        bool ready = false;
        int64_t result = 0;
    };
    // Shared with the work because this function may time out and return first; a handler that
    // finishes late then still writes to live memory.
    auto answer = std::make_shared<Answer>();
    Run([handlerCopy, message, answer] {
        const int64_t result = handlerCopy(*message);
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->result = result;
        answer->ready = true;
        answer->done.notify_all();
    });
    // Caps the wait at 60000 ms whatever the sender asks for, as this thread accepts no other
    // connection meanwhile. A request for 90000 is cut to 60000, and one for 5000 stays.
    const int64_t timeout = std::min<int64_t>(header.timeoutMilliseconds, kDefaultWindowSendTimeoutMs * 6);
    std::unique_lock<std::mutex> lock(answer->mutex);
    // The predicate is tested before any waiting, so a result that is already there is sent at
    // once, even with a time-out of 0.
    if (!answer->done.wait_for(lock, std::chrono::milliseconds(timeout), [&] { return answer->ready; })) return;
    QvWindowReply reply{};
    std::memcpy(reply.magic, kWindowReplyMagic, 4);
    reply.result = answer->result;
    lock.unlock();
    // The reply gets a fresh deadline, because the handler may have used up the one for reading. A
    // failed write is ignored: the sender may have given up by now.
    WriteAll(fd, &reply, sizeof reply, MonotonicNowMs() + kFrameReadTimeoutMs);
}

void QvWindowRegistration::State::Serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop signal is looked at before the listener, so connections still queued when
        // Unregister writes its byte are not served.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Runs to its end before the next accept, so messages are handed to the dispatcher one at
        // a time, in the order their connections were accepted.
        HandleConnection(fd);
        close(fd);
    }
}

QvWindowRegistration::QvWindowRegistration() = default;
QvWindowRegistration::~QvWindowRegistration() { Unregister(); }
// The source is left without a state, so its destructor has nothing to unregister.
QvWindowRegistration::QvWindowRegistration(QvWindowRegistration&& other) noexcept = default;
QvWindowRegistration& QvWindowRegistration::operator=(QvWindowRegistration&& other) noexcept {
    if (this != &other) {
        // The old window must be shut down before its state is replaced: destroying a std::thread
        // that is still joinable terminates the program.
        Unregister();
        state_ = std::move(other.state_);
    }
    return *this;
}

bool QvWindowRegistration::Register(const std::string& className, const std::string& title, Handler handler,
                                    Dispatcher dispatcher) {
    // An empty handler is refused here because calling an empty std::function throws, which would
    // happen only once a message arrived.
    if (state_ || !handler) return false;
    auto state = std::make_shared<State>();
    state->folder = GetWindowRegistryFolder();
    if (state->folder.empty()) return false;
    state->className = className;
    state->title = title;
    state->handler = std::move(handler);
    state->dispatcher = std::move(dispatcher);
    state->handle = (static_cast<uint64_t>(getpid()) << 32) | g_nextSerial.fetch_add(1);
    state->start = ProcessStartTicks(static_cast<uint32_t>(getpid()));
    // EntryIsLive refuses a start of 0, so such an entry could not be found. Failing here leaves
    // no files behind.
    if (state->start == 0) return false;

    const std::string socketPath = state->folder + "/" + EntryBaseName(state->handle) + ".sock";
    sockaddr_un address;
    if (!FillSocketAddress(socketPath, &address)) return false;
    // An earlier process with the same pid may have left this socket file, and bind fails when the
    // path exists.
    unlink(socketPath.c_str());
    state->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state->listenFd < 0) return false;
    auto fail = [&] {
        close(state->listenFd);
        unlink(socketPath.c_str());
        return false;
    };
    if (bind(state->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(state->listenFd, 16) != 0) {
        return fail();
    }
    if (pipe2(state->stopPipe, O_CLOEXEC) != 0) return fail();
    // The entry is published only once the socket listens, so a sender that finds it can connect
    // at once. The connection waits in the listen queue until the thread below starts.
    if (!WriteEntry(state->folder, state->handle, className, title, state->start)) {
        close(state->stopPipe[0]);
        close(state->stopPipe[1]);
        return fail();
    }
    // A plain pointer is enough, since Unregister joins the thread before it lets go of the State.
    State* raw = state.get();
    state->thread = std::thread([raw] { raw->Serve(); });
    state_ = std::move(state);
    return true;
}

bool QvWindowRegistration::SetTitle(const std::string& title) {
    if (!state_) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->title = title;
    // Handle and start time stay the same, so handles that other programs already hold remain
    // valid.
    return WriteEntry(state_->folder, state_->handle, state_->className, title, state_->start);
}

void QvWindowRegistration::Unregister() {
    if (!state_) return;
    // Emptying state_ first makes a second call, such as the one from the destructor, return at
    // once.
    std::shared_ptr<State> state = std::move(state_);
    // Removed before the thread is stopped, so that no new sender finds a window that is about to
    // close.
    RemoveEntryFiles(state->folder, state->handle);
    const char stop = 1;
    (void)!write(state->stopPipe[1], &stop, 1);
    // The descriptors are closed only after the join. Closed earlier, their numbers could be
    // reused while Serve still polls them.
    if (state->thread.joinable()) state->thread.join();
    close(state->listenFd);
    close(state->stopPipe[0]);
    close(state->stopPipe[1]);
}

bool QvWindowRegistration::IsRegistered() const { return state_ != nullptr; }
QvWindowHandle QvWindowRegistration::Handle() const { return state_ ? state_->handle : 0; }

// ---- finding and sending ---------------------------------------------

QvWindowHandle FindWindow(const char* className, const char* title) {
    const std::string folder = GetWindowRegistryFolder();
    if (folder.empty()) return 0;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    std::vector<QvWindowHandle> handles;
    while (dirent* item = readdir(dir)) {
        QvWindowHandle handle = 0;
        if (ParseEntryName(item->d_name, &handle)) handles.push_back(handle);
    }
    closedir(dir);
    // readdir gives no fixed order. The numeric sort puts pid 999 before pid 1000, where sorting
    // the names as text would do the reverse.
    std::sort(handles.begin(), handles.end());
    for (QvWindowHandle handle : handles) {
        Entry entry;
        // An unreadable or malformed entry is skipped but left in place; only a readable one with
        // the wrong pid or a dead process is removed below.
        if (!ReadEntry(folder + "/" + EntryBaseName(handle) + ".entry", &entry)) continue;
        if (entry.pid != (handle >> 32) || !EntryIsLive(entry)) {
            RemoveEntryFiles(folder, handle);
            continue;
        }
        if (className != nullptr && !EqualsIgnoringAsciiCase(entry.className, className)) continue;
        if (title != nullptr && !EqualsIgnoringAsciiCase(entry.title, title)) continue;
        return handle;
    }
    return 0;
}

// Looks at the entry and its process only; the socket is not tried, so a later send can still
// fail.
bool IsWindow(QvWindowHandle window) {
    const std::string folder = GetWindowRegistryFolder();
    if (folder.empty() || window == 0) return false;
    Entry entry;
    return ReadEntry(folder + "/" + EntryBaseName(window) + ".entry", &entry) && entry.pid == (window >> 32) &&
           EntryIsLive(entry);
}

bool SendMessageTimeout(QvWindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam,
                        const QvWindowPayload* payload, int64_t timeoutMs, int64_t* result) {
    // Zero and negative values become the shortest wait, not an endless one.
    if (timeoutMs <= 0) timeoutMs = 1;
    // One deadline covers connecting, sending and waiting for the reply, so time spent on one step
    // is taken from the next.
    const int64_t deadline = MonotonicNowMs() + timeoutMs;
    const int fd = ConnectToWindow(window, deadline);
    if (fd < 0) return false;
    QvWindowReply reply{};
    const bool ok = SendFrame(fd, 0, message, wparam, lparam, payload, timeoutMs, deadline) &&
                    ReadAll(fd, &reply, sizeof reply, deadline) &&
                    std::memcmp(reply.magic, kWindowReplyMagic, 4) == 0;
    close(fd);
    if (ok && result != nullptr) *result = reply.result;
    return ok;
}

// A handler may itself return 0, so a caller that must tell this from a failure needs
// SendMessageTimeout.
int64_t SendMessage(QvWindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam,
                    const QvWindowPayload* payload) {
    int64_t result = 0;
    return SendMessageTimeout(window, message, wparam, lparam, payload, kDefaultWindowSendTimeoutMs, &result)
               ? result
               : 0;
}

bool PostMessage(QvWindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam,
                 const QvWindowPayload* payload) {
    const int64_t deadline = MonotonicNowMs() + kDefaultWindowSendTimeoutMs;
    const int fd = ConnectToWindow(window, deadline);
    if (fd < 0) return false;
    // The socket is closed without reading an answer. The receiver may still refuse the frame
    // after this has returned true.
    const bool ok = SendFrame(fd, kFrameFlagPosted, message, wparam, lparam, payload, 0, deadline);
    close(fd);
    return ok;
}

uint32_t RegisterWindowMessage(const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    // FNV-1a over the lower-cased name, folded into Windows' range of
    // registered messages.
    uint32_t hash = 2166136261u;
    for (const char* c = name; *c != '\0'; ++c) {
        const char lower = (*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c + 32) : *c;
        // The cast keeps bytes above 0x7F from being sign-extended where char is signed, so
        // programs on every platform get the same number.
        hash ^= static_cast<uint8_t>(lower);
        hash *= 16777619u;
    }
    // The remainder keeps the low 14 bits of the hash: 0x12347FFF gives 0x3FFF and so 0xFFFF. With
    // 16384 possible numbers, two different names can share one.
    return 0xC000u + (hash % 0x4000u);
}

void SetAcceptedPeerUserForTesting(int64_t userId) { g_acceptedPeerUser.store(userId); }

}  // namespace qvhost
