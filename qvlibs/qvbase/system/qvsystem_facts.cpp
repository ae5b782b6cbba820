// QvSystem: facts about the computer (operating-system name, locale, power,
// memory, time since start, the upload-worker ceiling).
#include <cstdlib>
#include <cstring>
#include <string>

#include "log/qvlog.h"
#include "qvknownfolders.h"
#include "qvsysfacts.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// Pairs a locale name with a Windows language identifier. The match is exact, regional variant
// included: Canadian French (3084) is not the listed 1036 and ends up as "en_US".
struct LocaleEntry {
    const char* name;
    int languageId;
};

// The position is the locale's index for GetUiLocaleIndex and SetUiLocaleByIndex, so reordering
// changes what stored indices mean. Their limits, 11 and 10, are written out and must follow the
// table's size. "en_US" comes first because index 0 is also the answer for a name not found.
const LocaleEntry kLocales[11] = {
    {"en_US", 1033}, {"ja_JP", 1041}, {"zh_TW", 3076}, {"zh_CN", 2052},
    {"ko_KR", 1042}, {"fr_FR", 1036}, {"de_DE", 1031}, {"es_ES", 3082},
    {"it_IT", 1040}, {"ru_RU", 1049}, {"pt_BR", 1046},
};

// Process-wide values, filled on first use.
QvString g_osDetailed;
// 0 means not decided yet; a decided ceiling is at least 4.
int g_uploadThreadCeiling = 0;
// Null means no override. Otherwise it points at a name inside kLocales, so it never dangles.
const char* g_localeOverride = nullptr;
QvString g_dashLocaleOfOverride;
QvString g_dashLocaleOfTable;

const char* kCeilingPrefix = "QvSystem::MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer - ";

void AppendBitness(QvString* name) {
    // Describes the system, not the program: a 32-bit build under WOW64 also gets "64".
    name->Append(QvSystem::Is64BitBuild() || QvSystem::RunningUnderWow64() ? "64" : "32");
}

// The name for version 6.2, refined by the registry's version values.
void RefineVersionSixTwo(const qvhost::WindowsVersionFacts& facts, QvString* name) {
    // Windows 8.1 and later report 6.2 to a program whose manifest does not declare support for
    // them, so the registry's version text decides here.
    const std::string& text = facts.currentVersion;
    if (text.empty()) {
        name->Set("WinUnknownZ");
    } else if (text == "6.1") {
        name->Set("WinSevenX");
    } else if (text == "6.2") {
        name->Set("WinEight");
    } else if (text == "6.3") {
        switch (facts.currentMajorVersionNumber) {
            case 8:
                name->Set("WinEightDeprecatedA");
                break;
            case 9:
                name->Set("WinNineDeprecated");
                break;
            case 10: {
                // Windows 10 and 11 share the major number 10 and differ by build: "22631" gives
                // WinEleven, "19045" WinTen. An empty or non-numeric build also gives WinTen.
                bool eleven = !facts.currentBuildNumber.empty() &&
                              std::atol(facts.currentBuildNumber.c_str()) >= 22000;
                name->Set(eleven ? "WinEleven" : "WinTen");
                break;
            }
            default:
                // A negative major number gives WinEightOne; any other number not listed above,
                // such as 11, gives WinTooHighA.
                name->Set(facts.currentMajorVersionNumber < 0 ? "WinEightOne" : "WinTooHighA");
                break;
        }
    } else if (text == "6.4") {
        name->Set("WinTenDeprecatedA");
    } else {
        name->Set("WinUnknownX");
    }
}

