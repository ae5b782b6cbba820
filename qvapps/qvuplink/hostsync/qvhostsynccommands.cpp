/*
 * Turns command-line requests into single exchanges with the data centre: a handler takes its
 * arguments from the run, calls the function that does the exchange and translates the outcome
 * into a console line starting with TRUE: or FALSE:, or into log lines alone. Failures do not show
 * in the exit code, so a calling program has to read the text. Replies and keys can hold secrets,
 * so what goes to the console and what goes to the log are chosen separately.
 */
#include "hostsync/qvhostsynccommands.h"

#include "files/qvfile.h"
#include "hostsync/qvautoupdate.h"
#include "hostsync/qvbackupstateextras.h"
#include "hostsync/qvclientversion.h"
#include "hostsync/qvfossil.h"
#include "hostsync/qvhostsyncfiles.h"
#include "hostsync/qvhosttestimony.h"
#include "hostsync/qvprivatekey.h"
#include "hostsync/qvsynchostinfo.h"
#include "log/qvlog.h"
#include "net/qvclientversionmanager.h"
#include "qvplatformprocess.h"
#include "qvversion.h"
#include "runtime/qvuplinkrun.h"
#include "settings/qvinfomanager.h"
#include "state/qvinstallerdirs.h"
#include "state/qvuiutil.h"
#include "text/qvutil.h"

namespace {

unsigned Pid() {
    return QvPlatformCurrentProcessId();
}

// A key file's text, trimmed; false when it cannot be read.
bool ReadKeyFile(const QvString& name, QvString* key) {
    if (!QvFile::ReadFileIntoQvString(name.GetCStr(), key)) {
        return false;
    }
    // Drops the line break that a text file usually ends with, so "6b6579\n" gives the key
    // "6b6579". A file of blanks gives an empty key and still counts as read.
    key->Trim();
    return true;
}

// Reads the code that the settings read left behind, so the caller reads the settings first. Codes
// other than 0, 2 and 3 give the unknown text.
const char* ScheduleName() {
    switch (QvInfoManager::GetBackupScheduleCode()) {
        case 0:
            return "Continuously";
        case 2:
            return "OncePerDayAtTime";
        case 3:
            return "OnlyWhenIClickBackupNow";
        default:
            return "UnknownBackupSched";
    }
}

}  // namespace

int QvSyncHostInfoCommand(QvUplinkRun& run) {
    QvString reply;
    bool stored = false;
    // `stored` is separate from the return value: the post can succeed with a good answer while
    // writing the files from it fails, and the first branch below has to catch that before the
    // TRUE case.
    const bool posted =
        DoHttpPostSyncHostInfo(QvString(run.ArgumentText(1)), &reply, false, &stored);
    if (posted && QvReplyResultIsTrue(&reply) && !stored) {
        // The answer came, but the files the other programs read from it
        // were not all written (logged): not a success.
        run.console.Out("FALSE:http_succeeded_but_could_not_store_reply\n");
        QvLogPrintf("in main -synchostinfo processId=%u - FALSE: "
                    "http_succeeded_but_could_not_store_reply",
                    Pid());
    } else if (posted && QvReplyResultIsTrue(&reply)) {
        run.console.Out("TRUE:%s\n", reply.GetCStr());
        // The console gets the whole reply for the calling program, while the log gets the masked
        // form because the reply can carry the account's token.
        QvLogPrintf("in main -synchostinfo processId=%u - TRUE:%s", Pid(),
                    MaskedSyncHostInfoReply(reply).GetCStr());
    } else if (posted) {
        run.console.Out("FALSE:http_succeeded_but_unexpected_contents=%s\n", reply.GetCStr());
        QvLogPrintf(
            "in main -synchostinfo processId=%u - FALSE: http_succeeded_but_unexpected_contents=%s",
            Pid(), MaskedSyncHostInfoReply(reply).GetCStr());
    } else {
        run.console.Out("FALSE:http_post_err\n");
        QvLogPrintf("in main -synchostinfo processId=%u - FALSE: http_post_err", Pid());
    }
    return 0;
}

int QvTestifyCommand(QvUplinkRun& run) {
    QvString summary;
    // The return value is not needed: the summary already carries TRUE: or FALSE: with the reason.
    DoFullHostTestimonyCommunicationToServer(&summary);
    QvString line;
    line.Format("In main1 after DoFullHostTestimonyCommunicationToServer processId=%u, continuing1 on%s",
                Pid(), summary.GetCStr());
    QvLog(&line);
    run.console.Out("%s\n", line.GetCStr());
    return 0;
}

int QvPushBackupStateExtrasCommand(QvUplinkRun& run) {
    QvString reply;
    if (DoHttpPostBackupStateExtrasToDatacenter(&reply)) {
        run.console.Out("TRUE:%s\n", reply.GetCStr());
    } else {
        // The push leaves the answer only when the data centre accepted it.
        run.console.Out("FALSE:http_post_err\n");
    }
    return 0;
}

