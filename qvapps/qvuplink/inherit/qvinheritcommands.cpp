/*
 * Runs the commands by which one computer takes over another's backup state: ask the datacenter
 * for information, fetch and prepare that state, swap it in, and clean up, along with downloading
 * one done file and unfreezing a backup. The handlers take positional arguments from the run
 * object, check them, pass them to functions that do the real work, and report through the console
 * and the log. For the request commands the printed line carries the result, since a refused or
 * failed request still exits with 0. Fetching and swapping are separate commands that share no
 * memory, so whatever passes between them lives outside this code.
 */
#include "inherit/qvinheritcommands.h"

#include <cstring>
#include <string>

#include "donefiles/qvdonerepair.h"
#include "donefiles/qvfileidduplicates.h"
#include "files/qvfile.h"
#include "inherit/qvinherit.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "qvhttp_inherit.h"
#include "qvprocessid.h"
#include "qvversion.h"
#include "runtime/qvuplinkrun.h"
#include "settings/qvinfomanager.h"
#include "state/qvdatacenterurl.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

constexpr char kHguidExample[] = "EXAMPLE: qvuplink -inherit_backup_state_fetch_ibs_and_prep_hex";

// Measures the text with strlen, so encoding ends at the first zero byte. As an example, "ab"
// becomes the four characters 6162.
QvString Hex(const char* text) {
    QvString hex;
    QvUtil::HexEncode(text, static_cast<int>(strlen(text)), &hex);
    return hex;
}

// The info request with the three hex values and the token (null: none).
bool AskInfo(const QvString& hexEmail, const QvString& hexPassword, const QvString& hexCode,
             const QvString* token, QvString* reply) {
    // An empty token is sent as null, so a caller that passes an empty string gets the same
    // request as one that passes no token. The three hex values go out as given; encoding them is
    // the caller's job.
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kQvUrlKindCentralAuthority);
    return DoHttpPostInheritBackupStateInfo(
        &url, &hexEmail, &hexPassword, &hexCode, reply,
        token != nullptr && !token->IsEmpty() ? token : nullptr);
}

// Wipes and deletes a file that held secrets.
void DeleteSecretFile(const QvString& path) {
    // A failed delete is passed to QvBestEffort and not reported back, so ReadStartFile carries on
    // with the text it has already read.
    QvBestEffort(QvFile::ForceDeleteFile(path.GetCStr()), "owner-only; nothing more can be done");
}

// A scrambled attribute of the start file, descrambled.
bool Descrambled(const QvString& text, const char* attribute, QvString* value) {
    // Returns false both when the attribute is missing and when it cannot be decrypted, so callers
    // cannot tell the two apart. On success the decrypted buffer belongs to this function, which
    // has to release it with free.
    QvString scrambled;
    unsigned char* bytes = nullptr;
    int32_t length = 0;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), attribute, &scrambled) ||
        !QvUtil::QvDecryptMethodB(&scrambled, &bytes, &length)) {
        return false;
    }
    // The value has to be taken before the buffer is zeroed and freed below. Passing the length
    // means the bytes need no closing zero.
    value->Set(reinterpret_cast<const char*>(bytes), length);
    memset(bytes, 0, static_cast<size_t>(length));
    free(bytes);
    return true;
}

// Holds the input of the fetch command in one form, whether it came from the command line or the
// start file. The email, password, phrase and token stay hex encoded, while hguid and ibsCode are
// plain text. A token that is empty or "none" means there is no token.
struct FetchArguments {
    QvString hexEmail, hexPassword, hexPhrase, hguid, ibsCode, token;
};

