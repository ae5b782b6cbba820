/*
 * Asks the data centre which computers can be taken over, or takes one over, and turns the numeric
 * result into console text, 1 being success. Both commands hex-encode their credentials first
 * unless the option is a "_hex" one. During a transfer the request calls back into the progress
 * printer, whose struct carries the last stage and progress from one report to the next. A refused
 * or failed request still returns 0, so callers must read the printed line; only a host GUID of
 * the wrong length takes the command-line error exit.
 */
#include "inherit/qvtransfercommands.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "runtime/qvconsole.h"
#include "runtime/qvuplinkrun.h"
#include "state/qvinherittransfer.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

constexpr size_t kHguidLength = 24;
constexpr size_t kLongestName = 14;
// With one check a second this is also the longest wait in seconds.
constexpr int kPanelRestartChecks = 10;

QvString Hex(const char* text) {
    QvString hex;
    QvUtil::HexEncode(text, static_cast<int>(strlen(text)), &hex);
    return hex;
}

// Argument position as the request takes it: hex-encoded here in the plain
// form, as given in the "_hex" form.
QvString HexArgument(const QvUplinkRun& run, int position) {
    return run.option.EndsWith("_hex") ? QvString(run.ArgumentText(position))
                                       : Hex(run.ArgumentText(position));
}

// The reason words of "-transfer_backup_state_info", by result.
std::string InfoFailureWord(int32_t result) {
    switch (result) {
        case 2:
            return "bad_argument_to_function";
        // These four results have words of their own in the transfer's table. Here the number
        // becomes part of the word instead, so 7 gives "error_should_not_occur_7".
        case 3:
        case 7:
        case 8:
        case 10:
            return "error_should_not_occur_" + std::to_string(result);
        case 4:
            return "failed_to_contact_quorvane_datacenter";
        case 5:
            return "contacted_quorvane_datacenter_but_disconnected";
        case 6:
            return "wrong_username_or_password";
        case 9:
            return "connection_timed_out";
        case 11:
            return "generic_error_please_see_logs";
        default:
            return "unknown_fallthrough";
    }
}

// The reason words of "-transfer_backup_state_from_hguid", by result.
const char* TransferFailureWord(int32_t result) {
    // Indexed directly by result: the two nulls hold places 0 and 1, so that 2 finds
    // "bad_argument_to_function". The order is therefore fixed, and a word added at the end also
    // needs the upper bound below raised.
    static const char* const kWords[] = {
        nullptr,
        nullptr,
        "bad_argument_to_function",
        "not_enough_free_disk_space",
        "failed_to_contact_quorvane_datacenter",
        "contacted_quorvane_datacenter_but_disconnected",
        "wrong_username_or_password",
        "wrong_private_encryption_key",
        "invalid_hguid_to_inherit_from",
        "connection_timed_out",
        "user_cancelled",
        "generic_error_please_see_logs",
    };
    return result >= 2 && result <= 11 ? kWords[result] : "unknown_fallthrough";
}

// "YYYY/MM/DD" of the moment a host GUID was made.
std::string InstallDate(const char* hguid) {
    char digits[32] = {};
    GmtMillisToDateTimeChars(digits, GetGmtMillisEmbeddedInHguid(hguid));
    std::string date = digits;
    // The digits begin with year, month and day run together: 20240315 becomes 2024/0315 and then
    // 2024/03/15. The second position already counts the first slash, so the two inserts can't
    // change places. The final cut to ten characters drops the time of day.
    date.insert(4, "/");
    date.insert(7, "/");
    return date.substr(0, 10);
}

// One computer the data centre offers, as a line of the list.
std::string ComputerLine(const QvString& element, const QvString& myHguid) {
    QvString hguid;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element.GetCStr(), "hguid", &hguid))
        return std::string("  malformed_a xmlLine=") + element.GetCStr() + "\n";
    // InstallDate reads the time out of the GUID, so one of the wrong length is shown as its raw
    // element and never gets that far.
    if (hguid.GetLength() != static_cast<int32_t>(kHguidLength))
        return std::string("  malformed_b xmlLine=") + element.GetCStr() + "\n";
    QvString found;
    std::string name =
        QvFile::GetUniqueStrAttrFromXmlSnippet(element.GetCStr(), "onlinename", &found)
            ? found.GetCStr()
            : "unknown_name";
    // A name of 15 characters becomes its first 11 and three dots, 14 in all, while one of exactly
    // 14 stays whole.
    if (name.size() > kLongestName)
        name = name.substr(0, kLongestName - 3) + "...";
    // Both heads are 13 characters wide, which keeps the GUIDs in one column.
    const char* head = hguid.Equals(&myHguid) ? " (me) hguid: " : "      hguid: ";
    return std::string(head) + hguid.GetCStr() + " installed " + InstallDate(hguid.GetCStr()) +
           ", name=" + name + "\n";
}