// The name from the version facts; false when it is not to be remembered.
bool OsNameFromFacts(const qvhost::WindowsVersionFacts& facts, QvString* name) {
    // Set first so that every path leaves a name, also the ones that return false and platform 1
    // with an unlisted version.
    name->Set("UnknownWin");
    if (!facts.extendedRecordAvailable && !facts.basicRecordAvailable) {
        return false;
    }
    // Platform 1 is the Windows 95 family and 2 is the NT family; the version numbers overlap, so
    // the platform has to be tested first.
    if (facts.platformId == 1) {
        if (facts.major == 4 && facts.minor == 0)
            name->Set("Win95");
        if (facts.major == 4 && facts.minor == 10)
            name->Set("Win98");
        if (facts.major == 4 && facts.minor == 90)
            name->Set("WinME");
        return true;
    }
    if (facts.platformId != 2) {
        return false;
    }
    if (facts.major <= 4) {
        name->Set("WinNT");
    } else if (facts.major == 5) {
        if (facts.minor == 0) {
            name->Set("Win2k");
        } else if (facts.minor == 1) {
            name->Set(facts.serverFileExists ? "Win2003serv" : "WinXP");
        } else if (facts.minor == 2) {
            name->Set("Win2003serv");
        } else {
            name->Format("UnknownWin%d.%d", facts.major, facts.minor);
        }
    } else if (facts.major == 6 && facts.productType != 1) {
        // Product type 1 is a workstation. Other version 6 products are named as servers, without
        // a bitness suffix.
        name->Set("Win2008serv");
    } else if (facts.major == 6) {
        switch (facts.minor) {
            case 0:
                name->Set("WinVista");
                break;
            case 1:
                name->Set("WinSeven");
                break;
            case 2:
                RefineVersionSixTwo(facts, name);
                break;
            case 3:
                name->Set("WinEightOne");
                break;
            case 4:
                name->Set("WinTenDeprecatedB");
                break;
            default:
                name->Set("WinTooHighB");
                break;
        }
        AppendBitness(name);
        // Comes after the suffix because Set replaces the whole text: a server found by its file
        // ends as plain "Win2008serv", as in the branch above.
        if (facts.serverFileExists) {
            name->Set("Win2008serv");
        }
    } else if (facts.major == 10) {
        name->Set("WinTenRare");
        AppendBitness(name);
    } else {
        name->Format("UnknownWin%d.%d", facts.major, facts.minor);
    }
    return true;
}

}  // namespace

void QvSystem::GetOsDetailed(QvString* output) {
    if (output == nullptr) {
        return;
    }
    if (g_osDetailed.IsEmpty()) {
        QvString name;
        // A name that is not to be remembered is still handed out, but g_osDetailed stays empty,
        // so the next call asks the host again.
        if (!OsNameFromFacts(qvhost::GetWindowsVersionFacts(), &name)) {
            output->Set(&name);
            return;
        }
        g_osDetailed.Set(&name);
    }
    output->Set(&g_osDetailed);
}

bool QvSystem::Is64BitBuild() {
    return sizeof(void*) == 8;
}

bool QvSystem::RunningUnderWow64() {
    return !Is64BitBuild() && qvhost::GetWindowsVersionFacts().runningUnderWow64;
}

bool QvSystem::IsUserAnAdmin() {
    return qvhost::IsUserAdministrator();
}

const char* QvSystem::GetUiLocale(bool dashForm) {
    const char* locale = g_localeOverride;
    if (locale == nullptr) {
        int languageId = qvhost::GetUserDefaultUiLanguage();
        locale = "en_US";
        for (const LocaleEntry& entry : kLocales) {
            if (entry.languageId == languageId) {
                locale = entry.name;
                break;
            }
        }
    }
    if (!dashForm) {
        return locale;
    }
    // Each source has its own buffer, so the text returned under an override does not overwrite
    // the one returned from the table. A later dash-form call from the same source does overwrite
    // it.
    QvString& dashText = g_localeOverride != nullptr ? g_dashLocaleOfOverride : g_dashLocaleOfTable;
    dashText.Set(locale);
    dashText.ReplaceFirst(0, "_", "-");
    return dashText.GetCStr();
}

int QvSystem::GetUiLocaleIndex() {
    // Asks for the underscore form because that is how the names in kLocales are spelled.
    const char* locale = GetUiLocale(false);
    for (int i = 0; i < 11; ++i) {
        if (std::strcmp(kLocales[i].name, locale) == 0) {
            return i;
        }
    }
    return 0;
}

