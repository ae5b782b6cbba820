/*
 * Carries out the one-shot diagnostic commands for wireless scans, connectivity, HTTP, unzip,
 * install-folder deletion and upload-thread limits. A command takes its input from the run's
 * arguments, hands the real work to the network, file, HTTP, zip or system layer, and turns the
 * outcome into console or log text and an exit code. Many failures are told in text alone while
 * the code stays 0. The wireless scan and the fetch to a file also leave a result on disk, written
 * under a temporary name and then moved to its final one, with a bounded number of retries.
 */
#include "diagnostics/qvdiagnosticcommands.h"

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "net/qvwirelessquery.h"
#include "qvdeployment.h"
#include "qvhttp.h"
#include "qvplatformprocess.h"
#include "runtime/qvuplinkrun.h"
#include "runtime/qvusage.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "upload/qvzip.h"

namespace {

constexpr int kFetchTimeoutMillis = 60000;
// With kMoveRetryMillis this bounds the wait: 12 tries have 11 pauses of 200 ms between them, so
// about 2.2 seconds plus the time of the moves themselves.
constexpr int kMoveAttempts = 12;
constexpr int kMoveRetryMillis = 200;
// The result file could not be made (its temporary file not written whole,
// or never moved into place): the target holds what it held before.
constexpr int kFetchToFileFailedExit = 2;
// Caps the addresses written to the scan file; the list printed on the console is not cut.
constexpr int kScanFileBssids = 12;
// Nine tries with eight pauses of 250 ms between them, so about 2 seconds at most are spent
// waiting.
constexpr int kScanFileMoveAttempts = 9;
constexpr int kScanFileMoveRetryMillis = 250;

// The address of a fetch command: "+@+" stands for "&", which a command line
// cannot always carry.
QvString FetchAddress(const QvString* argument) {
    // Works on a copy, so the run's own argument stays as typed. For example, "a=1+@+b=2" becomes
    // "a=1&b=2".
    QvString url(argument);
    url.ReplaceAll(0, "+@+", "&");
    return url;
}

unsigned ProcessId() {
    return QvPlatformCurrentProcessId();
}

}  // namespace