// Progress in thousandths as a percentage with one decimal: 5 is "0.5",
// 123 is "12.3".
std::string Percentage(int32_t permille) {
    std::string text = std::to_string(permille);
    // The point goes before the last digit, so a single digit needs a zero in front: 0 becomes
    // "00" and then "0.0". Longer values need no padding, and 1000 gives "100.0".
    if (text.size() < 2)
        text.insert(0, "0");
    text.insert(text.size() - 1, ".");
    return text;
}

// After a successful transfer: the control panel is asked to quit and,
// once it has, started again.
void RestartControlPanel(QvUplinkRun& run) {
    QvString flag;
    QvFile::GetQvDataDir(&flag);
    flag.Append("flag_quit_qvpanel.txt");
    QvBestEffort(QvFile::WriteFileToDisk(flag.GetCStr(), "12", 2), "the checks after it tell");
    run.console.Out(" - restarting GUI...\n");
    // If the flag is still there after the last check, no panel is started and the command simply
    // goes on to its end.
    for (int check = 1; check <= kPanelRestartChecks; ++check) {
        QvSleep(1000);
        // The panel took the flag away once it quit; a flag that could not
        // be looked at is looked at again next second.
        int64_t size = 0;
        if (QvReadFileSize(flag.GetCStr(), &size) == QvReadOutcome::kMissing) {
            QvString install;
            QvFile::GetInstallDir(&install);
            QvString command;
            // The quotes keep an install path with spaces in one piece. The program name follows
            // the directory directly, so the directory has to end with its separator.
            command.Format("\"%sqvpanel.exe\"", install.GetCStr());
            QvSystem::RunCommandAsync(&command);
            break;
        }
    }
    run.console.Out("Done!\n");
}

}  // namespace

std::string QvTransferInfoFailedLine(int32_t result) {
    // Zero and negative numbers are sorted out before the word is looked up. A result of 1 must
    // not be passed, as it would come out as "unknown_fallthrough".
    return result <= 0 ? "FAILED:invalid_reason\n" : "FAILED:" + InfoFailureWord(result) + "\n";
}

std::string QvTransferFailedLine(int32_t result) {
    return result <= 0
               ? std::string("FAILED:invalid_reason\n")
               : "FAILED:" + std::to_string(result) + "_" + TransferFailureWord(result) + "\n";
}

bool myTransferBackupStateProgressCallback(const char* stage, int32_t progOutOfThousand, int64_t,
                                           int64_t numBytesDownloaded, int64_t, bool, int32_t,
                                           int64_t, int64_t downloadKbitsPerSec, const char*,
                                           void* context) {
    QvTransferProgressPrinter* printer = static_cast<QvTransferProgressPrinter*>(context);
    QvConsole& console = *printer->console;
    // Must come first, because the stage is compared, stored in a std::string and given to strcmp
    // further down, none of which can take null.
    if (stage == nullptr) {
        console.Out("ERROR myTransferBackupStateProgressCallback - bad arg NULL stage\n");
        return false;
    }
    // Storing the first report's stage and progress makes both comparisons below find no change,
    // so the first call prints the start line alone, whatever its progress value is.
    if (printer->lastStage.empty()) {
        console.Out("STARTING Transfer Backup State...\n");
        printer->lastStage = stage;
        printer->lastProgress = progOutOfThousand;
    }
    if (printer->lastStage != stage) {
        console.Out(" Stage: %s\n", stage);
        printer->lastStage = stage;
    }
    // This holds for a new stage as well: if it arrives with the progress value already stored,
    // its " Stage: " line is all that appears.
    if (printer->lastProgress == progOutOfThousand)
        return true;
    printer->lastProgress = progOutOfThousand;
    const std::string percent = Percentage(progOutOfThousand);
    if (strcmp(stage, "tbs_downloading") == 0) {
        // Division rounds down, and the minimum of 1 keeps a small start from showing as 0: 500
        // bytes read "1 KBytes". From 1024 KBytes on, whole megabytes are shown, so 3145733 bytes
        // give 3072 and then "3 MBytes".
        const int64_t kilobytes = std::max<int64_t>(1, numBytesDownloaded / 1024);
        const std::string amount = kilobytes < 1024
                                       ? std::to_string(kilobytes) + " KBytes, rate: "
                                       : std::to_string(kilobytes / 1024) + " MBytes, rate: ";
        // The limit differs from the one for the amount: exactly 1024 stays "1024 Kbits/sec", and
        // 4096 becomes "4 Mbits/sec".
        const std::string rate = downloadKbitsPerSec > 1024
                                     ? std::to_string(downloadKbitsPerSec / 1024) + " Mbits/sec"
                                     : std::to_string(downloadKbitsPerSec) + " Kbits/sec";
        console.Out(" - %s %% complete: downloaded %s%s\n", percent.c_str(), amount.c_str(),
                    rate.c_str());
    } else if (strcmp(stage, "tbs_done_success") == 0) {
        console.Out(" - 100.0 percent complete - success!\n");
    } else if (strcmp(stage, "tbs_done_failure") == 0) {
        console.Out(" - progress halted due to a failure\n");
    } else {
        console.Out(" - %s %% complete\n", percent.c_str());
    }
    return true;
}

