/*
 * Answers whether the suite's settings exclude a file, and builds the Windows path that question
 * needs. Load fills the rule array, its count and the size limit from QvInfoManager; LeavesOut
 * then passes all three back to the suite's own check. Load may be repeated, since it frees the
 * earlier rules first.
 */
#include "qvleftout.h"

#include "files/qvfile.h"
#include "qvpaths.h"
#include "settings/qvexcluderule.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "text/qvstring.h"

namespace {

// The settings file's size limit is in these.
constexpr int64_t kMegabyte = 1048576;

}  // namespace

QvSettingsLeftOut::~QvSettingsLeftOut() {
    if (rules_ != nullptr) {
        // Frees what the first ruleCount_ rules hold before the array itself goes.
        FreeExcludeFilenameRules(rules_, ruleCount_);
        delete[] rules_;
    }
}

bool QvSettingsLeftOut::Load(std::string* error) {
    const QvString& settings = QvInfoManager::GetQvInfoXmlPath();
    const QvSettingsRead read = QvInfoManager::ReadControlPanelSettings();
    if (read == QvSettingsRead::kMissing) {
        *error = std::string("no settings file ") + settings.GetCStr();
        return false;
    }
    if (read != QvSettingsRead::kRead) {
        *error = std::string("settings file not read ") + settings.GetCStr();
        return false;
    }
    if (rules_ == nullptr) {
        rules_ = new QvExcludeFilenameRule[kQvMaxExcludeRuleHeads]();
    } else {
        FreeExcludeFilenameRules(rules_, ruleCount_);
    }
    // The old count described rules that are now freed, so it must not outlive them.
    ruleCount_ = 0;
    if (!QvInfoManager::LoadAllExcludeFilenameRulesProperly(rules_, &ruleCount_)) {
        *error = "the suite's exclusion rules could not be loaded";
        return false;
    }
    // 4000 MB becomes 4194304000 bytes, more than a signed 32-bit int holds, hence the 64-bit
    // product.
    sizeLimit_ = static_cast<int64_t>(QvInfoManager::GetSettings().maxFileSizeMb) * kMegabyte;
    return true;
}

bool QvSettingsLeftOut::LeavesOut(const std::string& windowsPath, int64_t bytes) {
    const QvString path(windowsPath.c_str());
    return !QvInfoManager::UserWantsThisFileBackedUpEx(&path, rules_, bytes, sizeLimit_,
                                                       ruleCount_);
}

std::string QvWindowsPathBelow(const std::string& windowsFolder, const std::string& relative) {
    std::string path = windowsFolder;
    while (!path.empty() && path.back() == '\\') {
        path.pop_back();
    }
    size_t start = 0;
    // With "E:\Documents\" and "notes/a.txt", appends "\notes", then "\a.txt"; the last name sets
    // start past the size, which ends the loop.
    while (start <= relative.size()) {
        const size_t slash = relative.find('/', start);
        const size_t end = slash == std::string::npos ? relative.size() : slash;
        path += "\\" + qvhost::HostNameToWindowsName(relative.substr(start, end - start));
        start = end + 1;
    }
    return path;
}