// Serves both the printing and the silent form of the command; they differ in nothing but the
// console text at the end. The scan, the scan file and the push request come first, so they happen
// in either form. The exit code is 0 on every path, even when no network was found or the scan
// file could not be moved.
int QvListWirelessCommand(QvUplinkRun& run) {
    const bool printing = run.option.Equals("-listwireless");
    QvStringVector connectedNames;
    QvStringVector connectedBssids;
    // While the flag is off, the connected access points are not asked for and both lists stay
    // empty. The scan itself still runs, because whether anything was found decides if the file is
    // written.
    const bool withheld = !QvUiUtil::GetQvGeolocFlag();
    if (!withheld) {
        QvNet::GetListOfAvailableWirelessAccessPoints(&connectedNames, &connectedBssids);
    }

    WirelessAccessPointsQuery query;
    query.StartScan();
    query.WaitForScanComplete();
    // Late notifications may still append; keep to what is there now.
    QvStringVector ssids;
    QvStringVector bssids;
    QvStringVector qualities;
    // The query's lists are copied under its lock, and everything after the unlock uses the
    // copies. The three lists therefore come from one moment and keep matching indexes while they
    // are written and printed.
    query.Lock();
    ssids.AppendCopies(query.ssids);
    bssids.AppendCopies(query.bssids);
    qualities.AppendCopies(query.qualities);
    query.Unlock();
    // An empty scan leaves an earlier scan file untouched. The push check further down still runs
    // for that older file.
    const bool found = ssids.GetCount() > 0;

    QvString reports;
    QvFile::GetQvDataDir(&reports);
    reports.Append("qvreports\\");
    QvString scanFile(&reports);
    scanFile.Append("qvgeo.dat");
    // Must be read before the move below, which may create the file; read afterwards, a first scan
    // could not be told from a repeated one.
    const bool existedBefore = QvFile::FileExists(&scanFile);
    if (found) {
        QvString contents;
        GetGmtDateTimeStr(&contents);
        contents.AppendChar('_');
        if (withheld) {
            contents.Append("_withheld");
        } else {
            // Separators and blanks are normalised so that an underscore divides the fields:
            // "00-1a:2b" becomes "001a2b", and a space or tab becomes "x". The underscore after
            // the time already precedes the first address, so the loop adds one from the second
            // address on, giving time_first_second.
            for (int i = 0; i < bssids.GetCount() && i < kScanFileBssids; ++i) {
                QvString bssid(bssids.GetAt(i));
                bssid.ReplaceAll(0, "-", "");
                bssid.ReplaceAll(0, ":", "");
                bssid.ReplaceAll(0, " ", "x");
                bssid.ReplaceAll(0, "\t", "x");
                if (i > 0)
                    contents.AppendChar('_');
                contents.Append(&bssid);
            }
        }
        QvString temporary(&scanFile);
        temporary.Append("_tmp");
        if (!QvFile::WriteFileToDisk(temporary.GetCStr(), contents.GetCStr(),
                                     contents.GetLength())) {
            QvLogPrintf(
                "ERROR: qvuplink -listwireless or -silentlistwireless - processid=%u could not "
                "write out TMP qvgeo file to disk: %s",
                ProcessId(), temporary.GetCStr());
        }
        // Counting starts at 1 and the limit is tested before the pause, so the ninth failure is
        // logged and ends the loop without another wait. The command then carries on with whatever
        // scan file is in place.
        for (int attempt = 1; !QvFile::AtomicMove(&temporary, &scanFile); ++attempt) {
            if (attempt == kScanFileMoveAttempts) {
                QvLogPrintf(
                    "ERROR: qvuplink -listwireless or -silentlistwireless - processid=%u could "
                    "not AtomicSwap qvgeo file to location: %s",
                    ProcessId(), scanFile.GetCStr());
                break;
            }
            QvSleep(kScanFileMoveRetryMillis);
        }
    }
    QvString pushedMarker(&reports);
    pushedMarker.Append("qvgeo_in_backupstate_extras.dat");
    // A file that did not exist before is pushed whatever the marker says. One that did exist is
    // pushed just while the marker is absent, so with both present no request is written.
    if (QvFile::FileExists(&scanFile) && (!existedBefore || !QvFile::FileExists(&pushedMarker))) {
        QvString pushFlag(&reports);
        pushFlag.Append("qvflag_push_qvextras.txt");
        QvBestEffort(QvFile::WriteFileToDisk(pushFlag.GetCStr(), "12", 2),
                     "a request flag; nothing waits on its write");
    }

    if (!printing) {
        return 0;
    }
    if (!found) {
        run.console.Out("Did not find any wireless access points\n");
    } else if (withheld) {
        run.console.Out(
            "Location Tracking is disabled.  Enable Location Tracking in your system's privacy "
            "settings.\n");
    } else {
        run.console.Out("Found %d wireless access points, listed here:\n", bssids.GetCount());
        // The rows follow the address list, and the name and quality at the same index are
        // optional: a null one prints as empty text, since a null pointer must not reach %s. A row
        // can carry both marks, and access points sharing the connected network's name are all
        // marked by name.
        for (int i = 0; i < bssids.GetCount(); ++i) {
            const QvString* ssid = ssids.GetAt(i);
            const QvString* quality = qualities.GetAt(i);
            run.console.Out("%s %s %s%s%s\n", bssids.GetAt(i)->GetCStr(),
                            quality != nullptr ? quality->GetCStr() : "",
                            ssid != nullptr ? ssid->GetCStr() : "",
                            connectedBssids.Contains(bssids.GetAt(i)) ? " *(by MAC)" : "",
                            ssid != nullptr && connectedNames.Contains(ssid) ? " *(by Name)" : "");
        }
        run.console.Out("Done.\n");
    }
    return 0;
}

int QvAcctTrackMyBoxCommand(QvUplinkRun& run) {
    run.console.Out(QvUiUtil::GetQvGeolocFlag()
                        ? "TrackMyBox is enabled at the account level.\n"
                        : "TrackMyBox is not enabled at the account level.\n");
    return 0;
}

