// AppPaths: the four folders of the restore client, found on first use and
// kept for the process: the suite's data folder and install folder, and the
// client's own restore folder ("qvrecover" in the data folder) and log folder
// ("qvlogs\qvrecover" in the data folder), both created when missing.
//
// Each getter computes its folder once; a folder created then gets the
// application's access rights (FileUtils::SetPermissions). A folder deleted
// later is not made again. The getters may be called from any thread; the
// application resolves the folders on its main thread at start-up.
#pragma once

#include <mutex>
#include <string>

namespace restapipp {

class AppPaths {
public:
    // The process-wide record (never destroyed).
    static AppPaths& Instance();

    // The data folder of the suite (QvFile::GetQvDataDir), ending with "\".
    const std::u16string& GetDataFolder();
    // The install folder of the suite (QvFile::GetInstallDir), ending with "\".
    const std::u16string& GetInstallFolder();
    // The data folder's "qvrecover"; the install folder is found as well.
    const std::u16string& GetRestoreFolder();
    // The data folder's "qvlogs\qvrecover".
    const std::u16string& GetLogFolder();

    // The user's own folder of the restore client, "Quorvane\qvrecover" in
    // the user's local application-data folder, made when missing and kept
    // for the owner alone (files only this user may read or replace, such
    // as the session cookie). "" when it cannot be made so (it belongs to
    // another user, or cannot be created).
    const std::u16string& GetUserFolder();

    // The name of the restore folder, "qvrecover".
    static constexpr char16_t kRestoreFolderName[] = u"qvrecover";

    // For tests that switch host roots: forgets every folder (and the
    // suite's own cached folders), so the next getter finds it again.
    void ForgetForTesting();

private:
    AppPaths() = default;

    std::recursive_mutex mutex_;
    std::u16string dataFolder_;
    std::u16string installFolder_;
    std::u16string restoreFolder_;
    std::u16string logFolder_;
    std::u16string userFolder_;
};

}  // namespace restapipp