int QvTransferBackupStateInfoCommand(QvUplinkRun& run) {
    const QvString email = HexArgument(run, 1);
    const QvString password = HexArgument(run, 2);
    const QvString code = HexArgument(run, 3);
    const QvString token(run.ArgumentText(4));
    QvString answer;
    // The token is optional and is passed only when there are exactly four arguments; otherwise
    // the request gets null. Unlike the first three arguments it is not hex-encoded here in either
    // form.
    const int32_t result = InheritBackupStateGetInfoAsXml(
        &email, &password, &code, run.ArgumentCount() == 4 ? &token : nullptr, &answer);
    if (result != 1) {
        run.console.Out("%s", QvTransferInfoFailedLine(result).c_str());
        return 0;
    }
    QvString myHguid;
    QvUiUtil::GetHguidWithFallback(&myHguid);
    run.console.Out("\nMy hguid (host unique id) is currently: %s\n\n", myHguid.GetCStr());
    QvStringVector computers;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&answer, "computer", &computers);
    // Only the count is looked at, so an answer in which the search finds nothing for whatever
    // reason is reported as no hosts offered.
    if (computers.GetCount() == 0) {
        run.console.Out(
            "The Quorvane datacenter offers no hosts you can transfer backup state "
            "from.\n");
        return 0;
    }
    run.console.Out(
        "The Quorvane datacenter offers these choices to transfer backup state from:\n");
    for (int32_t i = 0; i < computers.GetCount(); ++i)
        run.console.Out("%s", ComputerLine(*computers.GetAt(i), myHguid).c_str());
    run.console.Out("\n");
    return 0;
}

int QvTransferBackupStateFromHguidCommand(QvUplinkRun& run) {
    const QvString hguid(run.ArgumentText(4));
    // Checked before any request is made. Only the length is tested here; a GUID of the right
    // length that can't be inherited from comes back as result 8.
    if (hguid.GetLength() != static_cast<int32_t>(kHguidLength)) {
        QvString message;
        message.Format("ERROR: hguid is wrong length (%d instead of 24): %s", hguid.GetLength(),
                       hguid.GetCStr());
        QvLogAndPrintError(run, message);
        QvPrintRowExamples(run);
        return QvCommandLineErrorExit();
    }
    const QvString email = HexArgument(run, 1);
    const QvString password = HexArgument(run, 2);
    // The word "none" must reach the request as it stands. Encoded like a real phrase it would
    // turn into 6e6f6e65 and no longer be that word.
    const QvString phrase =
        strcmp(run.ArgumentText(3), "none") == 0 ? QvString("none") : HexArgument(run, 3);
    // The request gets this local's address as an untyped context, and the callback casts it back
    // to this very type. Both it and the console must outlive the call, and the console pointer
    // has to be set before the first report.
    QvTransferProgressPrinter printer;
    printer.console = &run.console;
    const int32_t result = InheritBackupStateFromHguidWithProgressCallbacks(
        &email, &password, &phrase, nullptr, &hguid, &myTransferBackupStateProgressCallback,
        &printer);
    if (result == 1) {
        run.console.Out("SUCCESS: This computer now is hguid: %s\n", hguid.GetCStr());
        RestartControlPanel(run);
    } else {
        run.console.Out("%s", QvTransferFailedLine(result).c_str());
    }
    return 0;
}