bool QvSystem::SetUiLocale(const char* localeName) {
    if (localeName == nullptr) {
        return false;
    }
    for (const LocaleEntry& entry : kLocales) {
        if (std::strcmp(entry.name, localeName) == 0) {
            // Keeps the table's pointer, not the caller's, so the caller's string need not outlive
            // the call. An unknown name leaves the earlier override in place.
            g_localeOverride = entry.name;
            return true;
        }
    }
    return false;
}

bool QvSystem::SetUiLocaleByIndex(unsigned index) {
    // The index is unsigned, so a negative number converted by the caller becomes a huge one and
    // is refused here too.
    if (index > 10) {
        return false;
    }
    g_localeOverride = kLocales[index].name;
    return true;
}

int64_t QvSystem::NumDaysSinceComputerHasBeenRebooted() {
    int64_t seconds = qvhost::GetMillisecondsSinceBoot() / 1000;
    // Adding half a day (43,200 seconds) before the division rounds to the nearest day: 36 hours,
    // 129,600 seconds, give 2, and one second less gives 1.
    return (seconds + 43200) / 86400;
}

int QvSystem::GetPowerSource() {
    qvhost::PowerStatusFacts power = qvhost::GetPowerStatus();
    if (!power.available) {
        QvLog("ERROR: Could not obtain system power status");
        return 1;
    }
    // 0 means off mains; the unknown status, 255, therefore counts as mains power.
    if (power.acLineStatus != 0) {
        return 1;
    }
    // Battery flag 128 means no system battery and 255 an unknown state. The condition covers both
    // comparisons before the choice between 0 and 2.
    return power.batteryFlag == 128 || power.batteryFlag == 255 ? 0 : 2;
}

uint64_t QvSystem::GetProcessPagefileUsage() {
    return qvhost::GetProcessPrivateBytes();
}

int64_t QvSystem::GetProcessPagefileMegabytes() {
    return static_cast<int64_t>(GetProcessPagefileUsage() / 1048576);
}

uint64_t QvSystem::GetProcessWorkingSetSize() {
    return qvhost::GetProcessResidentBytes();
}

uint64_t QvSystem::GetTotalPhysicalMemory() {
    return qvhost::GetTotalPhysicalMemoryBytes();
}

