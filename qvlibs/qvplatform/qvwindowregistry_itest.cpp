// The window registry between real processes: a peer program registers a
// window; this test finds it and passes it messages.
#include "qvwindowregistry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "qvnamedevent.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "qvwaitforline.h"
#include "qvwindowformat.h"

namespace qvhost {
namespace {

// Runs the peer program as a child process for the length of a test and owns its process id. The
// id is -1 once the child has been reaped, so that no later call signals or waits for a number
// that the system may have given to another process.
class Peer {
public:
    // Blocks until the peer has written a whole line to its ready file, so that tests need not
    // poll for the window. The title is part of the file name, which keeps two peers in one folder
    // apart.
    Peer(const std::string& folder, const std::string& className, const std::string& title) {
        readyFile_ = folder + "/ready-" + title + ".txt";
        pid_ = fork();
        if (pid_ == 0) {
            // The list of arguments is variadic, so its end must be a null of pointer type; hence
            // the cast.
            execl(QV_WINDOW_PEER_PATH, QV_WINDOW_PEER_PATH, className.c_str(), title.c_str(), readyFile_.c_str(),
                  static_cast<char*>(nullptr));
            // Reached when execl fails. _exit ends the child at once, without running the clean-up
            // of the test process it was copied from.
            _exit(127);
        }
        const std::string line = QvWaitForWholeLine(readyFile_);
        // The number starts after the first six characters of the line. A line of six characters
        // or fewer gives 0, which the tests reject with ASSERT_NE before they use the handle.
        handle_ = line.size() > 6 ? std::stoull(line.substr(6)) : 0;
    }
    // Ends a peer that is still running when a test stops early. SIGKILL cannot be handled by the
    // peer, so the wait is short, and the wait leaves no zombie behind.
    ~Peer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    QvWindowHandle Handle() const { return handle_; }
    // Ends the peer without giving it a chance to unregister. Call it while the peer is still
    // owned: kill with the reset value -1 would address every process the test may signal.
    void Kill() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Waits without a time limit, so the peer must already have been asked to close. Gives the
    // exit code, or -1 when a signal ended the peer.
    int WaitForExit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string readyFile_;
    pid_t pid_ = -1;
    QvWindowHandle handle_ = 0;
};

class QvWindowRegistryTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test. The registry folder lies under this sandbox's
    // root, so windows of one test are not found by another.
    QvSandbox sandbox_;
};

TEST_F(QvWindowRegistryTest, ProcessesFindEachOtherAndExchangeMessages) {
    Peer peer(sandbox_.Root(), "QvTrayWindowClass", "Quorvane Tray");
    ASSERT_NE(peer.Handle(), 0u);
    EXPECT_EQ(FindWindow("QvTrayWindowClass", "Quorvane Tray"), peer.Handle());
    // Letter case does not matter, and a null class or title leaves that part unchecked.
    EXPECT_EQ(FindWindow("qvtraywindowclass", nullptr), peer.Handle());
    EXPECT_EQ(FindWindow(nullptr, "quorvane tray"), peer.Handle());
    // When both names are given, both must match; the right class alone is not enough.
    EXPECT_EQ(FindWindow("QvTrayWindowClass", "Another"), 0u);
    EXPECT_TRUE(IsWindow(peer.Handle()));

    // A sent message is answered with what the handler computed.
    EXPECT_EQ(SendMessage(peer.Handle(), kWmUser + 1, 21, 0), 42);
    // A posted one is handled in order, before the next sent one.
    EXPECT_TRUE(PostMessage(peer.Handle(), kWmUser + 2, 99, 0));
    // The answer is the 99 that was posted just before, which shows that the posted message had
    // been handled by then.
    EXPECT_EQ(SendMessage(peer.Handle(), kWmUser + 3, 0, 0), 99);
    // Text arrives without its terminator.
    QvWindowPayload text{"hello peer", true};
    // The handler's answer is the length it saw: "hello peer" has 10 characters, and a terminator
    // would have made it 11.
    EXPECT_EQ(SendMessage(peer.Handle(), kWmCopyData, 0, 0, &text), 10);
    EXPECT_EQ(SendMessage(peer.Handle(), kWmUser + 4, 0, 0), 1);

    // A handler slower than the sender's time-out: the sender gives up.
    int64_t result = -1;
    EXPECT_FALSE(SendMessageTimeout(peer.Handle(), kWmUser + 5, 300, 0, nullptr, 50, &result));
    // The starting value -1 is still there, so a time-out leaves the result untouched.
    EXPECT_EQ(result, -1);

    // Closing: the peer unregisters and ends; its window is gone.
    EXPECT_TRUE(PostMessage(peer.Handle(), kWmClose, 0, 0));
    // Waiting first removes a race: posting returns before the peer has closed, so the checks
    // below could still find the window. Exit code 0 shows that the peer ended by itself.
    EXPECT_EQ(peer.WaitForExit(), 0);
    EXPECT_FALSE(IsWindow(peer.Handle()));
    EXPECT_EQ(FindWindow("QvTrayWindowClass", nullptr), 0u);
}

// Both peers use the same class, so a search by class has to pass over the dead one's entry to
// reach the live one.
TEST_F(QvWindowRegistryTest, EntryOfADeadProcessIsSkipped) {
    Peer dead(sandbox_.Root(), "QvPanelClass", "first");
    Peer live(sandbox_.Root(), "QvPanelClass", "second");
    ASSERT_NE(dead.Handle(), 0u);
    ASSERT_NE(live.Handle(), 0u);
    dead.Kill();  // its entry and socket stay behind
    EXPECT_FALSE(IsWindow(dead.Handle()));
    EXPECT_EQ(FindWindow("QvPanelClass", nullptr), live.Handle());
    // With no process to answer, sending gives 0 and posting reports failure.
    EXPECT_EQ(SendMessage(dead.Handle(), kWmUser + 1, 1, 0), 0);
    EXPECT_FALSE(PostMessage(dead.Handle(), kWmUser + 2, 1, 0));
}

// Connects to a window's socket and writes raw bytes; true when a whole
// reply came back.
std::string SocketPath(QvWindowHandle window) {
    // The handle's upper and lower 32 bits, in decimal, name the socket file: a handle of (5 <<
    // 32) + 7 gives "5-7.sock".
    return GetWindowRegistryFolder() + "/" + std::to_string(window >> 32) + "-" +
           std::to_string(window & 0xFFFFFFFFu) + ".sock";
}

bool SendRawFrameTo(const std::string& path, const std::string& bytes) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the zeroed structure supplies the
    // terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Ends the sending direction while replies can still arrive. A receiver waiting for the rest
    // of a short frame then sees the end of the data instead of waiting on.
    shutdown(fd, SHUT_WR);
    char reply[kWindowReplySize];
    // MSG_WAITALL gathers the full reply even if it arrives in pieces. If the receiver closes
    // without answering, the count is smaller and the function gives false.
    const ssize_t n = recv(fd, reply, sizeof reply, MSG_WAITALL);
    close(fd);
    return n == kWindowReplySize;
}

