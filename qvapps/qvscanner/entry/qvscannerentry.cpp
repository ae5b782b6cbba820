/*
 * Runs one call of the scanner: it prepares the process and the log, and then picks a single job
 * from the first argument. Help, version and system details are answered before the settings are
 * read; without an argument a scan pass starts, and any other option is looked up in three tables
 * that tie a name to a function and the argument count it needs. The job's return value becomes
 * the result of RunQvScanner. QvScanState is filled along the way and handed only to the scan
 * pass.
 */
#include "entry/qvscannerentry.h"

#include <cstdint>
#include <cstring>

#include "diag/qvdiagoptions.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "qvversion.h"
#include "scan/qvscannerfiles.h"
#include "scan/qvscanpass.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvtime.h"

namespace {

// An option, the argc (the program counted) its job needs, below which it is
// answered "Must have additional arg for: %s\n", and its job.
struct OptionEntry {
    // Compared as a whole and with case, so "-printmemusage" does not find "-printMemUsage".
    const char* name;
    int neededArgc;
    QvOptionJob job;
};

int Is64BitOption(int, char**, QvScannerConsole* console) {
    console->Out(QvSystem::Is64BitBuild() ? "I am a 64 bit process.\n"
                                          : "I am NOT a 64 bit process.\n");
    return 0;
}

int UsageTimeMachineOption(int, char**, QvScannerConsole* console) {
    console->Out("The \"-usetimemachineexcludes\" option is only for MacOS.\n");
    return 1;
}

int ListTimeMachineUuidsOption(int, char**, QvScannerConsole* console) {
    QvStringVector ids;
    QvFile::ListTimeMachineVolumeIds(&ids);
    console->Out("No backup volumes found. This command is not implemented for Windows.\n");
    return 1;
}

int IsTranslatedProcessOption(int, char**, QvScannerConsole* console) {
    console->Out("not translated\n");
    return 0;
}

int ArchStringOption(int, char**, QvScannerConsole* console) {
    console->Out("UNKNOWN\n");
    return 0;
}

// Marks the jobs the entry runs itself (the scan passes).
int ScanPassMarker(int, char**, QvScannerConsole*) {
    // RunQvScanner recognizes this function by its address and starts the scan pass instead of
    // calling it, so the body only has to fit the QvOptionJob type.
    return 0;
}

// The options in the order they are compared; the entries of the second group
// are considered only with more than three arguments.
constexpr OptionEntry kFirstOptions[] = {
    {"-is64bit", 2, Is64BitOption},
    {"-merge_exclude_rules", 2, MergeExcludeRulesOption},
    {"-attempt_run_qvuplink64", 2, AttemptRunQvuplink64Option},
    {"-log_install_event", 4, LogInstallEventOption},
    {"-create_qvwarden_perm_report", 2, CreateQvwardenPermReportOption},
    {"-diagnose_read_problem", 3, DiagnoseReadProblemOption},
    {"-open_file_exclusive", 3, OpenFileExclusiveOption},
    {"-fileinfo", 3, FileInfoOption},
    {"-time", 2, TimeOption},
    {"-dllinfo", 3, DllInfoOption},
    {"-dirlist", 3, DirListOption},
    {"-dirlistdetail", 3, DirListOption},
    {"-volumeinfo", 3, VolumeInfoOption},
    {"-getvolumeinfofromfilename", 3, VolumeInfoFromFileNameOption},
    {"-clone_qvvol_to_datadir", 2, CloneQvVolToDataDirOption},
    {"-assignvolumeguid", 2, AssignVolumeGuidOption},
    {"-assignvolumeguid_hex", 2, AssignVolumeGuidOption},
};
// With three arguments or fewer this table is skipped, so "-grep word" without a file name is
// answered as an unknown argument and not with the message about an additional one.
constexpr OptionEntry kOptionsWithTwoWords[] = {
    {"-copy_rsrc_fork", 4, CopyRsrcForkOption},
    {"-grep", 4, GrepOption},
    {"-igrep", 4, GrepOption},
    {"-explainfile", 4, ExplainFileOption},
};
// An option name alone already makes argc 2, so the argument check passes for each entry here. A
// job that accepts a further word has to test argc itself, as ListVolumesToFileOption does.
constexpr OptionEntry kLastOptions[] = {
    {"-update_qvvolumes_xml", 2, UpdateQvVolumesXmlOption},
    {"-update_qvdefcon_xml", 2, UpdateQvDefconXmlOption},
    {"-pingdrives_thatare_selectedforbackup", 2, PingDrivesOption},
    {"-queryattachedvolumes", 2, QueryAttachedVolumesOption},
    {"-listvolumes", 2, ListVolumesOption},
    {"-listvolumestofile", 2, ListVolumesToFileOption},
    {"-printMemUsage", 2, PrintMemUsageOption},
    {"-printRam", 2, PrintRamOption},
    {"-first_install_time_urgent", 2, ScanPassMarker},
    {"-urgent_refresh_all", 2, ScanPassMarker},
    {"-listvolumesdetail", 2, ListVolumesDetailOption},
    {"-retentioninfo", 2, RetentionInfoOption},
    {"-fixpermissions", 2, FixPermissionsOption},
    {"-checkcodesignature", 2, CheckCodeSignatureOption},
    {"-usetimemachineexcludes", 2, UsageTimeMachineOption},
    {"-listtimemachineuuids", 2, ListTimeMachineUuidsOption},
    {"-istranslatedprocess", 2, IsTranslatedProcessOption},
    {"-archstring", 2, ArchStringOption},
    {"-localeinfo", 2, LocaleInfoOption},
};

// The table is taken by reference to an array, so its size comes from its type and a longer table
// needs no change here. Null means that the name is not in it.
template <size_t N>
const OptionEntry* FindOption(const OptionEntry (&table)[N], const char* name) {
    for (const OptionEntry& entry : table) {
        if (strcmp(entry.name, name) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// The first match wins, so a name that stood in two tables would run the job of the earlier one.
const OptionEntry* FindOptionFor(int argc, const char* name) {
    const OptionEntry* entry = FindOption(kFirstOptions, name);
    if (entry == nullptr && argc > 3) {
        entry = FindOption(kOptionsWithTwoWords, name);
    }
    if (entry == nullptr) {
        entry = FindOption(kLastOptions, name);
    }
    return entry;
}

// This text is kept apart from the option tables: an entry added there works without a line here,
// but does not show up in the help.
constexpr const char* kUsageLines[] = {
    "Usage: qvscanner [-h] [-<other options described below>]\n",
    "\n",
    " -h generates this message\n",
    " -version prints out the version\n",
    " -oswithdetail prints out the Operating System information\n",
    " -first_install_time_urgent flag that is exclusively for the installer\n",
    " -urgent_refresh_all as fast as possible produce filelists starting fresh\n",
    " -is64bit tells you whether this process is 64 bit or not\n",
    " -merge_exclude_rules makes sure the qvmergeblock have been merged\n",
    " -attempt_run_qvuplink64 executes qvuplink64 with useful output\n",
    " -log_install_event records that an install or auto-update happened\n",
    " -diagnose_read_problem <filename> explains why this file cannot be read\n",
    " -create_qvwarden_perm_report see if qvwarden can read what it needs to read\n",
    " -open_file_exclusive <filename> open file and hold exclusively (deny others)\n",
    " -fileinfo <filename> prints out some information about the file\n",
    " -dllinfo <filename> prints out some information about the dll file\n",
    " -dirlist <dirname> prints out contents of directory\n",
    " -dirlistdetail <dirname> prints out contents of directory\n",
    " -copy_rsrc_fork <orig_fname> <dst_filename> copies resource fork out of file\n",
    " -listvolumes prints a list of interesting top level hard drive partitions\n",
    " -queryattachedvolumes queries currently attached hard drive partitions\n",
    " -pingdrives_thatare_selectedforbackup touches all drives that are in backup\n",
    " -volumeinfo <mountpoint> prints out some information about the volume\n",
    " -getvolumeinfofromfilename <absFileName> prints cached vol info based on fname\n",
    " -assignvolumeguid <mountpoint> creates the .qvvol directory on the volume\n",
    " -assignvolumeguid_hex <mountpointEncodedAsHex> same functionality as above\n",
    " -clone_qvvol_to_datadir copies the .qvvol directory on the root volume\n",
    " -update_qvvolumes_xml queries attached drives and updates qvvolumes.xml\n",
    " -update_qvdefcon_xml updates qvreports/qvdefcon.xml\n",
    " -checkcodesignature <fileNameOfFileToCheck> verifies signature\n",
    " -usetimemachineexcludes exludes files in list also excluded by Time Machine\n",
    " -printMemUsage exercises Quorvane cross platform memory usage function\n",
    "\n",
    " -grep <string> <fileName> looks through this file\n",
    " -igrep <string> <fileName> ignore case while looking\n",
    "\n",
    " -explainfile <fileThatShouldBeBackedUp> <generatedReportFileName> explains all\n",
    " -retentioninfo\n",
    "\n",
};

// The log folder, the buffering flag, the start line.
void StartLogging(QvScanState* state, int argc, char** argv) {
    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    QvString logFolder(&dataDir);
    logFolder.Append("qvlogs\\qvscanner");
    QvString flag;
    GetScannersFilePath(kDisableBufferingFileName, &flag);
    // Only the existence of the flag file counts; its content is not read.
    state->bufferingIsTurnedOff = QvFile::FileExists(&flag);
    // The folder must be set before the first QvLog call below, so that the lines of this run go
    // there.
    SetLogDirectory(logFolder.GetCStr());
    QvLog(" ");
    QvLog("starting qvscanner");

    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    QvString line;
    line.Format("qvscanner processId=%u version=%s, myhguid=%s, myProc64=%s",
                QvPlatformCurrentProcessId(), kQvClientVersion, hguid.GetCStr(),
                QvSystem::Is64BitBuild() ? "TRUE" : "FALSE");
    AppendMemoryFigures(&line, true);
    line.Append(state->bufferingIsTurnedOff ? ", BUFFERING_IS_TURNED_OFF, called with args: "
                                            : ", buffering_is_on, called with args: ");
    // Starts at 1 and so leaves out the program's own name; "-fileinfo a.txt" is logged as
    // "arg1=-fileinfo arg2=a.txt ".
    for (int i = 1; i < argc; ++i) {
        line.AppendFormat("arg%d=%s ", i, argv[i]);
    }
    QvLog(&line);
}

}  // namespace

int RunQvScanner(int argc, char** argv, QvScannerConsole* console) {
    // Comes before all other work, so the restriction is requested before arguments are logged or
    // files are opened.
    QvSystem::DenyAllAccessToThisProcess();
    QvScanState state;
    // Taken before the log is set up, so a duration measured from it includes that work.
    state.programStartGmtMillis = GetCurrentGmtMillis();
    // The address of a local in this outer frame marks where the stack stood at the start. It is
    // stored as a number and is not meant to be read through; volatile keeps the variable from
    // being treated as unused.
    volatile char stackMark = 0;
    state.stackBase = reinterpret_cast<uintptr_t>(&stackMark);
    StartLogging(&state, argc, argv);

    // Null stands for a call without arguments, which is the ordinary scan, so each comparison
    // below has to come after the null test.
    const char* option = argc > 1 ? argv[1] : nullptr;
    if (option != nullptr) {
        // Only two characters are compared, so "-help" gets the usage text too. An option in the
        // tables must therefore not begin with "-h", as it could never be reached.
        if (strncmp(option, "-h", 2) == 0) {
            for (const char* line : kUsageLines) {
                // The line is passed as an argument and not as the format, so a percent sign in
                // the usage text would be printed as it stands. The help goes to the error stream
                // and returns 1, unlike the two answers below.
                console->Err("%s", line);
            }
            return 1;
        }
        if (strcmp(option, "-version") == 0) {
            console->Out("VERSION: %s\n", kQvClientVersion);
            return 0;
        }
        if (strcmp(option, "-oswithdetail") == 0) {
            QvString os;
            QvSystem::GetOsDetailed(&os);
            console->Out("OSwithDetail: %s\n", os.GetCStr());
            return 0;
        }
    }
    // The scan pass reads the settings again before its walk and stops there
    // when they cannot be read; the tools take what is read here.
    if (QvInfoManager::ReadControlPanelSettings() == QvSettingsRead::kMissing) {
        QvLog("ERROR: qvscanner could not find a qvinfo.xml file");
    }
    if (option == nullptr) {
        return RunScanPass(state, false);
    }
    const OptionEntry* entry = FindOptionFor(argc, option);
    // An unknown option is answered on standard output with result 0, so a caller has to read the
    // text to notice it.
    if (entry == nullptr) {
        console->Out("Unknown arg: %s\n", option);
        return 0;
    }
    // Has to come before the job is called, because the marker itself would return 0 without
    // scanning.
    if (entry->job == ScanPassMarker) {
        // Two options share the marker, and this comparison tells them apart: the flag is true for
        // "-first_install_time_urgent" and false for "-urgent_refresh_all".
        state.firstInstallTimeUrgent = strcmp(option, "-first_install_time_urgent") == 0;
        return RunScanPass(state, true);
    }
    // The count includes the program name: "-volumeinfo" needs 3, so without a mount point argc is
    // 2 and the job is not run. Jobs that read argv[2] or argv[3] unchecked rely on this test.
    if (argc < entry->neededArgc) {
        console->Out("Must have additional arg for: %s\n", option);
        return 0;
    }
    return entry->job(argc, argv, console);
}