// Picks the ceiling from the memory size and the system name and keeps it for the process. Only
// the deciding call can log: when ItIsSafeToLaunchOneMoreUploadThreadRightNow, which passes false,
// comes first, a later call with true logs nothing.
int QvSystem::MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer(bool logTheDecision) {
    if (g_uploadThreadCeiling > 0) {
        return g_uploadThreadCeiling;
    }
    // Rounds to the nearest unit of 1,024,000,000 bytes. 8 GiB is 8,589,934,592 bytes; with the
    // half unit added, the division gives 8. 16 GiB gives 17, which is already past the limit of
    // 15 below.
    uint64_t gigabytes = (GetTotalPhysicalMemory() + 512000000ULL) / 1024000000ULL;
    if (gigabytes == 0)
        gigabytes = 1;
    // Affects only the logged number, since every size above 30 gets the same ceiling anyway.
    if (gigabytes > 512)
        gigabytes = 513;

    QvString osName;
    GetOsDetailed(&osName);
    if (logTheDecision) {
        QvLogPrintf(
            "%sfirst time ever called in this process, osDetailed=%s, and approximately %d GBytes "
            "of RAM",
            kCeilingPrefix, osName.GetCStr(), static_cast<int>(gigabytes));
    }
    // Find looks for a part of the name, so "WinSeven" matches "WinSeven64" as well as
    // "WinSevenX32", while "WinTen32" and "WinEleven32" pick out just the 32-bit systems. The
    // names built above must keep these parts, or the ceiling changes.
    bool older = osName.Find(0, "WinSeven") >= 0 || osName.Find(0, "WinEight") >= 0 ||
                 osName.Find(0, "WinTen32") >= 0 || osName.Find(0, "WinEleven32") >= 0;
    int ceiling;
    const char* sentence;
    // The limits are tested in rising order, so each branch needs only its upper bound. With 8
    // units an older system gets 20 workers and another one 50.
    if (older) {
        if (gigabytes <= 3) {
            ceiling = 4;
            sentence =
                "running an older Operating System, less than 4 GBytes of RAM, capping to 4 "
                "threads max";
        } else if (gigabytes <= 7) {
            ceiling = 10;
            sentence =
                "running an older Operating System, 7 or fewer GBytes of RAM, capping to 10 "
                "threads max";
        } else {
            ceiling = 20;
            sentence =
                "running an older Operating System, but 8 or more GBytes of RAM, capping to 20 "
                "threads max";
        }
    } else if (gigabytes <= 3) {
        ceiling = 4;
        sentence =
            "running Windows 10 64 bit Operating System, less than 4 GBytes of RAM, capping to 4 "
            "threads max";
    } else if (gigabytes <= 7) {
        ceiling = 30;
        sentence =
            "running Windows 10 64 bit Operating System, 7 or fewer GBytes of RAM, capping to 30 "
            "threads max";
    } else if (gigabytes <= 15) {
        ceiling = 50;
        sentence =
            "running Windows 10 64 bit Operating System, 15 or fewer GBytes of RAM, capping to 50 "
            "threads max";
    } else if (gigabytes <= 30) {
        ceiling = 100;
        sentence =
            "running Windows 10 64 bit Operating System, 30 or fewer GBytes of RAM, capping to 100 "
            "threads max";
    } else {
        ceiling = 200;
        sentence =
            "running Windows 10 64 bit Operating System, but more than 30 GBytes of RAM, capping "
            "to 200 threads max";
    }
    if (logTheDecision) {
        QvLogPrintf("%s%s%s", kCeilingPrefix, sentence, osName.GetCStr());
    }
    g_uploadThreadCeiling = ceiling;
    return ceiling;
}

bool QvSystem::ItIsSafeToLaunchOneMoreUploadThreadRightNow(int runningNow, int64_t estimatedBytes) {
    // The ceiling is itself a permitted count: with a ceiling of 4, a fourth worker may start
    // while 3 run, but no fifth.
    if (runningNow >= MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer(false)) {
        return false;
    }
    // The estimate does not decide the answer; a negative one is only logged.
    if (estimatedBytes < 0) {
        QvLog(
            "ERROR: QvSystem::ItIsSafeToLaunchOneMoreUploadThreadRightNow - called with a negative "
            "estimate of bytes "
            "to use");
    }
    return true;
}

// The dash-form texts need no clearing, because they are set anew before each use. The answer kept
// by IsWindows64Bit and the name kept by GetCurrentUserName are not reset here, so tests cannot
// have them computed again.
void QvSystem::ForgetProcessWideFactsForTesting() {
    g_osDetailed.Clear();
    g_uploadThreadCeiling = 0;
    g_localeOverride = nullptr;
}

bool QvSystem::IsWindows64Bit() {
    static const bool answer = Is64BitBuild() || RunningUnderWow64();
    return answer;
}

// The host runs no 32-bit programs on a 64-bit Windows: the redirection
// switch exists only for a 32-bit build that runs under WOW64.
bool QvSystem::DisableWow64FsRedirection(void** savedValue) {
    // Cleared before the answer is known, so the caller never holds an uninitialized value when
    // the result is false.
    if (savedValue != nullptr) {
        *savedValue = nullptr;
    }
    return RunningUnderWow64();
}

bool QvSystem::RevertWow64FsRedirection(void* /*savedValue*/) {
    return RunningUnderWow64();
}

void QvSystem::GetCurrentUserName(QvString* name) {
    if (name == nullptr) {
        return;
    }
    static QvString* kept = nullptr;
    if (kept == nullptr) {
        std::string user = qvhost::GetCurrentUserName();
        // The substitute name is kept as well, so a failed lookup is not tried again. The string
        // is never deleted and stays usable until the process ends.
        kept = new QvString(user.empty() ? "QV_UNKNOWN_USER_NAME" : user.c_str());
    }
    name->Set(kept);
}
