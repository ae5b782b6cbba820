// The engine's bucket-tool options that work on local files only: the split
// and join of large files, the prepared copy of a folder, the test folder.
#include "bucket/qvr7commands.h"
#include "bucket/qvr7commandsupport.h"
#include "bucket/qvr7preptest.h"
#include "bucket/qvr7split.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "runtime/qvuplinkrun.h"
#include "text/qvtime.h"

namespace {

// "SUCCESS! (GB GBytes in S secs, MB/s MBytes per second)" of the three
// local tools: whole megabytes of the bytes, and their thousandth.
QvString SuccessHead(int64_t bytes, int64_t millis) {
    // Whole-number division drops what lies below a megabyte: 2,345,678,901 bytes become 2345,
    // shown as 2.345 GBytes and, over 10 seconds, as 234.500. The parenthesis opened here is
    // closed by the text each caller puts behind the result.
    const int64_t megabytes = bytes / 1000000;
    const double seconds = QvR7Seconds(millis, 0.001);
    return QvString("SUCCESS! (%.3f GBytes in %.3f secs, %.3f",
                    static_cast<double>(megabytes) / 1000.0, seconds,
                    static_cast<double>(megabytes) / seconds);
}

}  // namespace

// Refuses by a chain of tests and writes to the disk only in the last branch. The flag split stays
// false on every path that did not finish a split, so one test at the end picks the exit code.
int QvR7SplitFileCommand(QvUplinkRun& run) {
    QvR7ToolConsole console(run);
    bool split = false;
    const QvString source(run.Argument(1));
    // Taken before the file is known to exist; the value is looked at only after the existence
    // test, and serves again for the speed in the success line.
    const int64_t size = QvFile::GetFileSizeInBytes(&source);
    if (!QvFile::FileExists(&source)) {
        run.console.Out("ERROR: orig file does not exist: %s\n", source.GetCStr());
    } else if (size <= 0 || QvFile::IsDirectory(&source)) {
        run.console.Out("ERROR: file exists but has zero bytes or cannot be accessed: %s\n",
                        source.GetCStr());
    } else if (size <= kR7ChunkBytes) {
        // A file of exactly one chunk is refused too: it would give a single chunk, and the join
        // asks for at least two.
        QvR7LogAndPrint(run, QvString("ERROR: file has %lld bytes which is smaller or equal "
                                      "1,000,000,000 therefore cannot be split: %s",
                                      static_cast<long long>(size), source.GetCStr()));
    } else {
        QvLogPrintf(
            "This file is a good candidate for r7_split because num_bytes_in_file=%lld "
            "bytes",
            static_cast<long long>(size));
        // The default folder is the source path with kR7ChunkFolderSuffix behind it, the ending
        // QvR7UnsplitFileCommand takes off again to find the file's name.
        const QvString folder(run.ArgumentCount() >= 2
                                  ? QvString(run.Argument(2))
                                  : QvString("%s%s", source.GetCStr(), kR7ChunkFolderSuffix));
        if (!QvFile::FileExists(&folder))
            QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                         "a write into it says when it is missing");
        // The folder must be empty because the split appends to its chunk list: lines left from an
        // earlier split would stand before the new ones, and the join would refuse the folder as
        // not matching its list.
        QvString problem;
        if (!QvFile::FileExists(&folder))
            problem.Format(
                "ERROR: Origfile is a good candidate, but dstFolder does not exist and "
                "could not be created: %s",
                folder.GetCStr());
        else if (!QvFile::IsDirectory(&folder))
            problem.Format(
                "ERROR: Origfile is a good candidate, but dstFolder exists and is not a "
                "directory: %s",
                folder.GetCStr());
        else if (!QvFile::IsEmptyDirectory(&folder))
            problem.Format(
                "ERROR: Origfile is a good candidate, but dstFolder exists and is not "
                "empty: %s",
                folder.GetCStr());
        if (!problem.IsEmpty()) {
            QvR7LogAndPrint(run, problem);
        } else {
            // The time covers the whole call, with the trial read and the writing of the list and
            // the XML file.
            const int64_t start = GetCurrentGmtMillis();
            split = R7_SplitLargeFileIntoFolder(source, folder);
            if (split)
                QvR7LogAndPrint(run,
                                QvString("%s MBytes per second) Folder here: %s",
                                         SuccessHead(size, GetCurrentGmtMillis() - start).GetCStr(),
                                         folder.GetCStr()));
            else
                run.console.Out("FAILURE!  Check folder here: %s\n", folder.GetCStr());
        }
    }
    // A split that did not happen ends on the line that says why.
    if (!split)
        return kR7ToolFailedExit;
    run.console.Out("Done.\n");
    return 0;
}

