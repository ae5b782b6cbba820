// System facts: the host's answers to the questions the suite asks Windows
// about the computer (version record, the version values of the registry,
// administrator test, power status, memory, time since start, language).
//
// Each answer can be overridden for tests from the file "sysfacts.txt" in
// the host root: one "name=value" per line, names as the fields below
// ("os.major=6", "admin=1", "memory.total=17179869184", "langid=1036").
// The file is read on every call.
//
// The stand-in describes a current desktop Windows: the version record that
// Windows gives a program without a compatibility manifest (6.2, NT
// platform, workstation) and the registry's version values of Windows 11.
// It never describes a server system.
#pragma once

#include <cstdint>
#include <string>

namespace qvhost {

struct WindowsVersionFacts {
    bool extendedRecordAvailable = true;  // GetVersionExW with the extended record
    bool basicRecordAvailable = true;     // ... and with the basic record
    int platformId = 2;                   // VER_PLATFORM_WIN32_NT
    int major = 6;
    int minor = 2;
    int productType = 1;  // VER_NT_WORKSTATION
    // "HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows NT/CurrentVersion" values;
    // an empty text or a negative number means the value cannot be read.
    std::string currentVersion = "6.3";
    int64_t currentMajorVersionNumber = 10;
    std::string currentBuildNumber = "22631";
    // Whether "C:\WINDOWS\System32\Dfssvc.exe" exists (a server's file).
    bool serverFileExists = false;
    // Whether this process runs a 32-bit build on 64-bit Windows.
    bool runningUnderWow64 = false;
};

// The version facts; overrides: os.extended, os.basic, os.platform,
// os.major, os.minor, os.producttype, os.currentversion, os.majorversionnumber,
// os.buildnumber, os.serverfile, os.wow64.
WindowsVersionFacts GetWindowsVersionFacts();

// Whether the process's user is an administrator: effective user id 0.
// Override: admin.
bool IsUserAdministrator();

struct PowerStatusFacts {
    bool available = true;   // GetSystemPowerStatus succeeded
    int acLineStatus = 255;  // 0 offline, 1 online, 255 unknown
    int batteryFlag = 128;   // 128 no system battery, 255 unknown, else charge flags
};

// From /sys/class/power_supply: a "Mains" supply gives the line status, a
// "Battery" supply the battery flag. Overrides: power.available,
// power.acline, power.batteryflag.
PowerStatusFacts GetPowerStatus();

// This process's private committed bytes (data and stack, from
// /proc/self/statm); 0 when unknown. Override: memory.process.
uint64_t GetProcessPrivateBytes();

// This process's working set: its resident bytes (from /proc/self/statm); 0
// when unknown. Override: memory.resident.
uint64_t GetProcessResidentBytes();

// The computer's physical memory in bytes (MemTotal of /proc/meminfo); 0
// when unknown. Override: memory.total.
uint64_t GetTotalPhysicalMemoryBytes();

// Milliseconds since the computer started (CLOCK_BOOTTIME). Override:
// uptime.ms.
int64_t GetMillisecondsSinceBoot();

// The Windows language identifier of the user-interface language, from the
// environment's locale (LC_ALL, LC_MESSAGES, LANG, in that order): "fr_FR"
// gives 1036, "zh_HK" 3076; an unknown or missing locale gives 1033.
// Override: langid.
int GetUserDefaultUiLanguage();

// The Windows language identifier of a POSIX locale name ("de_DE.UTF-8",
// "pt_BR", "ja"); 1033 for names it does not know.
int LanguageIdFromLocaleName(const std::string& localeName);

}  // namespace qvhost