// Prints its report on standard error and returns 0 even when the test itself fails, so a caller
// has to read the text to learn the outcome.
int QvThreadedConnectivityTestCommand(QvUplinkRun& run) {
    // Settings never read may not say the user allows the tests.
    const bool testsAllowed =
        QvInfoManager::ReadControlPanelSettings() != QvSettingsRead::kUnreadable &&
        QvInfoManager::GetSettings().allowNetworkTests;
    // The argument works in reverse: "False" gives 'f' and turns the public sites on, and the test
    // below is then passed false. A word with another first letter keeps the test to the Quorvane
    // addresses.
    bool publicSites = QvToLowerAscii(run.Argument(1)->GetCharAt(0)) == 'f';
    if (publicSites && !testsAllowed) {
        QvLogAndPrintError(run, QvString("ERROR: user has asked not to run 3rd_party network "
                                         "tests, so only the Quorvane URLs are tested"));
        publicSites = false;
    }
    const int64_t started = GetCurrentGmtMillis();
    QvStringVector alive;
    // Filled through three separate output pointers and later printed by index beside the site
    // addresses, so the order of the flags and of that table must stay in step.
    bool reachable[3] = {false, false, false};
    if (!QvUiUtil::ThreadedConnectivityTest(!publicSites, &alive, &reachable[0], &reachable[1],
                                            &reachable[2])) {
        QvLogAndPrintError(
            run, QvString("ERROR: QvUiUtil::ThreadedConnectivityTest failed badly, check logs."));
        return 0;
    }
    QvString elapsed("ElapsedMillis to finish threaded connectivity test is ");
    elapsed.AppendInt64(GetCurrentGmtMillis() - started);
    QvLog(&elapsed);
    run.console.Err("\n%s\n", elapsed.GetCStr());

    QvString report("These Cluster Authorities were reachable:\n");
    for (int i = 0; i < alive.GetCount(); ++i) {
        report.AppendChar(' ');
        report.Append(alive.GetAt(i));
        report.AppendChar('\n');
    }
    if (alive.GetCount() == 0) {
        report.Append(" none\n");
    }
    report.AppendChar('\n');
    // Skipped when the public sites were not tested; otherwise their flags, still false, would be
    // printed as "was NOT reachable".
    if (publicSites) {
        const char* const sites[] = {kQvConnectivityTestGoogleUrl, kQvConnectivityTestWikipediaUrl,
                                     kQvConnectivityTestRedditUrl};
        for (int site = 0; site < 3; ++site) {
            report.AppendFormat(" %s %s\n", sites[site],
                                reachable[site] ? "was reachable" : "was NOT reachable");
        }
        report.AppendChar('\n');
    }
    report.Append("done.\n");
    QvLog(&report);
    run.console.Err("\n%s\n", report.GetCStr());
    return 0;
}

int QvTestHttpPostCommand(QvUplinkRun& run) {
    // Names and values are filled in the same order, so "firstParam" shares its index with "abc"
    // and "secondParam" with "xyz".
    QvStringVector names;
    names.AddCopy("firstParam");
    names.AddCopy("secondParam");
    QvStringVector values;
    values.AddCopy("abc");
    values.AddCopy("xyz");
    QvString answer;
    if (!QvHttp::DoHttpPostTest(run.ArgumentText(1), &names, &values, &answer)) {
        QvLogAndPrintError(run, QvString("ERROR: http post test failed."));
        return QvUsageExit(run.console);
    }
    run.console.Out("%s\n", answer.GetCStr());
    return 0;
}

// Resolves the computer's own short host name to an address. An error word takes the address's
// place in the same output line and the exit code stays 0, so a script has to check the text.
int QvMyIpAddressCommand(QvUplinkRun& run) {
    QvString hostName;
    QvNet::GetShortHostName(&hostName);
    QvString answer;
    if (hostName.IsEmpty()) {
        answer.Set("err_getting_nqhostname");
    } else {
        QvNet::GetIpAddrStrFromHostName(hostName.GetCStr(), &answer);
        // An answer of fewer than three characters, the empty one included, counts as a failed
        // lookup.
        if (answer.GetLength() < 3) {
            answer.Set("err_getting_ip_addr_from_nqhostname");
        }
    }
    run.console.Out("MyIpAddress: %s\n", answer.GetCStr());
    return 0;
}

// Returns 0 after a failed fetch too; success shows as a body on standard output, to which one
// newline is added.
int QvFetchUrlToStdoutCommand(QvUplinkRun& run) {
    QvString url = FetchAddress(run.Argument(1));
    QvString body;
    if (QvHttp::FetchUrlIntoQvString(url.GetCStr(), &body, kFetchTimeoutMillis)) {
        run.console.Out("%s\n", body.GetCStr());
    } else {
        run.console.Err("ERROR: fetch of url failed: %s\n", url.GetCStr());
    }
    return 0;
}

