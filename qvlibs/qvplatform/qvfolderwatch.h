// Waiting for a folder to change (FindFirstChangeNotification and
// ReadDirectoryChangesW on Windows), through inotify.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Watches folders for changes, from the moment each is added. Used by one
// thread.
//
// Two uses:
//   - a watch made for one folder wakes WaitForChange when a file appears in
//     it (created, or moved into it);
//   - a watch made empty, with folders added by AddFolder, reports by
//     WaitForChanges the name of every item of those folders that was
//     created, deleted, moved in or out, written and closed, or given other
//     attributes.
class QvFolderWatch {
public:
    // A watch of one folder (suite form) for files that appear in it. A
    // folder that cannot be watched gives a watch whose waits just sleep.
    explicit QvFolderWatch(const std::string& folder);
    // A watch of nothing yet; AddFolder adds folders.
    QvFolderWatch();
    ~QvFolderWatch();
    QvFolderWatch(const QvFolderWatch&) = delete;
    QvFolderWatch& operator=(const QvFolderWatch&) = delete;

    // Returns when a file has appeared since the last call (or since the
    // watch was made), or when milliseconds have passed, whichever comes
    // first. While a test clock is installed it sleeps on that clock.
    void WaitForChange(int64_t milliseconds);

    // Forgets the files that appeared so far, without waiting: the next
    // WaitForChange waits for a file that appears from now on.
    void ForgetChanges();

    // Whether the watch still watches its folder: false for a folder that
    // could not be watched, and once a wait or ForgetChanges has seen the
    // folder itself removed or moved away (a folder made again under its
    // name is a new folder, which this watch does not see).
    bool IsWatching() const { return fd_ >= 0; }

    // Adds a folder (suite form, without a trailing separator) whose items
    // WaitForChanges reports. False, with the Win32 error in *error (may be
    // null), when it cannot be watched: 3 it is missing, 5 no access, 8 the
    // host's limit of watches is reached.
    bool AddFolder(const std::string& folder, uint32_t* error = nullptr);

    enum class Outcome {
        kTimedOut,     // nothing changed within the time
        kChanged,      // *changedPaths holds at least one path
        kOverflowed,   // the host dropped changes (its queue was full): which
                       // items changed is unknown; *changedPaths may hold some
        kNotWatching,  // no folder is watched: the wait was a plain sleep
    };
    // Waits up to milliseconds for changes of the added folders' items and
    // appends the full path of each changed item (folder + "\" + its name,
    // suite form; an item changed twice is named twice, in order) to
    // *changedPaths. Returns as soon as something changed. While a test
    // clock is installed it sleeps on that clock first and then takes the
    // changes that came meanwhile, so tests that move time on run it
    // instantly and still see real changes.
    Outcome WaitForChanges(int64_t milliseconds, std::vector<std::string>* changedPaths);

private:
    // Reads every queued event into *changedPaths; sets *overflowed when the
    // host reported lost events.
    void TakeQueuedChanges(std::vector<std::string>* changedPaths, bool* overflowed);

    int fd_ = -1;
    std::vector<std::pair<int, std::string>> folders_;  // watch descriptor, suite folder
};
