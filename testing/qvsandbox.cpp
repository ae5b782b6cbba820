#include "qvsandbox.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "qvhost.h"
#include "qvknownfolders.h"
#include "qvpaths.h"
#include "qvprocessid.h"
#include "qvshm.h"

namespace fs = std::filesystem;

namespace {

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace

QvSandbox::QvSandbox() {
    const char* previous = std::getenv("QV_HOST_ROOT");
    if (previous != nullptr) {
        hadPreviousRoot_ = true;
        previousRoot_ = previous;
    }
    std::string pattern = (fs::temp_directory_path() / "qvsandbox.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make sandbox folder");
    }
    root_ = pattern;
    setenv("QV_HOST_ROOT", root_.c_str(), 1);

    qvhost::QvDrive c;
    c.letter = 'C';
    c.type = qvhost::QvDriveType::Fixed;
    c.fileSystem = "NTFS";
    c.label = "Local Disk";
    c.serialNumber = 0x1C0FFEE1;
    qvhost::QvDrive d;
    d.letter = 'D';
    d.type = qvhost::QvDriveType::Removable;
    d.fileSystem = "FAT32";
    d.label = "USB DISK";
    d.serialNumber = 0x2D0FFEE2;
    for (qvhost::QvDrive* drive : {&c, &d}) {
        drive->hostFolder = root_ + "/drives/" + drive->letter;
        fs::create_directories(drive->hostFolder);
        drives_.push_back(*drive);
    }
    WriteDriveTable();
    WriteText(root_ + "/" + qvhost::kRegistryFileName, "{}\n");

    // Known folders inside C: under their Windows names.
    const std::string cFolder = c.hostFolder;
    for (qvhost::QvKnownFolderEntry entry : qvhost::DefaultKnownFolderTable()) {
        std::string below = entry.windowsPath.substr(3);  // after "C:\"
        std::replace(below.begin(), below.end(), '\\', '/');
        entry.hostPath = cFolder + "/" + below;
        fs::create_directories(entry.hostPath);
        knownFolders_.push_back(entry);
    }
    WriteKnownFolderTable();
    for (qvhost::QvKnownFolder folder :
         {qvhost::QvKnownFolder::AppData, qvhost::QvKnownFolder::LocalAppData,
          qvhost::QvKnownFolder::Documents}) {
        fs::create_directories(HostPath(qvhost::GetKnownFolderPath(folder)));
    }
    previousClock_ = qvhost::SetClock(&clock_);
}

QvSandbox::~QvSandbox() {
    qvhost::SetClock(previousClock_);
    QvSetProcessIdForTesting(0);
    qvhost::SetHostNameForTesting("");
    // Sections a test made and never closed, or whose maker was killed, are
    // the host root's: they go with it (they live in memory, not in root_).
    qvhost::RemoveLeftoverSharedMemorySections("", nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    if (hadPreviousRoot_) {
        setenv("QV_HOST_ROOT", previousRoot_.c_str(), 1);
    } else {
        unsetenv("QV_HOST_ROOT");
    }
    qvhost::ReloadHostTables();
}

void QvSandbox::SetProcessId(uint32_t processId) {
    QvSetProcessIdForTesting(processId);
}

void QvSandbox::SetHostName(const std::string& name) {
    qvhost::SetHostNameForTesting(name);
}

std::string QvSandbox::DriveFolder(char letter) const {
    for (const qvhost::QvDrive& d : drives_) {
        if (d.letter == letter || d.letter == letter - 'a' + 'A') {
            return d.hostFolder;
        }
    }
    return std::string();
}

std::string QvSandbox::HostPath(const std::string& windowsPath) const {
    std::string host;
    return qvhost::WindowsPathToHost(windowsPath, &host) ? host : std::string();
}

std::string QvSandbox::AddDrive(qvhost::QvDrive drive) {
    if (drive.hostFolder.empty()) {
        drive.hostFolder = root_ + "/drives/" + drive.letter;
    }
    fs::create_directories(drive.hostFolder);
    RemoveDrive(drive.letter);
    drives_.push_back(drive);
    WriteDriveTable();
    return drive.hostFolder;
}

void QvSandbox::RemoveDrive(char letter) {
    drives_.erase(std::remove_if(drives_.begin(), drives_.end(),
                                 [letter](const qvhost::QvDrive& d) { return d.letter == letter; }),
                  drives_.end());
    WriteDriveTable();
}

void QvSandbox::WriteDriveTable() {
    nlohmann::json list = nlohmann::json::array();
    for (const qvhost::QvDrive& d : drives_) {
        nlohmann::json entry = {{"letter", std::string(1, d.letter)},
                                {"path", d.hostFolder},
                                {"type", qvhost::DriveTypeName(d.type)},
                                {"fileSystem", d.fileSystem},
                                {"readOnly", d.readOnly},
                                {"label", d.label},
                                {"serial", d.serialNumber}};
        if (!d.remoteName.empty()) {
            entry["remoteName"] = d.remoteName;
        }
        list.push_back(entry);
    }
    nlohmann::json doc = {{"drives", list}};
    WriteText(root_ + "/" + qvhost::kDriveTableFileName, doc.dump(2) + "\n");
    qvhost::ReloadDriveTable();
}

void QvSandbox::SetKnownFolderHost(const std::string& id, const std::string& hostFolder) {
    for (qvhost::QvKnownFolderEntry& entry : knownFolders_) {
        if (entry.id == id) {
            entry.hostPath = hostFolder;
            fs::create_directories(hostFolder);
        }
    }
    WriteKnownFolderTable();
}

void QvSandbox::WriteKnownFolderTable() {
    nlohmann::json known = nlohmann::json::object();
    for (const qvhost::QvKnownFolderEntry& entry : knownFolders_) {
        known[entry.id] = {{"windows", entry.windowsPath}, {"host", entry.hostPath}};
    }
    WriteText(root_ + "/" + qvhost::kKnownFolderTableFileName, known.dump(2) + "\n");
    qvhost::ReloadKnownFolderTable();
}

bool QvSandbox::WriteFile(const std::string& windowsPath, const std::string& content) const {
    std::string host = HostPath(windowsPath);
    if (host.empty()) {
        return false;
    }
    std::error_code error;
    fs::create_directories(fs::path(host).parent_path(), error);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out.flush());
}

bool QvSandbox::InstallProgram(const std::string& windowsPath,
                               const std::string& hostProgram) const {
    std::string host = HostPath(windowsPath);
    std::error_code error;
    if (host.empty()) {
        return false;
    }
    fs::create_directories(fs::path(host).parent_path(), error);
    fs::copy_file(hostProgram, host, fs::copy_options::overwrite_existing, error);
    if (error) {
        return false;
    }
    fs::permissions(host, fs::perms::owner_all, fs::perm_options::add, error);
    return !error;
}

std::string QvSandbox::ReadFile(const std::string& windowsPath) const {
    std::ifstream in(HostPath(windowsPath), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int QvSandbox::CountEntries(const std::string& windowsFolder) const {
    int count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(HostPath(windowsFolder), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++count;
    }
    return count;
}

std::vector<std::string> QvSandbox::TemporaryFilesBeside(const std::string& windowsPath) const {
    const std::filesystem::path file(HostPath(windowsPath));
    const std::string prefix = file.filename().string() + ".";
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(file.parent_path(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > prefix.size() + 3 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string QvSandbox::ReadFilesIn(const std::string& windowsFolder) const {
    std::string text;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(HostPath(windowsFolder), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream file;
        file << in.rdbuf();
        text += file.str();
    }
    return text;
}