int QvFetchUrlToFileCommand(QvUplinkRun& run) {
    QvString url = FetchAddress(run.Argument(1));
    const QvString* target = run.Argument(2);
    const int64_t started = GetCurrentGmtMillis();
    QvString body;
    if (!QvHttp::FetchUrlIntoQvString(url.GetCStr(), &body, kFetchTimeoutMillis)) {
        QvString message("ERROR: fetch of url failed: ");
        message.Append(&url);
        QvLogAndPrintError(run, message);
        // The marker text goes through the same write and move as a real body. Exit code 0 thus
        // means the file is in place, not that the fetch succeeded.
        body.Set("FAILURE_TO_FETCH_URL");
    }
    // Taken before the file work, so the logged time covers the fetch without the write or the
    // move retries.
    const int64_t elapsed = GetCurrentGmtMillis() - started;

    // The temporary name extends the target's path, which keeps both in one folder and lets the
    // move be a rename. With target "out.txt", process 4321 and random number 57 it is
    // "out.txt_4321_57.tmp"; the process id and random part keep parallel runs apart.
    QvString temporary(target);
    temporary.AppendFormat("_%u_%d.tmp", ProcessId(), QvUtil::RandomIntInRange(10, 9999));
    if (!QvFile::WriteQvStringToFile(temporary.GetCStr(), &body)) {
        // A temporary file cut short is never moved over the target: the
        // parent reading the target would take part of the body for the
        // whole.
        QvString message("ERROR: write to temp file failed: ");
        message.Append(&temporary);
        QvLogAndPrintError(run, message);
        if (!QvFile::ForceDeleteFile(temporary.GetCStr())) {
            message.Set("ERROR: could not delete the temp file cut short, it stays: ");
            message.Append(&temporary);
            QvLogAndPrintError(run, message);
        }
        return kFetchToFileFailedExit;
    }
    for (int attempt = 0; !QvFile::AtomicMove(&temporary, target); ++attempt) {
        QvString message;
        message.Format("ERROR: AtomicMove of fileName failed iter=%d to finalDest=%s", attempt,
                       target->GetCStr());
        QvLogAndPrintError(run, message);
        // The counter starts at 0, so the twelfth failure arrives with attempt 11 and gives up
        // before another pause. The temporary file is deleted first, as nothing would pick it up
        // later.
        if (attempt + 1 == kMoveAttempts) {
            message.Set(
                "ERROR: FATAL ERROR BAILING OUT AtomicMove of fileName failed TOO MANY TIMES to "
                "finalDest=");
            message.Append(target);
            QvLogAndPrintError(run, message);
            if (!QvFile::ForceDeleteFile(temporary.GetCStr())) {
                message.Set("ERROR: could not delete the temp file never moved, it stays: ");
                message.Append(&temporary);
                QvLogAndPrintError(run, message);
            }
            return kFetchToFileFailedExit;
        }
        QvSleep(kMoveRetryMillis);
    }
    QvLogPrintf("ElapsedMillis (processId=%u) - doing fetch of url=%s, elapsedMilliseconds=%lld",
                ProcessId(), url.GetCStr(), static_cast<long long>(elapsed));
    return 0;
}

// An unzip that did not unpack every entry (refused names, a full disk):
// the refused entries are named on standard error, a partial file is gone.
constexpr int kUnzipFailedExit = 2;

int QvSimpleUnzipToFolderCommand(QvUplinkRun& run) {
    const QvString* zipFile = run.Argument(1);
    const QvString* folder = run.Argument(2);
    // Tested up front so that a missing archive gets its own message; the exit code is the same as
    // for a failed unzip.
    if (!QvFile::FileExists(zipFile)) {
        QvString message(
            "ERROR: -simple_unzip_to_folder failed because no such file exists zipFileName=");
        message.Append(zipFile);
        QvLogAndPrintError(run, message);
        return kUnzipFailedExit;
    }
    if (QvZip::QvSimpleUnZipToDir(zipFile, folder)) {
        QvString message("Successful unzip, ElapsedMillis doing unzip of zipfileName=");
        message.Append(zipFile);
        QvLog(&message);
    } else {
        QvString message("ERROR: QvZip::QvSimpleUnZipToDir failed for zipFileName=");
        message.Append(zipFile);
        message.Append(", dstFolderName=");
        message.Append(folder);
        QvLogAndPrintError(run, message);
        return kUnzipFailedExit;
    }
    return 0;
}

// A failed deletion is told on standard output and does not change the exit code.
int QvDelFromInstallDirCommand(QvUplinkRun& run) {
    if (!QvUiUtil::DeleteItemFromInstallDir(run.Argument(1))) {
        run.console.Out("Could not delete one or more file system objects.\n");
    }
    return 0;
}

int QvThreadInfoCommand(QvUplinkRun& run) {
    int threadsRunning = 0;
    int64_t bytesPerThread = 0;
    // Without exactly two arguments the usage text is printed and the command still goes on,
    // answering for 0 running threads and 0 bytes per thread.
    if (run.ArgumentCount() == 2) {
        threadsRunning = run.Argument(1)->ToInt(0);
        bytesPerThread = run.Argument(2)->ToInt64(0);
        run.console.Out("---------------------------------------------------------\n");
        run.console.Out(" Num Threads Already Running is %d\n", threadsRunning);
        run.console.Out(" Estimated Num Bytes New Thread Will Use is %lld\n",
                        static_cast<long long>(bytesPerThread));
        run.console.Out("---------------------------------------------------------\n");
    } else {
        run.console.Out(
            "Usage: qvuplink -threadinfo <num threads running> <bytes used per thread>\n");
    }
    run.console.Out("Max number of upload threads for this computer: %lld\n",
                    static_cast<long long>(
                        QvSystem::MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer(true)));
    run.console.Out(
        "Is it safe to launch another upload thread: %s\n",
        QvSystem::ItIsSafeToLaunchOneMoreUploadThreadRightNow(threadsRunning, bytesPerThread)
            ? "true"
            : "false");
    return 0;
}
