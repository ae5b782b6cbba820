/*
 * Counts the running, succeeded and failed restores that belong to this computer's account.
 * Refresh reads the account's login and address on its first call, limits how often the disk is
 * searched and then calls Scan. Scan lists the restore folders of each status and has
 * CountRestores match their descriptions against the account. The getters return what the last
 * scan found, so they stay at their old values until Refresh is called again. One mutex guards all
 * of this state.
 */
#include "qvrestorestatus.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "qvclock.h"
#include "text/qvstring.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;  // 100-nanosecond units
constexpr int64_t kScanGapSeconds = 4;          // more than this many whole seconds

int64_t NowTicks() { return qvhost::GetClock()->NowGmtMilliseconds() * 10000; }

// A "\r" before the line break is dropped. Text that ends in a line break yields a last empty
// line, and empty text yields one empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Standard Base64 up to the first character outside its alphabet.
std::string DecodeBase64Prefix(const std::string& text) {
    // Each character adds 6 bits, and a byte is taken off the top as soon as 8 are waiting. "QUI="
    // brings 18 bits, which give "AB"; the 2 left over are dropped at the "=". Older bits may
    // shift out of the 32, since only the lowest ones are still needed.
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else break;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// The text from `from` to the end of the line less `less` characters.
std::string Slice(const std::string& line, size_t from, size_t less) {
    // Both checks keep the unsigned arithmetic from wrapping on a short line; such a line gives an
    // empty string.
    if (from >= line.size()) return "";
    const size_t rest = line.size() - from;
    return line.substr(from, rest > less ? rest - less : 0);
}

// The restore folders inside a status folder. A status folder the restore
// client has not made yet (no restore ever reached that status) holds none:
// it is not listed, so the poll every few seconds logs nothing for it.
std::vector<std::string> ListFolders(const std::string& folder) {
    std::vector<std::string> names;
    QvString path(folder.c_str());
    if (!QvFile::IsDirectory(&path)) return names;
    QvFileInfoList list;
    // A listing that fails is treated like a folder without restores.
    if (!QvFile::GetListOfFileInfosInDir(&path, &list)) return names;
    for (int32_t i = 0; QvFileInfo* info = list.GetAt(i); ++i) {
        if (info->isDirectory) names.push_back(info->name->GetCStr());
    }
    return names;
}

}  // namespace

RestoreStatus& RestoreStatus::Instance() {
    static RestoreStatus* instance = new RestoreStatus();  // lives until the program ends
    return *instance;
}

// The index is shared by folders_, lists_, unread_ and counts_: 0 is active, 1 completed with
// success, 2 completed with failure.
int RestoreStatus::Running() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return counts_[0];
}

int RestoreStatus::Succeeded() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return counts_[1];
}

int RestoreStatus::Failed() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return counts_[2];
}

// Clearing folders_ matters as much as the flag: Scan builds the paths only while folders_[0] is
// empty, so it would otherwise go on using the old base_.
void RestoreStatus::ForgetForTesting() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    firstRefresh_ = true;
    lastScan_ = 0;
    email_.clear();
    address_.clear();
    environment_ = 0;
    base_.clear();
    for (int i = 0; i < 3; ++i) {
        folders_[i].clear();
        lists_[i].clear();
        unread_[i].clear();
        counts_[i] = 0;
    }
}

// The suffix is everything after the last dot, so "a.net" gives 1, and any ending not listed, a
// path after the host included, gives 3. Text without a dot counts as 0, like "com".
int RestoreStatus::EnvironmentClass(const std::string& address) {
    const size_t dot = address.rfind('.');
    if (dot == std::string::npos) return 0;
    const std::string suffix = address.substr(dot + 1);
    if (suffix == "com") return 0;
    if (suffix == "net") return 1;
    if (suffix == "pet") return 2;
    return 3;
}

bool RestoreStatus::ReadDescription(const std::string& fileText, std::string* email, std::string* address) {
    email->clear();
    address->clear();
    for (const std::string& line : Lines(fileText)) {
        const size_t key = line.find("info\":");
        if (key == std::string::npos) continue;
        // The offsets rely on one member per line with one blank after the colon: 8 skips info":
        // with the blank and the opening quote, and 1 drops the closing quote.
        const std::string inner = DecodeBase64Prefix(Slice(line, key + 8, 1));
        bool haveEmail = false, haveAddress = false;
        for (const std::string& innerLine : Lines(inner)) {
            if (!haveEmail) {
                const size_t at = innerLine.find("email\":");
                // Lines before the email are skipped whole, so an address is found only on the
                // email's line or after it.
                if (at == std::string::npos) continue;
                *email = Slice(innerLine, at + 9, 2);
                haveEmail = true;
            }
            if (!haveAddress) {
                const size_t at = innerLine.find("treeBrowsingUrl\":");
                if (at != std::string::npos) {
                    *address = Slice(innerLine, at + 19, 1);
                    haveAddress = true;
                }
            }
        }
        // The first line with the key settles the result, even when the email or address inside is
        // missing and stays empty.
        return true;
    }
    return false;
}