bool SendRawFrame(QvWindowHandle window, const std::string& bytes) { return SendRawFrameTo(SocketPath(window), bytes); }

// The stated length is separate from the payload so that a test can make them disagree: Frame(0,
// 10, "abc") announces 10 bytes and carries 3.
std::string Frame(uint32_t flags, uint32_t payloadLength, const std::string& payload) {
    // Zeroing the header gives the fields not set below a fixed value, since its raw bytes are
    // sent.
    QvWindowFrameHeader header{};
    std::memcpy(header.magic, kWindowFrameMagic, 4);
    header.flags = flags;
    header.message = kWmCopyData;
    header.timeoutMilliseconds = 2000;
    header.payloadLength = payloadLength;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + payload;
}

TEST_F(QvWindowRegistryTest, ReceiverRefusesBadFramesAndOtherUsers) {
    int calls = 0;
    QvWindowRegistration window;
    ASSERT_TRUE(window.Register("QvTestClass", "refusals", [&](const QvWindowMessage&) -> int64_t {
        ++calls;
        return 5;
    }));
    // A well-formed frame goes first. It proves that the raw sender works, so a missing reply
    // further down is due to the frame itself.
    EXPECT_TRUE(SendRawFrame(window.Handle(), Frame(0, 3, "abc")));
    EXPECT_EQ(calls, 1);

    // One byte over the limit, and really that long, so the frame is consistent apart from its
    // size.
    const std::string big(kMaxWindowPayloadBytes + 1, 'x');
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string wrongMagic = Frame(0, 0, "");
    wrongMagic[0] = 'X';
    const Case cases[] = {
        {"over the size limit", Frame(0, kMaxWindowPayloadBytes + 1, big)},
        {"text without terminator", Frame(kFrameFlagText, 3, "abc")},
        {"empty text", Frame(kFrameFlagText, 0, "")},
        {"wrong magic", wrongMagic},
        {"cut short", Frame(0, 10, "abc")},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(SendRawFrame(window.Handle(), c.bytes)) << c.name;
    }
    // The count is still 1 from the good frame, so no bad frame reached the handler.
    EXPECT_EQ(calls, 1);

    // The sender's user is checked: a receiver that accepts another user only
    // refuses this one.
    SetAcceptedPeerUserForTesting(static_cast<int64_t>(getuid()) + 12345);
    EXPECT_EQ(SendMessage(window.Handle(), kWmUser, 0, 0), 0);
    // Puts the normal check back, as the last line shows by getting 5 again. The setting lives
    // outside the fixture, so leaving it changed would affect later tests.
    SetAcceptedPeerUserForTesting(-1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(SendMessage(window.Handle(), kWmUser, 0, 0), 5);
}

TEST_F(QvWindowRegistryTest, ReceiverRefusesAProcessOfAnotherUser) {
    // Changing to another user id needs root, so the test is skipped for ordinary users.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    int calls = 0;
    QvWindowRegistration window;
    ASSERT_TRUE(window.Register("QvTestClass", "users", [&](const QvWindowMessage&) -> int64_t {
        ++calls;
        return 5;
    }));
    // Open the way to the socket for the other user; only the peer check is left.
    const std::string folder = GetWindowRegistryFolder();
    const std::string socketPath = SocketPath(window.Handle());
    // Goes up from the registry folder to the sandbox root and stops there. Mode 0711 lets others
    // pass through a folder without listing it; one closed folder on the way would block the
    // connection before the peer check.
    for (std::string path = folder; path.size() > 1; path = path.substr(0, path.rfind('/'))) {
        chmod(path.c_str(), 0711);
        if (path == sandbox_.Root()) break;
    }
    // On Linux, connecting to a Unix socket needs write permission on its file.
    chmod(socketPath.c_str(), 0777);
    const std::string frame = Frame(0, 3, "abc");
    const pid_t child = fork();
    if (child == 0) {
        // The group must change first, because after setuid the process may no longer change it.
        // Exit code 3 keeps a failed switch apart from 0 (answered) and 1 (no whole reply).
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        _exit(SendRawFrameTo(socketPath, frame) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the other user's frame was answered";
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(SendRawFrame(window.Handle(), Frame(0, 3, "abc")));  // the owner is still heard
    EXPECT_EQ(calls, 1);
}

// Tests both sides of the limit: exactly the maximum arrives whole, one byte more gives 0.
TEST_F(QvWindowRegistryTest, SenderRefusesAnOversizedPayload) {
    QvWindowRegistration window;
    ASSERT_TRUE(window.Register("QvTestClass", "big", [](const QvWindowMessage& m) -> int64_t {
        return static_cast<int64_t>(m.data.size());
    }));
    QvWindowPayload fits{std::string(kMaxWindowPayloadBytes, 'a'), false};
    QvWindowPayload over{std::string(kMaxWindowPayloadBytes + 1, 'a'), false};
    EXPECT_EQ(SendMessage(window.Handle(), kWmCopyData, 0, 0, &fits), static_cast<int64_t>(kMaxWindowPayloadBytes));
    EXPECT_EQ(SendMessage(window.Handle(), kWmCopyData, 0, 0, &over), 0);
}

TEST_F(QvWindowRegistryTest, TitleChangeIsSeenByFinders) {
    QvWindowRegistration window;
    ASSERT_TRUE(window.Register("QvPanelClass", "Quorvane", [](const QvWindowMessage&) -> int64_t { return 0; }));
    EXPECT_EQ(FindWindow(nullptr, "Quorvane"), window.Handle());
    ASSERT_TRUE(window.SetTitle("Quorvane (fr)"));
    EXPECT_EQ(FindWindow(nullptr, "Quorvane"), 0u);
    EXPECT_EQ(FindWindow(nullptr, "Quorvane (fr)"), window.Handle());
    window.Unregister();
    // Two nulls leave class and title unchecked, so 0 means that no window at all is registered.
    EXPECT_EQ(FindWindow(nullptr, nullptr), 0u);
}

TEST_F(QvWindowRegistryTest, FolderIsPrivate) {
    const std::string folder = GetWindowRegistryFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder, sandbox_.Root() + "/run/" + std::to_string(getuid()));
    struct stat facts {};
    ASSERT_EQ(stat(folder.c_str(), &facts), 0);
    // The mask 07777 also covers the set-user, set-group and sticky bits, so none of them may be
    // set either.
    EXPECT_EQ(facts.st_mode & 07777, 0700u);
}

// The same name gives the same number whatever its letter case, within 0xC000 to 0xFFFF; an empty
// name gives 0.
TEST(QvRegisterWindowMessageTest, SameNameSameNumberInRange) {
    const uint32_t a = RegisterWindowMessage("LocalRestore-{DE1CC562-DF34-4EFF-BBEF-78B35676A5B8}");
    EXPECT_EQ(a, RegisterWindowMessage("localrestore-{de1cc562-df34-4eff-bbef-78b35676a5b8}"));
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_NE(a, RegisterWindowMessage("TaskbarCreated"));
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST_F(QvWindowRegistryTest, NamedEventWakesItsWaiterOnce) {
    const std::string name = "Global\\LocalRestore-{49F3569F-4970-4EDE-820E-C5B9BB137909}";
    // Nobody waits yet: setting it is a no-op.
    EXPECT_FALSE(SetNamedEventIfExists(name));
    QvNamedEventWaiter waiter;
    ASSERT_TRUE(waiter.Create(name));
    EXPECT_EQ(waiter.Wait(0), QvNamedEventWaiter::WaitResult::kTimedOut);
    EXPECT_TRUE(SetNamedEventIfExists(name));
    EXPECT_TRUE(SetNamedEventIfExists(name));
    // The two sets above count as one: this wait uses up the signal and the next one times out.
    EXPECT_EQ(waiter.Wait(1000), QvNamedEventWaiter::WaitResult::kSignalled);
    EXPECT_EQ(waiter.Wait(0), QvNamedEventWaiter::WaitResult::kTimedOut);  // auto-reset

    // A set from another process.
    const pid_t child = fork();
    if (child == 0) _exit(SetNamedEventIfExists(name) ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(waiter.Wait(1000), QvNamedEventWaiter::WaitResult::kSignalled);

    // Stop wins from another thread, and stays.
    std::thread stopper([&] { waiter.Stop(); });
    // The wait has no time limit, so it ends only through Stop. It does not matter which thread
    // gets there first, because a stop is remembered.
    EXPECT_EQ(waiter.Wait(-1), QvNamedEventWaiter::WaitResult::kStopped);
    stopper.join();
    // Would hang if the stop were used up by the first wait, as a signal is.
    EXPECT_EQ(waiter.Wait(-1), QvNamedEventWaiter::WaitResult::kStopped);
    // The backslash in the event name becomes an underscore, so the name stays one file in the
    // registry folder.
    EXPECT_EQ(NamedEventPath(name), GetWindowRegistryFolder() +
                                        "/Global_LocalRestore-{49F3569F-4970-4EDE-820E-C5B9BB137909}.event");
}

TEST_F(QvWindowRegistryTest, NamedEventRefusesAFileThatIsNotAFifo) {
    const std::string name = "plainfile";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // checks.
    std::ofstream(NamedEventPath(name)) << "x";
    EXPECT_FALSE(SetNamedEventIfExists(name));
    QvNamedEventWaiter waiter;
    EXPECT_FALSE(waiter.Create(name));
}

}  // namespace
}  // namespace qvhost