// Reads and deletes the start file; false (logged) when it is missing,
// unreadable or lacks a value.
int ReadStartFile(QvUplinkRun& run, FetchArguments* out) {
    // The result is an exit status: 0 means the arguments are filled in, and
    // QvInheritFetchAndPrepCommand returns any other value directly as its own. On failure some
    // fields may already be set, so they must not be used.
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append("qvreports\\fresh_extra_init.xml");
    if (!QvFile::FileExists(&path)) {
        QvString message("ERROR: no fresh_extra_init file: ");
        message.Append(&path);
        message.Append(", **OR** not enough command line args for: ");
        message.Append(&run.option);
        QvLogAndPrintError(run, message);
        run.console.Err("\n%s\n\n", kHguidExample);
        return QvCommandLineErrorExit();
    }
    QvString text;
    const bool read = QvFile::ReadFileIntoQvString(path.GetCStr(), &text);
    // The delete comes before the check of the read result, so the secrets do not stay behind when
    // reading or parsing fails. As a consequence the file serves for one attempt, and a retry
    // needs a newly written one.
    DeleteSecretFile(path);
    if (!read) {
        QvString message("ERROR: could not read fresh_extra_init file: ");
        message.Append(&path);
        QvLogAndPrintError(run, message);
        return QvCommandLineErrorExit();
    }
    // Failures in the file's content go to QvLogPrintf and yield status 1, unlike the missing or
    // unreadable file above, which uses QvLogAndPrintError and the command line error exit.
    auto fail = [](const char* why) {
        QvLogPrintf("ERROR -inherit_backup_state_fetch_ibs_and_prep_hex - %s", why);
        return 1;
    };
    // The hguid is stored unscrambled, so it is read directly and without Descrambled.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "hguid_to_inherit_from",
                                                &out->hguid)) {
        return fail("FAIL_YG read fresh_extra but had no hguid_to_inherit_from");
    }
    if (!Descrambled(text, "first", &out->hexEmail))
        return fail("FAIL_YG read fresh_extra, got hguid, no emailAddr");
    if (!Descrambled(text, "second", &out->hexPassword))
        return fail("FAIL_YG read fresh_extra, got hguid, no otherG");
    if (!Descrambled(text, "third", &out->hexPhrase))
        return fail("FAIL_YG read fresh_extra, got hguid, no otherZ");
    // This value needs two steps: descrambling gives hex, and decoding that gives the plain code,
    // which the caller checks by prefix and length. The three values before it stay in hex because
    // the request takes them that way.
    QvString hexCode;
    if (!Descrambled(text, "fourth", &hexCode))
        return fail("FAIL_YG read fresh_extra, got hguid, no other5");
    if (!QvUtil::HexDecodeToQvString(hexCode.GetCStr(), &out->ibsCode))
        return fail("FAIL_YG read fresh_extra, got hguid, no other8");
    // The token is the one optional attribute. A missing one becomes "none", the same marker the
    // command line path sets, so the caller handles both sources alike.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "fifth", &out->token))
        out->token.Set("none");
    QvLogPrintf("Successful parse of fresh_extra_init ibs_code: %s",
                MaskedSecretForLog(out->ibsCode.GetCStr()).c_str());
    return 0;
}

unsigned Pid() {
    return QvGetCurrentProcessId();
}

}  // namespace

// Prints the datacenter's reply after TRUE:, or a FALSE: line when the request fails. The exit
// status is 0 either way, so a calling program must read the output.
int QvInheritInfoInXmlCommand(QvUplinkRun& run) {
    const bool hex = run.option.EndsWith("_hex");
    // The option's own name selects the input form: with the _hex ending the arguments are already
    // encoded and pass through, otherwise they are encoded here. The token in argument 4 is passed
    // unchanged in both forms.
    auto value = [&](int position) {
        return hex ? QvString(run.ArgumentText(position)) : Hex(run.ArgumentText(position));
    };
    const QvString token(run.ArgumentText(4));
    QvString reply;
    if (AskInfo(value(1), value(2), value(3), run.ArgumentCount() == 4 ? &token : nullptr,
                &reply)) {
        run.console.Out("TRUE:%s\n", reply.GetCStr());
    } else {
        run.console.Out("FALSE:http_post_err\n");
    }
    return 0;
}

