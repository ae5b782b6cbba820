/*
 * Answers questions about the computer from Linux sources such as /proc, /sys, the clock and the
 * environment. Each getter first settles on a value, from the host or from the defaults in its
 * record, and then lets the Override functions replace it from sysfacts.txt. That order matters:
 * an override must win over what the host reports. The overrides are read again on each call and
 * not kept, so a test can change the file while the process runs. LanguageIdFromLocaleName is a
 * pure lookup and takes no override.
 */
#include "qvsysfacts.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "qvhost.h"

namespace qvhost {

namespace {

// A missing file gives an empty map, so nothing is overridden. When a name occurs twice, the later
// line wins.
std::map<std::string, std::string> ReadOverrides() {
    std::map<std::string, std::string> overrides;
    std::ifstream file(HostRootPath("sysfacts.txt"));
    std::string line;
    while (std::getline(file, line)) {
        // Removes trailing blanks and the carriage return of Windows line ends. Spaces at the
        // start of a line or around the equals sign stay part of the name or value.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // The first equals sign separates name and value, so "a=b=c" gives the name "a" and the
        // value "b=c".
        size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos)
            continue;
        overrides[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return overrides;
}

// The overloads are chosen by the type of the field passed in. A name that is absent leaves the
// value as it was, while "os.currentversion=" replaces it with an empty text.
void Override(const std::map<std::string, std::string>& overrides, const char* name,
              std::string* value) {
    auto found = overrides.find(name);
    if (found != overrides.end())
        *value = found->second;
}

void Override(const std::map<std::string, std::string>& overrides, const char* name,
              int64_t* value) {
    auto found = overrides.find(name);
    // Text that does not start with a number becomes 0.
    if (found != overrides.end())
        *value = std::strtoll(found->second.c_str(), nullptr, 10);
}

void Override(const std::map<std::string, std::string>& overrides, const char* name, int* value) {
    int64_t wide = *value;
    Override(overrides, name, &wide);
    *value = static_cast<int>(wide);
}

void Override(const std::map<std::string, std::string>& overrides, const char* name, bool* value) {
    // Goes through the number overload, so a flag has to be written as a number: "admin=1" is
    // true, but "admin=true" parses as 0 and is false.
    int64_t wide = *value ? 1 : 0;
    Override(overrides, name, &wide);
    *value = wide != 0;
}

// Gives "" when the file cannot be read, so a missing attribute matches none of the values the
// caller compares with.
std::string ReadFirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

}  // namespace

WindowsVersionFacts GetWindowsVersionFacts() {
    WindowsVersionFacts facts;
    auto overrides = ReadOverrides();
    Override(overrides, "os.extended", &facts.extendedRecordAvailable);
    Override(overrides, "os.basic", &facts.basicRecordAvailable);
    Override(overrides, "os.platform", &facts.platformId);
    Override(overrides, "os.major", &facts.major);
    Override(overrides, "os.minor", &facts.minor);
    Override(overrides, "os.producttype", &facts.productType);
    Override(overrides, "os.currentversion", &facts.currentVersion);
    Override(overrides, "os.majorversionnumber", &facts.currentMajorVersionNumber);
    Override(overrides, "os.buildnumber", &facts.currentBuildNumber);
    Override(overrides, "os.serverfile", &facts.serverFileExists);
    Override(overrides, "os.wow64", &facts.runningUnderWow64);
    return facts;
}

bool IsUserAdministrator() {
    bool admin = geteuid() == 0;
    Override(ReadOverrides(), "admin", &admin);
    return admin;
}

PowerStatusFacts GetPowerStatus() {
    PowerStatusFacts facts;
    const std::string root = "/sys/class/power_supply";
    // Without this folder the defaults of the record stay: line status unknown and no system
    // battery.
    if (DIR* folder = opendir(root.c_str())) {
        bool sawBattery = false;
        while (dirent* entry = readdir(folder)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            std::string supply = root + "/" + name;
            std::string type = ReadFirstLine(supply + "/type");
            if (type == "Mains") {
                std::string online = ReadFirstLine(supply + "/online");
                // One supply that is online decides the line status; an offline one counts only
                // while no online one has been seen, whatever order the folder lists them in.
                if (online == "1") {
                    facts.acLineStatus = 1;
                } else if (online == "0" && facts.acLineStatus != 1) {
                    facts.acLineStatus = 0;
                }
            } else if (type == "Battery" && ReadFirstLine(supply + "/scope") != "Device") {
                sawBattery = true;
                std::string status = ReadFirstLine(supply + "/status");
                int capacity = std::atoi(ReadFirstLine(supply + "/capacity").c_str());
                // The charging bit is added to the level: 80 percent while charging gives 1 | 8 =
                // 9. A capacity that cannot be read counts as 0 and gives 4.
                int flag = capacity > 66 ? 1 : capacity >= 5 ? 2 : 4;  // high, low, critical
                if (status == "Charging")
                    flag |= 8;
                facts.batteryFlag = flag;
            }
        }
        closedir(folder);
        if (!sawBattery)
            facts.batteryFlag = 128;
    }
    auto overrides = ReadOverrides();
    Override(overrides, "power.available", &facts.available);
    Override(overrides, "power.acline", &facts.acLineStatus);
    Override(overrides, "power.batteryflag", &facts.batteryFlag);
    return facts;
}

uint64_t GetProcessPrivateBytes() {
    int64_t bytes = 0;
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;
    // The sixth field holds the data and stack pages, so the five before it are read just to reach
    // it. If one of them fails to parse, the answer stays 0.
    if (statm >> size >> resident >> shared >> text >> library >> data) {
        bytes = static_cast<int64_t>(data) * sysconf(_SC_PAGESIZE);
    }
    Override(ReadOverrides(), "memory.process", &bytes);
    // A negative override would turn into a huge unsigned number, so it is reported as 0, the
    // value for unknown.
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

uint64_t GetProcessResidentBytes() {
    int64_t bytes = 0;
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    if (statm >> size >> resident) {
        // The second field counts resident pages: 5000 pages of 4096 bytes are 20480000 bytes.
        bytes = static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
    }
    Override(ReadOverrides(), "memory.resident", &bytes);
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

uint64_t GetTotalPhysicalMemoryBytes() {
    int64_t bytes = 0;
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemTotal:", 0) == 0) {
            // Skips the nine characters of "MemTotal:". The kernel gives the amount in units of
            // 1024 bytes, so 16384 becomes 16777216.
            std::istringstream fields(line.substr(9));
            long long kilobytes = 0;
            fields >> kilobytes;
            bytes = static_cast<int64_t>(kilobytes) * 1024;
            break;
        }
    }
    Override(ReadOverrides(), "memory.total", &bytes);
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

int64_t GetMillisecondsSinceBoot() {
    struct timespec now {};
    int64_t milliseconds = 0;
    // This clock goes on counting while the computer is suspended, unlike CLOCK_MONOTONIC.
    if (clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
        // 12 seconds and 345678901 nanoseconds give 12000 + 345 = 12345; the rest below a
        // millisecond is dropped.
        milliseconds = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
    Override(ReadOverrides(), "uptime.ms", &milliseconds);
    return milliseconds;
}

int LanguageIdFromLocaleName(const std::string& localeName) {
    // Language and territory as POSIX writes them ("pt_BR.UTF-8@euro").
    std::string name = localeName.substr(0, localeName.find_first_of(".@"));
    // A name without an underscore is taken whole, so "ja" is its own language.
    std::string language = name.substr(0, name.find('_'));
    static const std::map<std::string, int> byLocale = {
        {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
        {"ja_JP", 0x0411}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_CN", 0x0804},
        {"zh_SG", 0x1004}, {"ko_KR", 0x0412}, {"fr_FR", 0x040C}, {"fr_BE", 0x080C},
        {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"de_DE", 0x0407}, {"de_CH", 0x0807},
        {"de_AT", 0x0C07}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"it_IT", 0x0410},
        {"it_CH", 0x0810}, {"ru_RU", 0x0419}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
    };
    static const std::map<std::string, int> byLanguage = {
        {"en", 0x0409}, {"ja", 0x0411}, {"zh", 0x0804}, {"ko", 0x0412}, {"fr", 0x040C},
        {"de", 0x0407}, {"es", 0x0C0A}, {"it", 0x0410}, {"ru", 0x0419}, {"pt", 0x0816},
    };
    // The full name is tried first and the language alone second: "de_LU" is not in the first
    // table, so "de" gives 0x0407. A name found in neither, such as "C", gives 0x0409.
    auto exact = byLocale.find(name);
    if (exact != byLocale.end())
        return exact->second;
    auto primary = byLanguage.find(language);
    return primary != byLanguage.end() ? primary->second : 0x0409;
}

int GetUserDefaultUiLanguage() {
    std::string locale;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable that is set but empty counts as not set, and the next one is asked.
        if (value != nullptr && value[0] != '\0') {
            locale = value;
            break;
        }
    }
    int languageId = LanguageIdFromLocaleName(locale);
    Override(ReadOverrides(), "langid", &languageId);
    return languageId;
}

}  // namespace qvhost
