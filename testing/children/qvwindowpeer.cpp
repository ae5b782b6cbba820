// A program with one registered window, for tests of the window registry
// between real processes.
//   qvwindowpeer <class> <title> <ready file>
// Registers the window, then writes "ready <handle>\n" into the ready file.
// Its handler answers:
//   WM_USER+1 (sent)    wparam x 2
//   WM_USER+2 (posted)  remembers wparam
//   WM_USER+3 (sent)    the last wparam posted with WM_USER+2 (0 before)
//   WM_COPYDATA         remembers the text and answers its length
//   WM_USER+4 (sent)    1 when the text remembered is "hello peer", else 0
//   WM_USER+5 (sent)    sleeps wparam milliseconds, then answers 7
//   WM_CLOSE            unregisters and ends with code 0
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "qvwindowregistry.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::mutex mutex;
    std::condition_variable closed;
    bool closing = false;
    uint64_t lastPosted = 0;
    std::string text;
    qvhost::QvWindowRegistration window;
    const bool registered = window.Register(argv[1], argv[2], [&](const qvhost::QvWindowMessage& m) -> int64_t {
        std::lock_guard<std::mutex> lock(mutex);
        switch (m.message) {
            case qvhost::kWmUser + 1: return static_cast<int64_t>(m.wparam * 2);
            case qvhost::kWmUser + 2: lastPosted = m.wparam; return 0;
            case qvhost::kWmUser + 3: return static_cast<int64_t>(lastPosted);
            case qvhost::kWmCopyData: text = m.data; return static_cast<int64_t>(m.data.size());
            case qvhost::kWmUser + 4: return text == "hello peer" ? 1 : 0;
            case qvhost::kWmUser + 5:
                std::this_thread::sleep_for(std::chrono::milliseconds(m.wparam));
                return 7;
            case qvhost::kWmClose:
                closing = true;
                closed.notify_all();
                return 0;
            default: return -1;
        }
    });
    if (!registered) return 3;
    if (FILE* ready = std::fopen(argv[3], "w")) {
        std::fprintf(ready, "ready %llu\n", static_cast<unsigned long long>(window.Handle()));
        std::fclose(ready);
    }
    std::unique_lock<std::mutex> lock(mutex);
    closed.wait_for(lock, std::chrono::seconds(60), [&] { return closing; });
    lock.unlock();
    window.Unregister();
    return 0;
}