// Writes the reply to a file instead of the console. Arguments that cannot be decoded end with
// status 1 before any request is sent; after that the status is 0 and the printed line tells the
// outcome. Here the token arrives in hex and is decoded, unlike in QvInheritInfoInXmlCommand.
int QvInheritInfoInXmlToFileCommand(QvUplinkRun& run) {
    QvString token;
    if (run.ArgumentCount() == 5 && !QvUtil::HexDecodeToQvString(run.ArgumentText(5), &token)) {
        QvLogPrintf(
            "ERROR -inherit_backup_state_info_in_xml_hex_to_file - hexAuthToken was "
            "provided but could not be decoded: %s",
            MaskedSecretForLog(run.ArgumentText(5)).c_str());
        return 1;
    }
    QvString file;
    if (!QvUtil::HexDecodeToQvString(run.ArgumentText(4), &file)) {
        QvLogPrintf(
            "ERROR -inherit_backup_state_info_in_xml_hex_to_file - FAIL_YYY_XH could not "
            "decode hex output filename: %s",
            run.ArgumentText(4));
        return 1;
    }
    // Three outcomes are kept apart: the request failed, the reply was written, or the datacenter
    // answered but the file could not be written. In the last case the reply is lost and the
    // request has to be repeated.
    QvString reply;
    if (!AskInfo(QvString(run.ArgumentText(1)), QvString(run.ArgumentText(2)),
                 QvString(run.ArgumentText(3)), run.ArgumentCount() == 5 ? &token : nullptr,
                 &reply)) {
        run.console.Out("FALSE:http_post_err\n");
    } else if (QvFile::WriteQvStringToFile(file.GetCStr(), &reply)) {
        run.console.Out("TRUE:go_check_out_file\n");
    } else {
        run.console.Out("FALSE:datacenter_good_write_file_to_disk_failed\n");
    }
    return 0;
}

