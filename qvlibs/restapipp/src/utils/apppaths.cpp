/*
 * Finds the client's folders on first use and keeps them in the members of one process-wide
 * object. An empty member stands for a folder not yet found, so a lookup that failed is tried
 * again by the next call. The restore and log folders are built on the data folder, while the user
 * folder starts from the local application-data folder and has to pass a check before it is kept.
 * The getters share one mutex, which is recursive because some of them call others while they hold
 * it.
 */
#include "utils/apppaths.h"

#include "files/qvfile.h"
#include "qvfs.h"
#include "qvknownfolders.h"
#include "text/qvstring.h"
#include "utils/fileutils.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

// A folder of the suite's shared library (the data or the install folder).
std::u16string SuiteFolder(void (*lookup)(QvString*)) {
    QvString folder;
    lookup(&folder);
    try {
        // Text that cannot be converted ends as an empty string, which the getters take for a
        // folder not yet found.
        return StringUtils::Utf8CStrToWide(folder.GetCStr());
    } catch (const std::range_error&) {
        return std::u16string();
    }
}

// Creates the folder when it is missing and gives it its access rights.
void MakeClientFolder(const std::u16string& folder) {
    if (!FileUtils::Exists(folder)) {
        FileUtils::CreateDir(folder, 0, nullptr);
        FileUtils::SetPermissions(folder, false, 0);
    }
}

}  // namespace

AppPaths& AppPaths::Instance() {
    static AppPaths* const instance = new AppPaths();
    return *instance;
}

const std::u16string& AppPaths::GetDataFolder() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (dataFolder_.empty()) {
        dataFolder_ = SuiteFolder(QvFile::GetQvDataDir);
    }
    return dataFolder_;
}

const std::u16string& AppPaths::GetInstallFolder() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (installFolder_.empty()) {
        installFolder_ = SuiteFolder(QvFile::GetInstallDir);
    }
    return installFolder_;
}

const std::u16string& AppPaths::GetRestoreFolder() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (restoreFolder_.empty()) {
        const std::u16string folder = FileUtils::CombinePath(GetDataFolder(), kRestoreFolderName);
        MakeClientFolder(folder);
        restoreFolder_ = folder;
        GetInstallFolder();
    }
    return restoreFolder_;
}

const std::u16string& AppPaths::GetLogFolder() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (logFolder_.empty()) {
        const std::u16string logs = FileUtils::CombinePath(GetDataFolder(), u"qvlogs");
        // The shared log folder is made without SetPermissions. MakeClientFolder gives rights to
        // the client's own level below it, and just when it creates that level.
        if (!FileUtils::Exists(logs)) {
            FileUtils::CreateDir(logs, 0, nullptr);
        }
        const std::u16string folder = FileUtils::CombinePath(logs, kRestoreFolderName);
        MakeClientFolder(folder);
        logFolder_ = folder;
    }
    return logFolder_;
}

const std::u16string& AppPaths::GetUserFolder() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (userFolder_.empty()) {
        QvFileSystem* fs = QvFileSystem::Current();
        std::string folder = qvhost::GetKnownFolderPath(qvhost::QvKnownFolder::LocalAppData);
        if (!FileUtils::Exists(folder)) {
            FileUtils::CreateDir(folder, 0, nullptr);
        }
        for (const char* name : {"Quorvane", "qvrecover"}) {
            // The path grows by one level a turn: first "Quorvane", then "Quorvane\qvrecover"
            // below it.
            folder += std::string("\\") + name;
            QvHostFileFacts facts;
            if (!fs->GetFacts(folder, &facts)) {
                QvBestEffort(fs->MakeDirectory(folder, QvHostRights::kOwnerOnly),
                             "the check of the last level says");
            }
        }
        // The last level is this user's alone, or not used.
        QvHostFileFacts facts;
        // The facts are read again because the loop goes on after a failed creation. A link is
        // turned away before rights are applied to the path.
        const bool ok = fs->GetFacts(folder, &facts) && facts.isDirectory && !facts.isReparsePoint &&
                        fs->ApplyOwnerOnlyRights(folder);
        if (ok) {
            userFolder_ = StringUtils::Utf8ToWide(folder);
        }
    }
    return userFolder_;
}

void AppPaths::ForgetForTesting() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    dataFolder_.clear();
    installFolder_.clear();
    restoreFolder_.clear();
    logFolder_.clear();
    userFolder_.clear();
    QvFile::ForgetCachedFolders();
}

}  // namespace restapipp
