// Support and test commands around the done files, the file-id file and
// small XML jobs: probes (beta flag, battery), XML escaping, timing and
// stress tests of the file-id file, the hash table and the done files, and
// the manual counterparts of maintenance steps of the backup pass (rollback
// processing, file-id repair, pushing one done file, worker versions).
// Most log and print the lines they write ("qvuplink: (processId=<pid>)...")
// and return exit code 0 whatever happened; bad arguments end with the usage
// text and exit code 1.
#pragma once

#include <cstdint>

class QvString;
class QvUplinkRun;

int QvBetaCommand(QvUplinkRun& run);                     // "-beta": "TRUE"
int QvBatteryInfoCommand(QvUplinkRun& run);              // "-batteryinfo"
int QvReadQvFileIdsCommand(QvUplinkRun& run);            // "-readqvfileids"
int QvXmlEncodeCommand(QvUplinkRun& run);                // "-xmlencode <text>"
int QvXmlDecodeCommand(QvUplinkRun& run);                // "-xmldecode <text>"
int QvXmlAttrCommand(QvUplinkRun& run);                  // "-xmlattr <name> <file>"
int QvProcessRollbackSettingsCommand(QvUplinkRun& run);  // "-process_rollback_settings"
int QvFixQvuplinkVersionsCommand(QvUplinkRun& run);      // "-fixqvuplinkversions"
int QvRepairQvFileIdsCommand(QvUplinkRun& run);          // "-repairqvfileids"
// "-bloatqvfileids <MB>": grows the file-id file by that much with fake
// entries under fresh ids (a test of large file-id files). Exit code 1 when
// the last assigned id cannot be read.
int QvBloatQvFileIdsCommand(QvUplinkRun& run);
// "-bighashtabletest <GB 1-100>": builds and fills a table of that size.
int QvBigHashTableTestCommand(QvUplinkRun& run);
// "-bloatqvdone <done file> <MB 1-1000>": appends 854 fake lines per MB.
int QvBloatQvDoneCommand(QvUplinkRun& run);
// "-pushqvdone <done file>" and "-pushqvdonetest <done file>" (the push
// waits for Enter before sending): pushes the done file now under the
// four-hour lock.
int QvPushQvDoneCommand(QvUplinkRun& run);

// A size as the bloat commands print it: "<bytes> (<MB> MBytes)".
void QvSizeText(int64_t bytes, QvString* text);