int QvInheritFetchAndPrepCommand(QvUplinkRun& run) {
    FetchArguments args;
    // With fewer than five arguments the start file supplies everything. Even four given arguments
    // are ignored and not merged with it.
    if (run.ArgumentCount() < 5) {
        const int code = ReadStartFile(run, &args);
        if (code != 0)
            return code;
    } else {
        args.hexEmail.Set(run.ArgumentText(1));
        args.hexPassword.Set(run.ArgumentText(2));
        args.hexPhrase.Set(run.ArgumentText(3));
        args.hguid.Set(run.ArgumentText(4));
        args.ibsCode.Set(run.ArgumentText(5));
        // The command line form takes no token, so it is marked as absent.
        args.token.Set("none");
    }
    // The first failed check sets the message, and an empty message afterwards means all passed.
    // The prefix counts towards the code's length: 4 characters of "ibs_" plus 24 more make 28.
    // The code is masked in these messages, while the hguid is shown in full.
    QvString message;
    if (args.hguid.GetLength() != 24) {
        message.Format("ERROR: <hguid_to_inherit> is not 24 chars: %s", args.hguid.GetCStr());
    } else if (!args.ibsCode.StartsWith("ibs_")) {
        message.Format("ERROR: <ibs_code> does not start with ibs_: %s",
                       MaskedSecretForLog(args.ibsCode.GetCStr()).c_str());
    } else if (args.ibsCode.GetLength() != 28) {
        message.Format("ERROR: <ibs_code> is not exactly 28 chars: %s",
                       MaskedSecretForLog(args.ibsCode.GetCStr()).c_str());
    }
    if (!message.IsEmpty()) {
        QvLogAndPrintError(run, message);
        run.console.Err("\n%s\n\n", kHguidExample);
        return QvCommandLineErrorExit();
    }
    QvLogPrintf(
        "About_to_call QvHttp::InheritBackupStateFromHguid_FetchIbsAndPrepIt "
        "(processId=%u) - inheritingFromHguid=%s, version: %s",
        Pid(), args.hguid.GetCStr(), kQvClientVersion);
    QvString token;
    // An empty token, "none" and one that does not decode all lead to a null token, and the fetch
    // goes ahead without it.
    const bool haveToken = !args.token.IsEmpty() && !args.token.Equals("none") &&
                           QvUtil::HexDecodeToQvString(args.token.GetCStr(), &token);
    // The result is held back until the end: the marker files are removed and the closing log line
    // is written whatever it says, and only then does it decide the exit status.
    const bool outcomeWritten = InheritBackupStateFromHguid_FetchIbsAndPrepIt(
        &args.hexEmail, &args.hexPassword, &args.hexPhrase, haveToken ? &token : nullptr,
        &args.hguid, &args.ibsCode);
    QvUiUtil::FreeCachedInstallInfo();
    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    // Stamps of earlier checks on the done files. Removing them lets the next completesync run
    // those checks again, as the log text says, instead of relying on results from before the
    // fetch.
    const struct {
        const char* relative;
        const char* next;
    } checks[] = {
        {"qvbackup\\qvlastcheckforinvalidhguid.dat",
         " to call CheckAndRemove_Invalid_HGUIDonFGUIDofQvDone() for next - completesync."},
        {"qvreports\\qvstat_lastcheck_qvdone_fileid_dups.dat",
         " to call CheckAndRepair_qvdone_For_DuplicateFileIds_and_DuplicateFileNames() for next "
         "- completesync."},
    };
    for (const auto& check : checks) {
        QvString path(&dataDir);
        path.Append(check.relative);
        // The log line appears only when a stamp existed and was really deleted. A missing stamp
        // needs no action, and a failed delete does not stop the command.
        if (QvFile::FileExists(&path) && QvFile::DeleteFile(&path)) {
            QvLogPrintf(
                "Returned_back_from QvHttp::InheritBackupStateFromHguid_FetchIbsAndPrepIt "
                "(processId=%u) - inheritingFromHguid=%s, Remove %s%s",
                Pid(), args.hguid.GetCStr(), path.GetCStr(), check.next);
        }
    }
    QvString identityPath(&dataDir);
    identityPath.Append("qvvol_system_volume\\qvvol_id.xml");
    // The identity is read only for the log line below. The two fixed texts show there whether the
    // file was absent or unreadable, and neither changes the exit status.
    QvString identity;
    if (!QvFile::FileExists(&identityPath))
        identity.Set("NO_QVVOL_ID_FILE_EXISTS");
    else if (!QvFile::ReadFileIntoQvString(identityPath.GetCStr(), &identity))
        identity.Set("ERROR_READING_QVVOL_ID_CONTENTS");
    QvLogPrintf(
        "Returned_back_from QvHttp::InheritBackupStateFromHguid_FetchIbsAndPrepIt "
        "(processId=%u) - inheritingFromHguid=%s, now exiting normally.  Contents of "
        "qvvol_system_volume_id_fileName=%s, contents_EE_of_qvvol_id_xml=%s",
        Pid(), args.hguid.GetCStr(), identityPath.GetCStr(), identity.GetCStr());
    // The progress file could not say how the job ended: the exit status is
    // then the one word the service, and a person running the command, get.
    if (!outcomeWritten) {
        QvLogPrintf(
            "ERROR: QvHttp::InheritBackupStateFromHguid_FetchIbsAndPrepIt (processId=%u) - "
            "inheritingFromHguid=%s, the progress file could not say how the job ended, "
            "exiting with status 1",
            Pid(), args.hguid.GetCStr());
        return 1;
    }
    return 0;
}

// Takes no arguments and returns 0 once the swap and the check have been called, so the status
// says only that the command reached its end. The swap must come first, because the check is meant
// for the file ids it brings in.
int QvInheritSwapAndCommitCommand(QvUplinkRun&) {
    QvLogPrintf(
        "About_B_to_call QvHttp::InheritBackupStateFromHguid_SwapInCurrentIbsAndCommit "
        "(processId=%u) - version: %s",
        Pid(), kQvClientVersion);
    InheritBackupStateFromHguid_SwapInCurrentIbsAndCommit();
    // The swap brought another computer's file ids: check them now, whatever
    // an earlier check of this computer's own file ids left in the 3-day
    // marker.
    QvString marker;
    QvFile::GetQvDataDir(&marker);
    marker.Append("qvreports\\qvstat_lastcheck_qvfileid_dups.dat");
    QvBestEffort(QvFile::DeleteFile(&marker), "a stamp left only skips one check");
    CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(nullptr);
    QvLogPrintf(
        "Totally_done_B_with QvHttp::InheritBackupStateFromHguid_SwapInCurrentIbsAndCommit "
        "(processId=%u) - exiting now_B.",
        Pid());
    return 0;
}