// Settles only the two paths; whether the chunks are complete is decided by
// R7_UnSplitLargeFileFromFolder before it writes anything.
int QvR7UnsplitFileCommand(QvUplinkRun& run) {
    QvR7ToolConsole console(run);
    const QvString folder(run.Argument(1));
    if (!QvFile::FileExists(&folder)) {
        run.console.Out("ERROR: folder does not exist: %s\n", folder.GetCStr());
        return kR7ToolFailedExit;
    }
    if (!QvFile::IsDirectory(&folder)) {
        run.console.Out("ERROR: you must specify a directory, this is a file: %s\n",
                        folder.GetCStr());
        return kR7ToolFailedExit;
    }
    QvString destination;
    if (run.ArgumentCount() >= 2) {
        destination.Set(run.Argument(2));
    } else {
        // Separators at the end go first, or a chunk folder typed with a closing backslash would
        // miss the suffix test. One character is left in any case.
        QvString named(&folder);
        while (named.GetLength() > 1 && (named.EndsWith("\\") || named.EndsWith("/")))
            named.Erase(named.GetLength() - 1, named.GetLength());
        // The 11 characters cut off stand for kR7ChunkFolderSuffix, so the two have to change
        // together. A folder with another ending, such as "parts", gives "parts.unsplit".
        if (named.EndsWith(kR7ChunkFolderSuffix))
            destination = named.Substring(0, named.GetLength() - 11);
        else
            destination.Format("%s.unsplit", named.GetCStr());
    }
    // Does not return here: the join looks at the destination again and refuses one that exists,
    // so the user reads this line and then the FAILURE line.
    if (QvFile::FileExists(&destination))
        run.console.Out("ERROR: destination file already exists: %s\n", destination.GetCStr());
    const int64_t start = GetCurrentGmtMillis();
    int64_t bytes = 0;
    if (!R7_UnSplitLargeFileFromFolder(folder, destination, &bytes)) {
        run.console.Out("FAILURE! Check log files.  Could not unsplit: %s\n",
                        destination.GetCStr());
        return kR7ToolFailedExit;
    }
    QvR7LogAndPrint(run, QvString("%s MBytes per second) Final File here: %s",
                                  SuccessHead(bytes, GetCurrentGmtMillis() - start).GetCStr(),
                                  destination.GetCStr()));
    return 0;
}

int QvR7CopyFolderAndPrepCommand(QvUplinkRun& run) {
    QvR7ToolConsole console(run);
    const QvString source(run.Argument(1));
    const QvString destination(run.Argument(2));
    QvFileInfo facts;
    // Only a destination found to be missing is let through; one that cannot be looked at may
    // already hold files, so it is refused like one that exists.
    const QvReadOutcome look = QvReadFacts(destination.GetCStr(), &facts);
    if (look == QvReadOutcome::kRead) {
        run.console.Out("ERROR: destination already exists, choose a new destination name: %s\n",
                        destination.GetCStr());
        return kR7ToolFailedExit;
    }
    if (look == QvReadOutcome::kUnreadable) {
        run.console.Out("ERROR: could not look at the destination, nothing copied: %s\n",
                        destination.GetCStr());
        return kR7ToolFailedExit;
    }
    const int64_t start = GetCurrentGmtMillis();
    int64_t files = 0, bytes = 0, split = 0;
    QvString hint;
    // The hint is filled by the checks made before the walk. When a single file fails later it
    // stays empty, the log names the file, and what was copied remains in the destination.
    if (!R7_CopyFolderAndPrepForUpload(source, destination, &files, &bytes, &split, &hint)) {
        run.console.Out("FAILURE!  Check folder here: %s, and error hint is: %s\n",
                        destination.GetCStr(), hint.GetCStr());
        return kR7ToolFailedExit;
    }
    // Both counts are in source files: a large file adds its full size and one to the files,
    // however many chunks it became.
    QvR7LogAndPrint(run, QvString("%s MBytes per second) final folder has %lld files, "
                                  "(%lld split) is here: %s",
                                  SuccessHead(bytes, GetCurrentGmtMillis() - start).GetCStr(),
                                  static_cast<long long>(files), static_cast<long long>(split),
                                  destination.GetCStr()));
    run.console.Out("Done.\n");
    return 0;
}

int QvR7PrepTestCommand(QvUplinkRun& run) {
    QvR7ToolConsole console(run);
    const QvString folder(run.Argument(2));
    const int numGBytes = run.Argument(1)->ToInt(1);
    QvString problem;
    QvFileInfo facts;
    const QvReadOutcome look = QvReadFacts(folder.GetCStr(), &facts);
    // The folder is made by the last test of the chain, so a number out of range leaves no empty
    // folder behind that would block the next try.
    if (look == QvReadOutcome::kRead)
        problem.Format(
            "ERROR: folder for preptest already exists, do not want to clutter, "
            "exiting! folderName=%s",
            folder.GetCStr());
    else if (look == QvReadOutcome::kUnreadable)
        problem.Format("ERROR: could not look at the folder for preptest, exiting! folderName=%s",
                       folder.GetCStr());
    else if (numGBytes < 1 || numGBytes > 1000)
        problem.Format("ERROR: numGBytes must be between 1 and 1000, exiting! numGBytes=%d",
                       numGBytes);
    else if (!QvFile::MakeSureDirectoryExists(folder.GetCStr()))
        problem.Format("ERROR: could not create preptest folder, exiting! folderName=%s",
                       folder.GetCStr());
    if (!problem.IsEmpty()) {
        QvLog(&problem);
        run.console.Out("\n%s\n\n", problem.GetCStr());
        return kR7ToolFailedExit;
    }
    // Returns only when the whole amount was written, since a failed write ends the process inside
    // it; no result needs testing before "Done.".
    R7_PrepTestFolder(numGBytes, folder);
    run.console.Out("Done.\n");
    return 0;
}
