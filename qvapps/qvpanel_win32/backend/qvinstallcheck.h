// The installation check (QvUiUtil::SanityCheckInstallationAndFolders): the
// files every installation holds, and the answers of the check.
#pragma once

#include <string>
#include <vector>

// The check's result codes.
inline constexpr int kInstallCheckWhole = 0;
inline constexpr int kInstallCheckNoPathOutput = 123001;
inline constexpr int kInstallCheckFileMissingOrOtherVersion = 123002;
inline constexpr int kInstallCheckVersionUnreadable = 123003;

// The files of an installation, relative to the install folder, in the order
// the check looks at them: the programs and their data files, the control
// panel's pictures (light and dark), the twenty upload-worker copies, the
// 64-bit programs, and the licence. The names ending ".exe" (any case) are
// the executables whose versions are checked, in the same order.
const std::vector<std::string>& InstallationFileNames();
