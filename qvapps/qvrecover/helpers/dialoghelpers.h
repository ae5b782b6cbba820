// Helpers several windows of the restore client share, without windows
// (the ones that need a window, ShowControl and GetTextExtent, are in
// window/qvrecoverwindowhelpers.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The part of the file name from its last "." on, the dot included; "." when
// the name has no dot (also for an empty name).
std::string GetFileExtension(const std::string& utf8Name);

// Results of RevealInFileManager (Windows' HRESULT values).
inline constexpr uint32_t kRevealOk = 0;
inline constexpr uint32_t kRevealInvalidArgument = 0x80070057;
inline constexpr uint32_t kRevealFileNotFound = 0x80070002;

// Opens the folder of the first path in the host's file manager (the host
// opener); on this host the files themselves cannot be selected in it. An
// empty list gives kRevealInvalidArgument; any path that does not exist
// gives kRevealFileNotFound before anything is opened; otherwise kRevealOk
// whatever the opener did.
uint32_t RevealInFileManager(const std::vector<std::u16string>& paths);

// Whether an active restore to a chosen folder writes to exactly this folder
// (byte for byte: no case folding, no separator or trailing-backslash
// normalisation). Restores to their original locations never match.
bool IsDestinationInUse(const std::u16string& folder);

// Waits, in 100 ms steps of the suite's clock, while the REST library has
// requests pending; gives up after about 30 seconds. The pending count is
// read through the function (the library's own when null).
void WaitForPendingRequests(const std::function<int64_t()>& pendingCount = nullptr);
