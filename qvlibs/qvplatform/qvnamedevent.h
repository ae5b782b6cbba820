// Named events between the suite's programs, in place of Windows' named
// auto-reset events (CreateEvent / OpenEvent / SetEvent / WaitFor...).
//
// An event is a FIFO "<name>.event" in the window registry's private folder
// (GetWindowRegistryFolder, mode 0700), the name's characters other than
// letters, digits and "{}-_." turned into "_" ("Global\LocalRestore-{...}"
// becomes "Global_LocalRestore-{...}.event"). The program that waits on it
// creates it and holds it open; a setter writes one byte into it and does
// nothing when no waiter holds it (the event does not exist then, as on
// Windows when its creator has ended). Waking takes every byte written so
// far, so several sets before one wait wake it once (auto-reset).
//
// A waiter waits on the event and its own stop descriptor together; Stop
// may be called from any other thread. Every function reports failure by
// its result and writes no log line.
#pragma once

#include <cstdint>
#include <string>

namespace qvhost {

// Sets the named event if a waiter holds it. False when it does not exist
// (no file, or no process holds it open) or the file found is not a FIFO of
// this user.
bool SetNamedEventIfExists(const std::string& name);

class QvNamedEventWaiter {
public:
    enum class WaitResult { kSignalled, kStopped, kTimedOut, kFailed };

    QvNamedEventWaiter() = default;
    ~QvNamedEventWaiter();
    QvNamedEventWaiter(const QvNamedEventWaiter&) = delete;
    QvNamedEventWaiter& operator=(const QvNamedEventWaiter&) = delete;

    // Creates the event (or opens the one that exists, when it is a FIFO of
    // this user) and the stop descriptor. False on failure.
    bool Create(const std::string& name);
    bool IsCreated() const { return fifo_ >= 0; }

    // Waits for the event or the stop, at most timeoutMs (negative: no
    // limit). kStopped stays the answer once Stop was called.
    WaitResult Wait(int64_t timeoutMs);

    // Makes the current and every later Wait return kStopped.
    void Stop();

private:
    int fifo_ = -1;
    int stop_ = -1;  // an eventfd
};

// A named mutex among the suite's programs of one user, in place of
// CreateMutex and its ERROR_ALREADY_EXISTS: the file "<name>.mutex" in the
// same folder (named as the events are), held under an exclusive advisory
// lock while the creator keeps it open. The lock goes with the process.
class QvNamedMutex {
public:
    QvNamedMutex() = default;
    ~QvNamedMutex();
    QvNamedMutex(const QvNamedMutex&) = delete;
    QvNamedMutex& operator=(const QvNamedMutex&) = delete;

    // Takes the mutex, or finds that another process holds it
    // (*alreadyExists true; nothing is held then). False when the file
    // cannot be made or is not a plain file of this user.
    bool Create(const std::string& name, bool* alreadyExists);
    // Lets it go; a new start then finds no other holder.
    void Close();
    bool IsHeld() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The file of a named object ("<name><suffix>" in the registry folder, the
// name's characters other than letters, digits and "{}-_." turned into "_");
// "" when the folder cannot be made or the name is empty or too long.
std::string NamedObjectPath(const std::string& name, const char* suffix);

// The FIFO path of an event name (for tests and diagnostics); "" when the
// registry folder cannot be made.
std::string NamedEventPath(const std::string& name);

}  // namespace qvhost