int QvInheritCleanupCommand(QvUplinkRun&) {
    QvHttp::InheritBackup_CleanupOldInheritFolders();
    QvLog("After qvuplink -inherit_cleanup finished");
    return 0;
}

// Once the arguments pass, the exit status is 0 for success and failure alike; the first word of
// the printed line tells them apart.
int QvDownloadOneDoneFileCommand(QvUplinkRun& run) {
    // The download uses nothing of the record.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    const QvString code(run.ArgumentText(1));
    const QvString name(run.ArgumentText(2));
    QvString message;
    if (code.GetLength() != 28) {
        message.Format(
            "ERROR: -download_one_qvdone_file had bad ibs argument that was not 28 "
            "characters long, ibsArg=%s",
            MaskedSecretForLog(code.GetCStr()).c_str());
    } else if (name.GetLength() != 22) {
        message.Format(
            "ERROR: -download_one_qvdone_file had bad simple qv_done filename argument "
            "that was not 22 characters long like \"qv_done_20220217_0.dat\", "
            "ibsArg=%s, bad_simple_qvdone_filename=%s",
            MaskedSecretForLog(code.GetCStr()).c_str(), name.GetCStr());
    }
    if (!message.IsEmpty()) {
        QvLogAndPrintError(run, message);
        return QvCommandLineErrorExit();
    }
    // The third argument is optional. Without it the file goes to the qvbackup\qvdatacenter folder
    // of the data directory under its own name.
    QvString destination(run.ArgumentText(3));
    if (destination.IsEmpty()) {
        QvFile::GetQvDataDir(&destination);
        destination.Append("qvbackup\\qvdatacenter\\");
        destination.Append(&name);
    }
    QvString hint;
    QvString line;
    if (DownloadOne_qvdone_WithIbsCode(&code, &name, &destination, &hint)) {
        line.Format(
            "SUCCESS: -download_one_qvdone_file (processId=%u) - this qv_done file now "
            "found at fileName=%s",
            Pid(), destination.GetCStr());
    } else {
        line.Format(
            "FAILURE: -download_one_qvdone_file (processId=%u) - this qv_done file filed "
            "to download or be put in place, downloadOne_qvdone_ErrStrHint=%s",
            Pid(), hint.GetCStr());
    }
    QvLog(&line);
    run.console.Out("%s\n", line.GetCStr());
    QvLogPrintf("Totally_done_D_with -download_one_qvdone_file (processId=%u) - exiting now_D.",
                Pid());
    return 0;
}

// Checks only the length of the code, without the prefix test that the fetch command makes. As
// with the download, a request that fails still exits with 0, and the printed line gives the
// result.
int QvUnfreezeCommand(QvUplinkRun& run) {
    // The request uses nothing of the record.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    const QvString code(run.ArgumentText(1));
    if (code.GetLength() != 28) {
        QvString message;
        message.Format(
            "ERROR: -unfreeze had bad ibs argument that was not 28 characters long, "
            "ibsArg=%s",
            MaskedSecretForLog(code.GetCStr()).c_str());
        QvLogAndPrintError(run, message);
        return QvCommandLineErrorExit();
    }
    // Both outcomes print the reply, so the datacenter's own answer is at hand on failure too; the
    // hint is used only then.
    QvString reply;
    QvString hint;
    QvString line;
    if (UnfreezeThisBackupWithIbsCode(&code, &reply, &hint)) {
        line.Format("SUCCESS: this hguid is now unfrozen!  Datacenter returned XML=%s",
                    reply.GetCStr());
    } else {
        line.Format(
            "FAILURE: this hguid is not unfrozen, unfreezeHintStr=%s  Datacenter returned "
            "XML=%s",
            hint.GetCStr(), reply.GetCStr());
    }
    QvLog(&line);
    run.console.Out("%s\n", line.GetCStr());
    QvLogPrintf("Totally_done_C_with -unfreeze (processId=%u) - exiting now_C.", Pid());
    return 0;
}