// Brings three forms of the command to one pair of keys and then posts them. With -setprivkey the
// arguments are the keys themselves; otherwise they name files, in plain text or hexadecimal,
// whose contents replace the values first put into oldKey and newKey.
int QvSetPrivateKeyCommand(QvUplinkRun& run) {
    const QvString option(run.args.GetAt(0));
    QvString oldKey(run.ArgumentText(1));
    QvString newKey(run.ArgumentText(2));
    if (option.Equals("-setprivkey")) {
        QvLog("NOTE: -setprivkey_nofile path");
    } else {
        QvString first(run.ArgumentText(1));
        QvString second(run.ArgumentText(2));
        if (option.Equals("-setprivkeyfromfiles_hex")) {
            QvUtil::HexDecodeToQvString(run.ArgumentText(1), &first);
            QvUtil::HexDecodeToQvString(run.ArgumentText(2), &second);
            QvLogPrintf(
                "NOTE: -setprivkeyfromfiles_hex path file1_hex: %s, file1_plain: %s, file2_hex: "
                "%s, file2_plain: %s",
                run.ArgumentText(1), first.GetCStr(), run.ArgumentText(2), second.GetCStr());
        } else {
            QvLogPrintf("NOTE: -setprivkeyfromfiles_plain path file1_plain: %s, file2_plain: %s",
                        first.GetCStr(), second.GetCStr());
        }
        // Both files must be read before anything is posted, so a missing file leaves the key at
        // the data centre as it was.
        if (!ReadKeyFile(first, &oldKey)) {
            QvLogPrintf("ERROR: -setprivkeyfromfiles could not read file1: %s", first.GetCStr());
            run.console.Out("FALSE:could_not_read_file1\n");
            return 0;
        }
        if (!ReadKeyFile(second, &newKey)) {
            QvLogPrintf("ERROR: -setprivkeyfromfiles could not read file2: %s", second.GetCStr());
            run.console.Out("FALSE:could_not_read_file1\n");
            return 0;
        }
        // Only the lengths are logged; the keys themselves must stay out of the log.
        QvLogPrintf(
            "NOTE: -setprivkeyfromfiles read the old key (hex length %d): xxxxxyxxx and the new "
            "key (hex length %d): xxyxxxxxx",
            oldKey.GetLength(), newKey.GetLength());
    }
    QvString reply;
    if (!DoHttpPostSetPrivateEncryptionKey(oldKey.GetCStr(), newKey.GetCStr(), &reply)) {
        run.console.Out("FALSE:http_post_err\n");
        return 0;
    }
    run.console.Out("TRUE:%s\n", reply.GetCStr());
    // The copy is written after the answer was printed, so a failed write cannot change what the
    // caller sees.
    const QvString keyReply = ReportsDirFilePath("qvdc_setprivkey.xml");
    QvBestEffort(QvFile::ReplaceFileThroughTemporary(&keyReply, &reply, 1, 10, 200),
                 "a report nobody reads back");
    return 0;
}

int QvFetchClientVersionXmlCommand(QvUplinkRun&) {
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    // Log line only: the schedule.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    QvLogPrintf(
        "qvuplink -fetchclientversionxml - version=%s, myhguid=%s, myBackupSched=%s, "
        "processid=%u now performing fetch",
        kQvClientVersion, hguid.GetCStr(), ScheduleName(), Pid());
    QvString reply;
    // The outcome is dropped here; -getdatacenterclientversion runs the same fetch and reports it.
    DoFetchClientVersionXml(&reply);
    return 0;
}

int QvGetDataCenterClientVersionCommand(QvUplinkRun& run) {
    QvString reply;
    const int result = DoFetchClientVersionXml(&reply);
    QvLogPrintf(
        "-getdatacenterclientversion called DoFetchClientVersionXml, returned %d, (1 - perfect, 2 "
        "- failed network, 3 - other err)",
        result);
    // The codes are told apart before the reply is parsed, since only a fetched result promises a
    // version document.
    if (result == 0) {
        run.console.Out("FALSE:err_unknown_0\n");
    } else if (result == kQvClientVersionNoNetwork) {
        run.console.Out("FALSE:err_no_network_to_datacenter\n");
    } else if (result != kQvClientVersionFetched) {
        run.console.Out("FALSE:err_other1\n");
    } else {
        QvClientVersionManager manager;
        manager.load_xml(reply.GetCStr());
        QvString version;
        try {
            manager.get_release_version(&version);
            version.Trim();
            run.console.Out("TRUE:%s\n", version.GetCStr());
        } catch (const QvEx& e) {
            QvLog(e.what());
            run.console.Out("FALSE:could_not_find_attr\n");
        }
    }
    return 0;
}

int QvFossilCommand(QvUplinkRun& run) {
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    // The hunt uses nothing of the record.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    QvLogPrintf("qvuplink -fossil - version=%s, myhguid=%s, now performing fossil hunt",
                kQvClientVersion, hguid.GetCStr());
    QvString found;
    const bool result = My_Qvuplink_HuntForFossil(&found);
    found.Trim();
    QvString line;
    // Result and text are judged separately: an identity file without a "guid=" line gives true
    // with an empty text, which prints as "TRUE:none".
    line.Format("%s%s", result ? "TRUE:" : "FALSE:", found.IsEmpty() ? "none" : found.GetCStr());
    run.console.Out("%s\n", line.GetCStr());
    QvLogPrintf("Results of fossil_hunt: %s", line.GetCStr());
    return 0;
}

int QvDownloadAutoUpdateCommand(QvUplinkRun&) {
    DownloadAndRunAutoUpdateIfAppropriate();
    return 0;
}
