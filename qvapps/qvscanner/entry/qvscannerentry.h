// The file list creator's entry: its start-up, and the dispatch of its one
// option (none: a normal scan pass) to the job that answers it.
#pragma once

#include "entry/qvscannerconsole.h"

// Runs the program as started with these arguments (argv[0] the program)
// and returns its exit code. Answers go to the console. Callable from tests
// in-process; the scan pass then runs with the process's host root.
int RunQvScanner(int argc, char** argv, QvScannerConsole* console);
