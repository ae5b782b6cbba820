// The jobs of the file list creator's options, each answering on the console
// and returning the exit code. argv[1] is the option; the entry has checked
// that the arguments each job reads are there (argc counts the program), except
// for the jobs whose arguments are optional or that answer a missing one in
// their own words ("-assignvolumeguid", "-checkcodesignature",
// "-listvolumestofile").
#pragma once

#include "entry/qvscannerconsole.h"

using QvOptionJob = int (*)(int argc, char** argv, QvScannerConsole* console);

// Options about files (qvfileoptions.cpp).
int DiagnoseReadProblemOption(int argc, char** argv, QvScannerConsole* console);
int OpenFileExclusiveOption(int argc, char** argv, QvScannerConsole* console);
int FileInfoOption(int argc, char** argv, QvScannerConsole* console);
int DllInfoOption(int argc, char** argv, QvScannerConsole* console);
int DirListOption(int argc, char** argv, QvScannerConsole* console);  // -dirlist, -dirlistdetail
int CopyRsrcForkOption(int argc, char** argv, QvScannerConsole* console);
int GrepOption(int argc, char** argv, QvScannerConsole* console);  // -grep, -igrep
int ExplainFileOption(int argc, char** argv, QvScannerConsole* console);
int CheckCodeSignatureOption(int argc, char** argv, QvScannerConsole* console);

// Options about volumes (qvvolumeoptions.cpp).
int VolumeInfoOption(int argc, char** argv, QvScannerConsole* console);
int VolumeInfoFromFileNameOption(int argc, char** argv, QvScannerConsole* console);
int CloneQvVolToDataDirOption(int argc, char** argv, QvScannerConsole* console);
int AssignVolumeGuidOption(int argc, char** argv, QvScannerConsole* console);  // both forms
int UpdateQvVolumesXmlOption(int argc, char** argv, QvScannerConsole* console);
int UpdateQvDefconXmlOption(int argc, char** argv, QvScannerConsole* console);
int QueryAttachedVolumesOption(int argc, char** argv, QvScannerConsole* console);
int ListVolumesOption(int argc, char** argv, QvScannerConsole* console);
int ListVolumesDetailOption(int argc, char** argv, QvScannerConsole* console);
int ListVolumesToFileOption(int argc, char** argv, QvScannerConsole* console);

// Options about the computer and the suite (qvsystemoptions.cpp).
int MergeExcludeRulesOption(int argc, char** argv, QvScannerConsole* console);
int AttemptRunQvuplink64Option(int argc, char** argv, QvScannerConsole* console);
int LogInstallEventOption(int argc, char** argv, QvScannerConsole* console);
int CreateQvwardenPermReportOption(int argc, char** argv, QvScannerConsole* console);
int PingDrivesOption(int argc, char** argv, QvScannerConsole* console);
int TimeOption(int argc, char** argv, QvScannerConsole* console);
int LocaleInfoOption(int argc, char** argv, QvScannerConsole* console);
int PrintMemUsageOption(int argc, char** argv, QvScannerConsole* console);
int PrintRamOption(int argc, char** argv, QvScannerConsole* console);
int RetentionInfoOption(int argc, char** argv, QvScannerConsole* console);
int FixPermissionsOption(int argc, char** argv, QvScannerConsole* console);
