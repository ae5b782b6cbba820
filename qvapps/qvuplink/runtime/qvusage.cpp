/*
 * Holds the help text of the program as arrays of ready-made lines and writes it to a console. The
 * usage text goes to standard error and belongs to a failed command line; the -r7_sync tutorial
 * goes to standard output, as an answer somebody asked for. Both draw on the same -r7_sync syntax
 * line and flag block, so an edit there changes both. QvUsageExit adds the log line and the exit
 * code to the usage text, and commandLineErr builds on it to end the process.
 */
#include "runtime/qvusage.h"

#include <cstdlib>

#include "log/qvlog.h"
#include "runtime/qvconsole.h"

namespace {

// The flag lines of "-r7_sync", shared by the usage text and the tutorial.
const char* const kR7SyncFlagLines[] = {
    "    where <-FLAGS> are listed below (combine like \"-rvn\"):\n",
    "    -h help related to r7_sync\n",
    "    -z no options (cannot be combined with any other SYNCOPTION)\n",
    "    -r recursive\n",
    "    -v verbose (produce a lot of output telling you what is going on)\n",
    "    -n dry run (will not do anything, just tell you what will occur)\n",
    "    -tN use \"N\" threads (example: -rvt73x will use 73 threads)\n",
    "    -m make the dstBucket if it does not already exist\n",
    "    -p make the dstBucket allPublic if we make it (always use with -m)\n",
    "    -f forcefully send every file even if lastModified time has not changed\n",
    "    -s suppress putting the lastModified in the filename (this is very slow)\n",
    "    -x eXciting mode - do not keep previous versions, delete missing files\n",
};

// Kept out of the line arrays because its neighbours differ: the usage text prints it between
// kUsageHead and the flag block, the tutorial prints it between blank lines under its title. The
// leading blank lines it up with the other options, and the line feed is part of the text, so
// neither caller adds one. The order of the arguments here is the order Example A of the tutorial
// follows.
const char kR7SyncLine[] =
    " -r7_sync <-FLAGS> <r7_accnt_id> <r7_app_key> <srcFoldr/> <dstBucket:dstFoldr>\n";

// The usage text up to the "-r7_sync" line: the head and groups 1 to 11.
const char* const kUsageHead[] = {
    "Usage: qvuplink [-h] [-<other options described below>]\n",
    "\n",
    // General and test options.
    " -h\n",
    " -version prints out the version of qvuplink\n",
    " -is64bit tells you whether this process is 64 bit or not\n",
    " -forcefullfilescan_backup_wait_for_completion (Schedule: only when click)\n",
    " -batteryinfo outputs to stdout some information about your laptop battery.\n",
    " -beta outputs \"TRUE\" or \"FALSE\" to stdout based on beta or not\n",
    " -bloatqvfileids <numMBytes> a one way trip to the bad places - for testing\n",
    " -repairqvfileids attempts to clean duplicates and report on what happened\n",
    " -readqvfileids\n",
    " -ziplogfile <logfilename>\n",
    " -xmlencode <string>\n",
    " -xmldecode <string>\n",
    " -xmlattr <attr_to_pull_out> <file_containing_xml> - parse XML for attribute\n",
    " -process_rollback_settings\n",
    " -bloatqvdone <qv_done_fileName> <numMBytes>\n",
    " -bighashtabletest <numGBytes> test QvHashTable64 with this size single malloc\n",
    " -pushqvdone <qv_done_fileName>\n",
    " -threadpush <instruction_xml_fileName>\n",
    " -threadpull <instruction_xml_fileName> <instr_str>\n",
    " -comment_out_qv_done <qv_done_file_name> wipe out contents without safe freeze\n",
    " -readfileintoram <filename> <offset_to_print_20_bytes>\n",
    " -fetchclientversionxml\n",
    " -fossil looks around on the current system for another programs fossil\n",
    " -getdatacenterclientversion\n",
    " -downloadautoupdateifappropriate\n",
    " -filecheck\n",
    " -selfheal does -filecheck then continues on to heal any files\n",
    " -threaded_connectivity_test <true|false> - true to only test Quorvane URLs\n",
    " -speedtest\n",
    " -speedtestpod <https://pod07.quorvane.com/> c001_v0000681_t0005\n",
    " -updatebackupstats\n",
    " -completesync\n",
    " -pausebackup if a backup is running, this politely asks it to pause\n",
    " -expire_files_test <numDaysToPreserveRollbackHistory> - eXpires files quick\n",
    " -excludexmltest <flatlistoffiles>\n",
    " -verifysignature <filename> - verifies the signature on the file\n",
    " -webserver <portnumber>\n",
    " -ssowebserver <fileNameListingPortNum> <sso_results_filename> answers SSO\n",
    "\n",
    // Host information.
    " -synchostinfo <true|false>  second arg true if online host name has changed\n",
    " -get_r5_upload_urls <numUrlsToGet> - use api2/get_r5_upload_urls returns json\n",
    " -testify sends info about host and backup state to datacntr\n",
    " -setprivkey <hexEncodedOldKey> <hexEncodedNewKey>\n",
    " -setprivkeyfromfiles <file_containing_hexEncodedOldKey> <file_w_hexEncNewKey>\n",
    " -push_backup_state_extras bundles up the qvinfo.xml, etc, pushes to server\n",
    "\n",
    // Sign-in at install time.
    " -at_install_time_authquery <https://api000.quorvanecloud.com/> <hexEncodedUserId> none\n",
    " -at_install_time_r7_present_sso_credentials <https://api000.quorvanecloud.com/>\n",
    "                     <emailaddr> <codeStrToUse> <v5_auth_token> <portNum>\n",
    "\n",
    // Account and host at install time.
    " -at_install_time_checkuser <url> [none|<hexEncodedUserId>]\n",
    " -at_install_time_checkhguid <url> <hguid> <ibs_code> <fileNameOfUserPub.pem>\n",
    " -at_install_time_checkauth <url> [create_account|sign_in] <hexEmail> <hexPass>\n",
    " -at_install_time_addhost <url> <hguid> <hexEmail> [fileNameOfUserPriv.pem>\n",
    " -at_install_time_addhost_hex <url> <hguid> <hexEmail> [hexEncFnameOfUPriv.pem>\n",
    " -at_install_time_create_account_and_addhost <url> <hguid>\n",
    "                                  <hexEncodedEmail> <hexEncodedPassword>\n",
    "                                  <hexProgramId|none> <fileNameOfUserPriv.pem> \n",
    "                                  <uilang> \n",
    "                                  [optional_hexGroupId] \n",
    "                                  [optional_hexGroupInstallToken] \n",
    " -at_install_time_create_account_and_addhost_hex like above, pem fName hexEnc\n",
    "\n",
    " -disable_search_index_of_quorvane_data turn off search indexing in qvdata dir\n",
    "\n",
    // Keys and encrypted files.
    " -genpubprivkeypair <pubKeyFileName.pem> <privKeyFileName.pem>\n",
    " -genpubprivkeypair_hex <hexEncodedPubKeyFName.pem> <hexEncPrivKeyFName.pem>\n",
    " -encodeqvff <pubKeyFileName.pem> <origFile> <resultFile.qvff>\n",
    "\n",
    // Restore sign-in and download.
    " -restorelist <https://api000.quorvanecloud.com/> <emailaddr> <password>\n",
    " -restorelist_hex  <https://api000.quorvanecloud.com/> <hexEmailAddr> <hxPsswd>\n",
    " -restorelist_2nd_factor <https://api002.quorvanecloud.com/> <emailaddr> <2ndfactor> true "
    "<v5_auth_token>\n",
    " -restorelist_2nd_factor_hex <https://api002.quorvanecloud.com/> <hexEmailAddr> <hx2f> true "
    "<v5_auth_token>\n",
    " -restorelist_sso_verify <https://api002.quorvanecloud.com/> <emailaddr> <ssoUrlToUse> "
    "<v5_auth_token>\n",
    " -restorelist_sso_verify_hex <https://api002.quorvanecloud.com/> <hexEmailAddr> "
    "<hex_ssoUrlToUse> <v5_auth_token>\n",
    " -downloadlastrestore <emailaddr> <password> <dir> <numThreads> get restore\n",
    " -downloadlastrestore_hex <hexEmailAddr> <hexPasswd> <hexDir> <numThreads>\n",
    "\n",
    // Backup-state inheritance.
    " -inherit_cleanup cleans up disk space from old inherit attempts\n",
    " -transfer_backup_state_info <email> <passwrd> <2ndFct> get avail inherits\n",
    " -transfer_backup_state_info_hex <hexEmail> <hexPass> <2ndFct> get avail inherits\n",
    "\n",
    // Transfer from another computer.
    " -transfer_backup_state_from_hguid  (args below but with no hex)\n",
    " -transfer_backup_state_from_hguid_hex  (args below)\n",
    "     <hexEml> <hexPW> [none|<hexPrivEncryptionKey>] <hguid>\n",
    "\n",
    // Network helpers.
    " -listwireless\n",
    " -silentlistwireless\n",
    " -myipaddress prints out my local IP address like 192.168.1.104\n",
    " -fetchurltostdout <url>\n",
    " -fetchurltofile <url> <file>\n",
    " -simple_unzip_to_folder <zipFileName> <foldername>\n",
    "\n",
    // R7 bucket tools.
    " -r7_authorize_account <r7_hex_account_id> <r7_application_key>\n",
    " -r7_create_bucket <r7_hex_account_id> <r7_app_key> <bucketName> <optType>\n",
    " -r7_list_buckets <r7_hex_account_id> <r7_app_key>\n",
    " -r7_get_fastflat_of_all_files <-FLAGS> <r7_acct_id> <app_ky> <bckt:fldr> <outF>\n",
    " -r7_get_verbose_fastflat_of_all_files <-FLAGS> <acct_id> <app_ky> <bckt:f> <oF>\n",
    " -r7_get_fastflat_of_current_files <-FLAGS> <acct_id> <app_ky> <bkt:fldr> <outF>\n",
    " -r7_get_verbose_fastflat_of_current_files <-FLAGS> <acct> <app_ky> <bkt:f> <oF>\n",
    " -r7_sort_fastflat_by_event_time <fastflat_inputfile> <fastflat_ouputfile>\n",
    " -r7_get_file_info <r7_hex_account_id> <r7_app_key> <fileId>\n",
    " -r7_get_upload_url <r7_hex_account_id> <r7_app_key> <bucketName>\n",
    " -r7_split_file <origFileName> [<optDstDir>] - break large file into pieces\n",
    " -r7_unsplit_file <folderContainingSplitFile> [<optDstFname>] - recombine it\n",
    " -r7_copy_folder_and_prep_for_upload <origFolder> <dstFolder> - copy and split\n",
    " -r7_upload_folder <r7_acc_id> <r7_app_key> <localFolder> <bucket:dstFolder>\n",
    " -r7_delete_files_in_fastflat_list <r7_hex_acc_id> <r7_app_key> <fastflatFile>\n",
    " -r7_upload_file <uploadUrl> <r7_upload_auth_token> \n",
    "       <utf8SrcName> <utf8DstName> <optMimeType>\n",
    " -r7_upload_file_hex <uploadUrl> <r7_upload_auth_token> \n",
    "       <hex_encoded_utf8SrcName> <hex_encoded_utf8DstName> <optMimeType>\n",
    " -r7_hide_file <r7_hex_account_id> <r7_app_key> <bucketName> <fileName>\n",
    " -r7_purge_hidden_files <r7_hex_account_id> <r7_app_key> <bucketName:folderName>\n",
    " -r7_purge_all_files <r7_hex_account_id> <r7_app_key> <bucketName:folderName>\n",
    " -r7_delete_file_by_id <r7_hex_account_id> <r7_app_key> <fileId>\n",
    " -r7_preptest <num_of_GBytes> <local_folder_for_prep>\n",
    "\n",
};

// Group 12 after the "-r7_sync" line and its flag block.
const char* const kUsageTail[] = {
    " -makebatch <pubKeyFileName.pem> <origFile List> <HGUID> <CVT 19chars> <resultFile.batch>\n",
    " -uploadbatch <url> <auth token> <batch file>\n",
    " -uploadqvff <url> <auth token> <HGUID 24Hex> <CVT 19chars> <qvff file>\n",
    "\n",
};

const char* const kR7SyncTutorialExplanation[] = {
    "  This makes a copy all of the contents of the folder C:\\dogs\\ found on the\n",
    "  computer running the command.  The copy will appear in R7 in a bucket\n",
    "  named \"animals\" inside the folder pics/doggies.  Because the -r flag was\n",
    "  specified, if the source folder contains subfolders those are recursively\n",
    "  copied also.  Nothing will be deleted from the animals bucket. However, if \n",
    "  animals:pics/doggies contained a file not present in /dogs/ before this\n",
    "  command was run, that file will be hidden in R7 by the time this command\n",
    "  completes.  Finally, notice the trailing \"\\\" on C:\\dogs\\.  That is\n",
    "  very important.  If you leave the trailing slash off, the destination paths\n",
    "  on R7 would look like animals:/pics/doggies/dogs/...  It would put the dogs\n",
    "  folder INSIDE the R7 folder animals:/pics/doggies/ instead of copying the\n",
    "  contents.   Since the flag -p was set, if the animals bucket is created it\n",
    "   will be created allPublic (files served by HTTPS without authorization).\n",
};

}  // namespace

