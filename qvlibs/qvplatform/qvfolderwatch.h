// Waiting for a folder to change (FindFirstChangeNotification on Windows).
#pragma once

#include <cstdint>
#include <string>

// Watches one folder for files that appear in it (created, or moved into it)
// from the moment it is made. Used by one thread.
class QvFolderWatch {
public:
    // folder in suite form. A folder that cannot be watched gives a watch
    // whose waits just sleep.
    explicit QvFolderWatch(const std::string& folder);
    ~QvFolderWatch();
    QvFolderWatch(const QvFolderWatch&) = delete;
    QvFolderWatch& operator=(const QvFolderWatch&) = delete;

    // Returns when a file has appeared since the last call (or since the
    // watch was made), or when milliseconds have passed, whichever comes
    // first. While a test clock is installed it sleeps on that clock.
    void WaitForChange(int64_t milliseconds);

private:
    int fd_ = -1;
};
