// Options about the computer and the suite's installation.
#include <cinttypes>
#include <cstring>

#include "diag/qvdiagoptions.h"
#include "diag/qvtimeinfo.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "scan/qvdrivewake.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// Handlers for command-line options about the machine and the installed suite. Most of the work is
// done by QvUiUtil, QvFile and QvSystem; the handlers pass on arguments and turn results into
// console text, and the merge option also writes to the log. Options without operands ignore argv,
// while the install event option needs two and relies on the caller to have checked them. It reads
// them through BeginsWithT, where "true", "T" or "tree" count as yes and everything else, the
// empty string included, as no.
bool BeginsWithT(const char* word) {
    return word[0] == 't' || word[0] == 'T';
}

// The formatter takes a signed value, hence the cast; memory sizes stay far below the 2^63 limit
// where it would turn negative.
QvString WithUnit(uint64_t bytes) {
    QvString text;
    FormatByteCountWithUnit(&text, static_cast<int64_t>(bytes));
    return text;
}

}  // namespace

int MergeExcludeRulesOption(int, char**, QvScannerConsole* console) {
    // True means that at least one block was changed. Both outcomes are logged as well as printed,
    // so a run without a visible console still leaves a trace.
    if (MakeSureAllEditableExcludeRuleBlocksAreMerged()) {
        static const char kMerged[] =
            "qvscanner -merge_exclude_rules - Some new blocks were merged!";
        QvLog(kMerged);
        console->Out("%s\n", kMerged);
    } else {
        QvLog("qvscanner -merge_exclude_rules - nothing changed, nothing needed to be merged.");
        console->Out("Nothing changed.\n");
    }
    return 0;
}

int AttemptRunQvuplink64Option(int, char**, QvScannerConsole* console) {
    QvString path;
    QvFile::GetInstallDir(&path);
    // Append adds no separator, so this relies on the install directory ending in a backslash.
    path.Append("x64\\qvuplink64.exe");
    if (!QvFile::FileExists(&path)) {
        // A missing file is reported with the bitness of Windows, not that of this process, as the
        // prefix.
        console->Out("%s: failed to find file to run: %s\n",
                     QvSystem::IsWindows64Bit() ? "err_win64" : "err_win32", path.GetCStr());
        return 0;
    }
    QvString answer;
    // Takes no path: the one built above serves for the existence check and the message, and the
    // helper finds the program itself.
    QvUiUtil::AttemptToRunQvuplink64_GetDescriptiveStr(&answer);
    console->Out("%s: ran file: %s\n", answer.GetCStr(), path.GetCStr());
    return 0;
}

// The order of the two flags matters, as they are passed on by position.
int LogInstallEventOption(int, char** argv, QvScannerConsole* console) {
    if (QvUiUtil::AppendInstallHistoryLine(BeginsWithT(argv[2]), BeginsWithT(argv[3]))) {
        console->Out("Successfully Logged Install Event.\n");
    } else {
        console->Out("ERROR: did not log Install Event.\n");
    }
    return 0;
}

// Prints nothing itself, which is why the console parameter has no name; the same goes for
// PingDrivesOption.
int CreateQvwardenPermReportOption(int, char**, QvScannerConsole*) {
    QvUiUtil::QvwardenHasEnoughPermissions_RunTest();
    return 0;
}

int PingDrivesOption(int, char**, QvScannerConsole*) {
    PingDrivesThatAreSelectedForBackup();
    return 0;
}

int TimeOption(int, char**, QvScannerConsole* console) {
    // The report is passed as an argument and not as the format, so a percent sign in it is
    // printed as it stands.
    console->Out("%s", TimeDiagnosticsReport().GetCStr());
    return 0;
}

int LocaleInfoOption(int, char**, QvScannerConsole* console) {
    console->Out("System Locale (translated into Quorvane locale): %s\n",
                 QvSystem::GetUiLocale(false));
    console->Out("User's Preferred Locale: %s\n", QvInfoManager::GetUiLocaleFromQvInfo().GetCStr());
    QvString text;
    FormatSampleDateTimeForUserLocale(&text);
    console->Out("Local Date Time: %s\n", text.GetCStr());
    text.Clear();
    FormatTimeOfDayForUserLocale(&text);
    console->Out("Locale Time: %s\n", text.GetCStr());
    FormatSampleDateForUserLocale(&text);
    console->Out("Date: %s\n", text.GetCStr());
    return 0;
}

// Gives each figure twice, rounded with a unit for reading and as the exact byte count for
// comparing runs.
int PrintMemUsageOption(int, char**, QvScannerConsole* console) {
    uint64_t resident = QvSystem::GetProcessWorkingSetSize();
    uint64_t virtualBytes = QvSystem::GetProcessPagefileUsage();
    console->Out("ResidentMem: %s (%lld)\nVirtualMem: %s (%lld)\n", WithUnit(resident).GetCStr(),
                 static_cast<long long>(resident), WithUnit(virtualBytes).GetCStr(),
                 static_cast<long long>(virtualBytes));
    return 0;
}

int PrintRamOption(int, char**, QvScannerConsole* console) {
    uint64_t ram = QvSystem::GetTotalPhysicalMemory();
    console->Out("Hardware RAM in Bytes: %s (%lld)\n", WithUnit(ram).GetCStr(),
                 static_cast<long long>(ram));
    return 0;
}

int RetentionInfoOption(int, char**, QvScannerConsole* console) {
    QvString text;
    if (!QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString(&text, nullptr, nullptr)) {
        // Replaces whatever the failed call may have left in text, so the output is a history
        // string or the single word "none".
        text.Set("none");
    }
    console->Out("%s\n", text.GetCStr());
    return 0;
}

// The one option in this group that returns 1 on failure, so a calling script can test the exit
// code without reading the text.
int FixPermissionsOption(int, char**, QvScannerConsole* console) {
    if (QvFile::FixInstallDirPermissions()) {
        console->Out("Succeeded fixing permissions on the install dir.\n");
        return 0;
    }
    console->Out("Failed to fix permissions on the install dir.\n");
    return 1;
}
