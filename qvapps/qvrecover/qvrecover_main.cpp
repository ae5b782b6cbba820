// qvrecover: the restore client. Options: "-l" with a locale name (the
// interface language), "-p" (after sign-in show the restore progress page),
// "-quit" (end the running copy). A second start hands its command line to
// the running copy and ends. Exit code 0.
#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "host/qvguiapp.h"
#include "qvheapreuse.h"
#include "qvprocess.h"
#include "qvprocessarguments.h"
#include "qvrecoverapp.h"

// Replies, archives and candidate lists of megabytes are mapped apart and
// given back when freed, not left as holes in the heap.
constexpr size_t kRestoreLargestHeapBlock = 4 * 1048576;
constexpr size_t kRestoreKeptFreeHeap = 16 * 1048576;

int main(int argc, char** argv) {
    // A restore's download threads each take and free blocks of replies and
    // files; in heaps of their own each would keep what it freed.
    QvUseOneHeapForAllThreads();
    QvKeepLargeHeapBlocks(kRestoreLargestHeapBlock, kRestoreKeptFreeHeap);
    std::vector<std::string> arguments;
    if (!qvhost::ReadProgramArguments(argc, argv, &arguments)) return 1;
    if (!arguments.empty()) arguments[0] = "qvrecover.exe";
    const std::string commandLine = qvhost::JoinWindowsCommandLine(arguments);
    std::unique_ptr<QApplication> application(QvCreateApplication(argc, argv));
    return RecoverWinMain(commandLine);
}
