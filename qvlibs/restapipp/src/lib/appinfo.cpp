/*
 * Gathers the client version, process name and process id once for the shared instance; the name
 * stays empty when the system call for the image name fails.
 */
#include "lib/appinfo.h"

#include "qvprocessid.h"
#include "qvversion.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

std::string ImageProcessName() {
    std::string name;
    return QvGetProcessImageName(&name) ? ProcessNameFromImagePath(name) : std::string();
}

}  // namespace

AppInfo::AppInfo()
    : version(kQvClientVersion),
      processName(ImageProcessName()),
      processId(QvGetCurrentProcessId()) {}

const AppInfo& AppInfo::GetInstance() {
    // Never destroyed: log files closed while the process ends still name it.
    static const AppInfo* const instance = new AppInfo();
    return *instance;
}

std::string ProcessNameFromImagePath(const std::string& imagePath) {
    const size_t slash = imagePath.find_last_of("\\/");
    std::string name = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
    // The length test keeps the subtraction from wrapping on names shorter than four characters.
    // "C:\Apps\Tool.EXE" gives "Tool".
    if (name.size() >= 4 && StringUtils::ToLower(name.substr(name.size() - 4)) == ".exe") {
        name.resize(name.size() - 4);
    }
    return name;
}

}  // namespace restapipp
