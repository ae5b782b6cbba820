// qvscanner: the file list creator. Without an option it performs one scan
// pass; with one option it performs one diagnostic or maintenance job.
#include "entry/qvscannerentry.h"

int main(int argc, char** argv) {
    QvScannerConsole console = QvScannerConsole::ForStandardStreams();
    return RunQvScanner(argc, argv, &console);
}