void RestoreStatus::Refresh() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int64_t now = NowTicks();
    // The account is read once and kept; a later change to these XML files is not noticed while
    // the program runs.
    if (firstRefresh_) {
        QvString dataDir, value;
        QvFile::GetQvDataDir(&dataDir);
        base_ = std::string(dataDir.GetCStr()) + "qvrecover";
        if (QvFile::GetUniqueStrAttrFromXmlFile((std::string(dataDir.GetCStr()) + "qvinfo.xml").c_str(), "qvlogin",
                                                &value)) {
            email_ = value.GetCStr();
        }
        QvString install;
        QvFile::GetInstallDir(&install);
        install.Append("qvinstall.xml");
        if (QvFile::FileExists(&install) &&
            QvFile::GetUniqueStrAttrFromXmlFile(install.GetCStr(), "qvurl", &value)) {
            address_ = value.GetCStr();
        }
        if (!address_.empty()) environment_ = EnvironmentClass(address_);
    }
    // The division drops fractions, so 4.9 seconds count as 4 and return early; the next scan
    // comes at 5 seconds. The first call skips this check.
    if (!firstRefresh_ && (now - lastScan_) / kTicksPerSecond <= kScanGapSeconds) return;
    lastScan_ = now;
    firstRefresh_ = false;
    Scan();
}

// Runs with the mutex held by Refresh.
void RestoreStatus::Scan() {
    if (folders_[0].empty()) {
        folders_[0] = base_ + "\\active";
        folders_[1] = base_ + "\\completedSuccess";
        folders_[2] = base_ + "\\completedFailed";
    }
    // A status folder is read again only when its restore folders changed;
    // the others keep their counts, so finished restores stay counted while
    // a new one starts. A restore whose description could not be read (the
    // restore client lists its folder before it writes "restore_info.json")
    // is read again at every scan until it can be.
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> list = ListFolders(folders_[i]);
        // Sorted so that the same folders listed in another order do not look like a change.
        std::sort(list.begin(), list.end());
        if (list != lists_[i]) {
            lists_[i] = std::move(list);
            // The whole list is read again, so the old unread entries must go first or they would
            // be held twice.
            unread_[i].clear();
            counts_[i] = CountRestores(lists_[i], &unread_[i]);
        } else if (!unread_[i].empty()) {
            std::vector<std::string> stillUnread;
            // Added to the count, because these restores were left out of it before. The result
            // goes to a second vector, as CountRestores may not append to the list it is walking
            // through.
            counts_[i] += CountRestores(unread_[i], &stillUnread);
            unread_[i] = std::move(stillUnread);
        }
    }
}

RestoreStatus::Description RestoreStatus::ReadRestore(const std::string& folder) const {
    int32_t length = 0;
    char* bytes = QvFile::ReadFileIntoBuf((folder + "\\restore_info.json").c_str(), &length);
    // The buffer is passed to the caller, who must free it. A missing file and one without the
    // info line both give kUnread, which makes Scan try again.
    if (bytes == nullptr) return Description::kUnread;
    const std::string text(bytes, static_cast<size_t>(length));
    free(bytes);
    std::string email, address;
    if (!ReadDescription(text, &email, &address)) return Description::kUnread;
    // Both must match: the same email in another environment is a different account. The emails
    // are compared with regard to case.
    if (email == email_ && EnvironmentClass(address) == environment_) return Description::kThisAccount;
    return Description::kOther;
}

// Appends to unread without clearing it, so callers pass an empty vector.
int RestoreStatus::CountRestores(const std::vector<std::string>& folders, std::vector<std::string>* unread) {
    int count = 0;
    for (const std::string& folder : folders) {
        switch (ReadRestore(folder)) {
            case Description::kThisAccount: ++count; break;
            case Description::kOther: break;
            case Description::kUnread: unread->push_back(folder); break;
        }
    }
    return count;
}
