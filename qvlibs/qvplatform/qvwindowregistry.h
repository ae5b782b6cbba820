// The window registry: how the suite's programs find each other's windows
// and pass them messages, in place of FindWindow, SendMessage, PostMessage,
// IsWindow and RegisterWindowMessage. No window library is involved: the
// window programs hook it to their event loop through a dispatcher.
//
// Each window a program wants others to find is registered with a class and
// a title. The registration writes an entry into the user's runtime folder
// (GetWindowRegistryFolder, mode 0700): "<pid>-<serial>.entry", a small JSON
// file {class, title, pid, start} written under a temporary name and moved
// into place, and listens on the Unix socket "<pid>-<serial>.sock" beside it.
// A handle names one registration: the owner's process id in the high 32
// bits and its serial number in the low 32 bits; 0 is no window.
//
// Messages travel as one frame per connection (qvwindowformat.h). The
// receiver's thread accepts a connection only from a process of the same
// user (SO_PEERCRED), reads the frame within a bounded time, and refuses
// (closes without an answer) frames with a wrong magic, a payload over 64
// KiB, or a text payload without its terminator. It then hands the message
// to the registration's handler through the dispatcher (on the window's
// thread, for a window program) and, for a sent message, writes the
// handler's result back once the handler has run. Every wait is bounded: a
// sender waits at most its time-out (kDefaultWindowSendTimeoutMs unless it
// names one) and the receiver waits for its handler at most the sender's
// time-out.
//
// All functions may be called from any thread. Failures are reported by the
// result; nothing here writes a log line (callers log in their own words).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qvhost {

using QvWindowHandle = uint64_t;

inline constexpr int64_t kDefaultWindowSendTimeoutMs = 10000;

// Message numbers the suite's programs exchange (Windows' own values).
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmCopyData = 0x004A;
inline constexpr uint32_t kWmUser = 0x0400;

// A message as its receiver sees it.
struct QvWindowMessage {
    uint32_t message = 0;
    uint64_t wparam = 0;
    int64_t lparam = 0;
    std::string data;    // the payload (WM_COPYDATA's bytes); a text without its terminator
    bool isText = false; // the sender sent the payload as text
    bool posted = false; // PostMessage: nobody waits for the result
    uint32_t senderProcessId = 0;  // as the sender states it (the peer's user is checked, not this)
};

// What a sender hands over besides the message number and its two values.
struct QvWindowPayload {
    std::string bytes;
    bool isText = false;  // sent with a NUL terminator, which the receiver requires and strips
};

// The folder of the entries and sockets, made when missing: with a sandbox
// host root ($QV_HOST_ROOT set) "<host root>/run/<uid>", else
// "$XDG_RUNTIME_DIR/quorvane/windows", else "/tmp/quorvane-<uid>/windows".
// The last folder is made with mode 0700 and must be a real folder (not a
// link) owned by this user; "" when it cannot be made so.
std::string GetWindowRegistryFolder();

// One registered window. Movable, not copyable; the destructor unregisters.
class QvWindowRegistration {
public:
    // Runs the handler and returns its result (what SendMessage answers).
    using Handler = std::function<int64_t(const QvWindowMessage&)>;
    // Runs a piece of work on the window's thread, later or at once. The
    // default (an empty dispatcher) runs it on the registry's own thread.
    using Dispatcher = std::function<void(std::function<void()>)>;

    QvWindowRegistration();
    ~QvWindowRegistration();
    QvWindowRegistration(QvWindowRegistration&&) noexcept;
    QvWindowRegistration& operator=(QvWindowRegistration&&) noexcept;
    QvWindowRegistration(const QvWindowRegistration&) = delete;
    QvWindowRegistration& operator=(const QvWindowRegistration&) = delete;

    // Makes the window findable and starts receiving. False (and nothing
    // registered) when the folder, the socket or the entry cannot be made,
    // or when this object is registered already.
    bool Register(const std::string& className, const std::string& title, Handler handler,
                  Dispatcher dispatcher = nullptr);
    // Rewrites the entry with a new title (as when the language changes).
    bool SetTitle(const std::string& title);
    // Stops receiving and removes the entry and the socket. A handler call
    // in progress finishes first. Safe to call twice.
    void Unregister();

    bool IsRegistered() const;
    QvWindowHandle Handle() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The first live window (lowest process id and serial first) whose class
// and title equal the given ones without regard to ASCII case; a null
// className or title matches any. Entries whose process is gone are skipped
// and removed. 0 when there is none.
QvWindowHandle FindWindow(const char* className, const char* title);

// Whether the handle names a registered window whose process still runs.
bool IsWindow(QvWindowHandle window);

// Delivers the message and waits (at most timeoutMs) for the handler's
// result. False when the window is gone, refuses the frame, or does not
// answer in time; *result (may be null) is set only on success.
bool SendMessageTimeout(QvWindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam,
                        const QvWindowPayload* payload, int64_t timeoutMs, int64_t* result);

// SendMessageTimeout with the default time-out; 0 when it failed.
int64_t SendMessage(QvWindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam,
                    const QvWindowPayload* payload = nullptr);

// Hands the message over without waiting for its handler. True once the
// whole frame was written to the window's socket.
bool PostMessage(QvWindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam,
                 const QvWindowPayload* payload = nullptr);

// The message number of a name, the same in every process and program:
// 0xC000 to 0xFFFF, names compared without regard to ASCII case; 0 for an
// empty name.
uint32_t RegisterWindowMessage(const char* name);

// For tests: the user id the receivers accept (the process's real user id
// unless set; -1 puts that back).
void SetAcceptedPeerUserForTesting(int64_t userId);

}  // namespace qvhost