// Writes the text in three stretches around the -r7_sync entry, and their order matters: the flag
// block opens with "where <-FLAGS> are listed below", which makes sense only right after the line
// that has <-FLAGS> in it. A new option belongs in kUsageHead or kUsageTail, depending on which
// side of that entry it should appear. Nothing is logged here and the process goes on; that part
// is left to the callers.
void QvWriteUsageText(QvConsole& console) {
    for (const char* line : kUsageHead) {
        // Each line is passed as data for "%s" and not as the format itself, so a percent sign
        // added to a help line would print as it stands instead of being read as a conversion.
        // Each call formats, writes and flushes one array element, and the elements carry their
        // own line feeds.
        console.Err("%s", line);
    }
    console.Err("%s", kR7SyncLine);
    for (const char* line : kR7SyncFlagLines) {
        console.Err("%s", line);
    }
    // The tail follows the last flag line without a blank line between them, because -makebatch
    // and the upload options belong to the same group as -r7_sync. The blank line that sets this
    // group off from the one before is the last element of kUsageHead.
    for (const char* line : kUsageTail) {
        console.Err("%s", line);
    }
}

// Returns the exit code instead of ending the process, so a handler can pass it on with "return
// QvUsageExit(run.console)" and a test with a captured console can check both the text and the
// code. A caller that drops the result would carry on after a wrong command line as if nothing had
// happened.
int QvUsageExit(QvConsole& console) {
    QvWriteUsageText(console);
    // QvCommandLineErrorExit logs a different sentence, so the log shows whether a wrong command
    // line ended with the usage text or without it. The function name in this text is fixed: it is
    // logged for each caller of QvUsageExit, not just for commandLineErr.
    QvLog("ERROR: qvuplink exiting in commandLineErr()");
    return 1;
}

// For code that has no run and no exit code to hand back. It does not return, and it writes to the
// real streams of the process, so a captured console sees nothing of it and a test that calls it
// in its own process ends there. Code that does have a QvUplinkRun can return
// QvUsageExit(run.console) instead.
void commandLineErr() {
    QvStandardConsole console;
    // std::exit runs the atexit functions and the destructors of static objects, but does not
    // unwind the stack: local objects of the functions that led here are not destroyed, so cleanup
    // that relies on their destructors does not happen. The usage text is already flushed by then.
    std::exit(QvUsageExit(console));
}

// Prints the title, the syntax line, the flag block, Example A and its explanation, in that order,
// so that a reader has met each flag before the example combines them. It returns nothing and logs
// nothing, which leaves the exit code to the caller.
void PrintR7SyncTutorial(QvConsole& console) {
    console.Out("\nTutorial on qvuplink -r7_sync\n");
    console.Out("\n");
    console.Out("%s", kR7SyncLine);
    console.Out("\n");
    for (const char* line : kR7SyncFlagLines) {
        console.Out("%s", line);
    }
    console.Out("\n");
    console.Out(
        "Example A: qvuplink -r7_sync -mrpv 807391 91630 C:\\dogs\\ animals:pics/doggies\n");
    console.Out("\n");
    for (const char* line : kR7SyncTutorialExplanation) {
        console.Out("%s", line);
    }
    console.Out("\n");
}
