/*
 * Maps each command-line option to its handler and describes its arguments in a small language of
 * words, where square brackets mark an optional argument. QvFindOptionRow turns the typed option
 * into a row and the spelling that matched; QvArgumentDescription then gives the words for that
 * spelling, from which the least and most argument counts follow. The same words decide which
 * arguments are hidden when the call line is shown, together with a fixed list of positions that
 * is consulted first. All tables are constant, so the pointers handed out stay valid and nobody
 * frees them.
 */
#include "entry/qvoptiontable.h"

#include <cstring>

#include "bucket/qvr7commands.h"
#include "diagnostics/qvdiagnosticcommands.h"
#include "entry/qvengineoptions.h"
#include "hostsync/qvhostsynccommands.h"
#include "inherit/qvinheritcommands.h"
#include "inherit/qvtransfercommands.h"
#include "installtime/qvinstalltimecommands.h"
#include "localservers/qvlocalservercommands.h"
#include "passcommand/qvbackuppass.h"
#include "passcommand/qvmaintenancecommands.h"
#include "restore/qvrestorecommands.h"
#include "sendlogs/qvsendlogscommand.h"
#include "text/qvstring.h"
#include "tools/qvdonetoolcommands.h"
#include "tools/qvencodeqvff.h"
#include "tools/qvkeypaircommand.h"
#include "tools/qvutilitycommands.h"
#include "workers/qvuploadworker.h"

namespace {

// The words of argument descriptions. A word whose argument is a secret
// masks its position in the call line.
// clang-format off
const QvArgumentKind kArgumentKinds[] = {
    // Addresses and identities.
    {"url", false},           // an address of the data centre, a vault or a web page
    {"apiUrl", false},        // an address of the cloud-storage API
    {"ssoUrl", false},        // the single-sign-on address a sign-in step printed
    {"port", false},          // a port number
    {"address", false},       // an IPv4 address to listen on
    {"email", false},         // an e-mail address
    {"hexEmail", false},      // the same as hexadecimal text of its UTF-8 bytes
    {"hexUserId", false},     // a hexadecimal user id, or "none"
    {"hguid", false},         // a 24-character host GUID
    {"cvt", false},           // a 19-character vault target id
    {"accountId", false},     // a cloud-storage account id
    {"hexProgramId", false},  // a hexadecimal program id, or "none"
    {"hexGroupId", false},    // a hexadecimal group id, or "none"
    {"region", false},        // a data-centre region
    {"language", false},      // an interface language
    {"restoreId", false},     // the id of a prepared restore
    // Files, folders and plain values.
    {"file", false},
    {"hexFile", false},  // a file name as hexadecimal text
    {"folder", false},
    {"hexFolder", false},
    {"name", false},     // a simple name of a file or folder
    {"hexName", false},  // the same as hexadecimal text
    {"bucket", false},
    {"bucketFolder", false},  // bucketName:folder
    {"fileId", false},
    {"mimeType", false},
    {"attribute", false},  // an XML attribute name
    {"number", false},
    {"flag", false},   // true or false
    {"flags", false},  // letters after a dash
    {"word", false},   // one of a few fixed words
    {"text", false},
    // Secrets.
    {"hexLogin", true},  // the account's login (its e-mail address) as hexadecimal text: the
                         // inheritance jobs hide it like the password that goes with it
    {"password", true},
    {"hexPassword", true},
    {"code", true},  // a second-factor or single-sign-on code
    {"hexCode", true},
    {"token", true},  // an authorization or upload token
    {"hexToken", true},
    {"appKey", true},     // a cloud-storage application key
    {"hexKey", true},     // a private encryption key as hexadecimal text
    {"phrase", true},     // the private encryption phrase
    {"hexPhrase", true},  // the same as hexadecimal text, or "none"
    {"ibsCode", true},    // a transfer code ("ibs_" and 24 characters)
    {"scrambled", true},  // a secret in the suite's scrambled form
    {"state", true},      // the single-sign-on state that binds an answer to its request
};

// NameMatches ignores case for anything but Exact. The last two rows, -threadinfo and -sendlogs,
// are the ones that use I; every other option must be typed exactly as the table spells it.
constexpr auto E = QvNameMatch::Exact;
constexpr auto I = QvNameMatch::IgnoreCase;
// The four styles are only carried in the rows for the code that dispatches an option: lookup,
// argument counting and masking in this file do not look at them.
constexpr auto kUsage = QvTooFewStyle::Usage;
constexpr auto kUsageOnStdout = QvTooFewStyle::UsageOnStdout;
constexpr auto kNoUsage = QvTooFewStyle::NoUsage;
constexpr auto kHandler = QvTooFewStyle::Handler;

// Macros and not constants, because the examples are built by joining adjacent string literals at
// compile time. Keep a space between a closing quote and the macro name, or the name is read as a
// literal suffix and the line does not compile. They are undefined again after the table.
#define QV_CA "https://ca000.quorvane.com/"
#define QV_API "https://api000.quorvanecloud.com/"
#define QV_HEX_EMAIL "616e6e406578616d706c652e636f6d"
// 24 characters, the length the word hguid stands for; with ibs_ in front the same text also
// serves as the example of a transfer code.
#define QV_HGUID "0187a1b20c3d4e5f60718293"

// A row holds its number, the spellings that share one handler with their argument words, the case
// rule, the style for too few arguments, the example text or null, and the handler. The words do
// double duty: they give the argument counts and, through FindKind, the masking. A new secret
// argument therefore needs a word marked true in kArgumentKinds; described as plain text, it would
// appear in the call line.
const QvOptionRow kRows[] = {
    {4, {{"-version", ""}}, E, kUsage, nullptr, QvVersionCommand},
    {5, {{"-is64bit", ""}}, E, kUsage, nullptr, QvIs64BitCommand},
    {6, {{"-forcefullfilescan_backup_wait_for_completion", ""}}, E, kUsage, nullptr,
     QvForceFullScanWaitCommand},
    {7, {{"-beta", ""}}, E, kUsage, nullptr, QvBetaCommand},
    {8, {{"-batteryinfo", ""}}, E, kUsage, nullptr, QvBatteryInfoCommand},
    {9, {{"-readqvfileids", ""}}, E, kUsage, nullptr, QvReadQvFileIdsCommand},
    {10, {{"-ziplogfile", "file"}}, E, kUsage,
     "EXAMPLE: -ziplogfile <qvdata>\\qvlogs\\qvuplink\\qvuplink07.log", QvZipLogFileCommand},
    {11, {{"-xmlencode", "text"}}, E, kUsage, "EXAMPLE: -xmlencode foo&bar", QvXmlEncodeCommand},
    {12, {{"-xmldecode", "text"}}, E, kUsage, "EXAMPLE: -xmldecode foo&#39;bar",
     QvXmlDecodeCommand},
    {13, {{"-xmlattr", "attribute file"}}, E, kUsage,
     "EXAMPLE: -xmlattr friendlyname C:\\tmp\\foo.xml", QvXmlAttrCommand},
    {14, {{"-process_rollback_settings", ""}}, E, kUsage, nullptr,
     QvProcessRollbackSettingsCommand},
    {15, {{"-fixqvuplinkversions", ""}}, E, kUsage, nullptr, QvFixQvuplinkVersionsCommand},
    {16, {{"-repairqvfileids", ""}}, E, kUsage, nullptr, QvRepairQvFileIdsCommand},
    {17, {{"-bloatqvfileids", "number"}}, E, kUsage, "EXAMPLE: -bloatqvfileids 100",
     QvBloatQvFileIdsCommand},
    {18, {{"-bighashtabletest", "number"}}, E, kUsage, "EXAMPLE: -bighashtabletest 100",
     QvBigHashTableTestCommand},
    {19, {{"-bloatqvdone", "file number"}}, E, kUsage,
     "EXAMPLE: -bloatqvdone qv_done_20140925_0.dat 100", QvBloatQvDoneCommand},
    {20, {{"-pushqvdone", "file"}, {"-pushqvdonetest", nullptr}}, E, kUsage,
     "EXAMPLE: -pushqvdone qv_done_20140925_0.dat", QvPushQvDoneCommand},
    {21, {{"-threadpush", "file"}}, E, kUsage,
     "EXAMPLE: qvuplink -threadpush <qvdata>\\qvthread\\qvthr_instru_000.xml",
     QvThreadPushCommand},
    {22, {{"-threadpull", "file scrambled [scrambled]"}}, E, kUsage,
     "EXAMPLE: qvuplink -threadpull <qvdata>\\qvthread\\qvfetch_instru_000.xml "
     "<scrambledPassword> <scrambledAuthToken>",
     QvThreadPullCommand},
    {23, {{"-r7_thread", "file"}}, E, kUsage,
     "EXAMPLE: qvuplink -r7_thread <qvdata>\\qvthread\\r7_instru_000.json", QvR7ThreadCommand},
    {24, {{"-comment_out_qv_done", "file"}}, E, kUsage,
     "EXAMPLE: qvuplink -comment_out_qv_done <qvdata>\\qvbackup\\qv_done_20220217_0.dat",
     QvCommentOutQvDoneCommand},
    {25, {{"-readfileintoram", "file number"}}, E, kUsage,
     "EXAMPLE: qvuplink -readfileintoram C:\\Temp\\bigfile.dat 1000", QvReadFileIntoRamCommand},
    {26, {{"-fetchclientversionxml", ""}}, E, kUsage, nullptr, QvFetchClientVersionXmlCommand},
    {27, {{"-fossil", ""}}, E, kUsage, nullptr, QvFossilCommand},
    {28, {{"-getdatacenterclientversion", ""}}, E, kUsage, nullptr,
     QvGetDataCenterClientVersionCommand},
    {29, {{"-at_install_time_checkuser", "url hexUserId"}}, E, kUsage,
     "EXAMPLE: qvuplink -at_install_time_checkuser " QV_CA " " QV_HEX_EMAIL,
     QvAtInstallTimeCheckUserCommand},
    {30, {{"-at_install_time_checkhguid", "url hguid ibsCode file"}}, E, kUsage,
     "EXAMPLE: qvuplink -at_install_time_checkhguid " QV_CA " " QV_HGUID
     " ibs_" QV_HGUID " C:\\Temp\\userPub.pem",
     QvAtInstallTimeCheckHguidCommand},
    {31, {{"-at_install_time_checkauth", "url word hexEmail hexPassword [region]"}}, E, kUsage,
     "EXAMPLE: qvuplink -at_install_time_checkauth " QV_CA " sign_in " QV_HEX_EMAIL
     " 70617373776f7264",
     QvAtInstallTimeCheckAuthCommand},
    {32, {{"-at_install_time_addhost_hex", "url hguid hexEmail hexFile"}}, E, kUsage,
     "EXAMPLE: qvuplink -at_install_time_addhost_hex " QV_CA " " QV_HGUID " " QV_HEX_EMAIL
     " 433a5c54656d705c75736572507269762e70656d",
     QvAtInstallTimeAddHostCommand},
    {33, {{"-at_install_time_addhost", "url hguid hexEmail file"}}, E, kUsage,
     "EXAMPLE: qvuplink -at_install_time_addhost " QV_CA " " QV_HGUID " " QV_HEX_EMAIL
     " C:\\Temp\\userPriv.pem",
     QvAtInstallTimeAddHostCommand},
    {34,
     {{"-at_install_time_create_account_and_addhost_hex",
       "url hguid hexEmail hexPassword hexProgramId hexFile [language] [hexGroupId] [hexToken]"}},
     E, kUsage,
     "EXAMPLE: qvuplink -at_install_time_create_account_and_addhost_hex " QV_CA " " QV_HGUID
     " " QV_HEX_EMAIL " 70617373776f7264 none 433a5c54656d705c75736572507269762e70656d\n"
     "          optionally: en_US ",
     QvAtInstallTimeCreateAccountCommand},
    {35,
     {{"-at_install_time_create_account_in_group_and_add_backup_client",
       "url hguid hexEmail hexPassword hexProgramId hexFile [language] [hexGroupId] [hexToken]"}},
     E, kUsage,
     "EXAMPLE: qvuplink -at_install_time_create_account_in_group_and_add_backup_client " QV_CA
     " " QV_HGUID " " QV_HEX_EMAIL
     " 70617373776f7264 none 433a5c54656d705c75736572507269762e70656d en_US 6772 746f6b\n"
     "          optionally: en_US ",
     QvAtInstallTimeCreateAccountCommand},
    {36,
     {{"-at_install_time_create_account_and_addhost",
       "url hguid hexEmail hexPassword hexProgramId file [language] [hexGroupId] [hexToken]"}},
     E, kUsage,
     "EXAMPLE: qvuplink -at_install_time_create_account_and_addhost " QV_CA " " QV_HGUID
     " " QV_HEX_EMAIL " 70617373776f7264 none C:\\Temp\\userPriv.pem\n"
     "          optionally: en_US ",
     QvAtInstallTimeCreateAccountCommand},
    {37, {{"-at_install_time_authquery", "apiUrl hexUserId hexPassword"}}, E, kNoUsage, nullptr,
     QvAtInstallTimeAuthQueryCommand},
    {38,
     {{"-restoreinfo", "email password code token url"},
      {"-restoreinfo_hex", "hexEmail hexPassword code token url"}},
     E, kNoUsage,
     "EXAMPLE: qvuplink -restoreinfo ann@example.com password none none " QV_CA,
     QvRestoreInfoCommand},
    {39,
     {{"-at_install_time_r7_present_sso_credentials", "apiUrl email code token [port]"},
      {"-at_install_time_r7_present_sso_credentials_hex", "apiUrl hexEmail hexCode token [port]"}},
     E, kNoUsage,
     "EXAMPLE: qvuplink -at_install_time_r7_present_sso_credentials " QV_API
     " ann@example.com <codeStrToUse> <v5_auth_token> 63631",
     QvAtInstallTimePresentSsoCredentialsCommand},
    {40,
     {{"-restorelist_sso_verify", "apiUrl email ssoUrl token"},
      {"-restorelist_sso_verify_hex", "apiUrl hexEmail ssoUrl token"}},
     E, kNoUsage,
     "EXAMPLE: qvuplink -restorelist_sso_verify " QV_API
     " ann@example.com <ssoUrlToUse> <v5_auth_token>",
     QvRestoreListSsoVerifyCommand},
    {41,
     {{"-restorelist_2nd_factor", "apiUrl email code flag token"},
      {"-restorelist_2nd_factor_hex", "apiUrl hexEmail hexCode flag token"}},
     E, kNoUsage,
     "EXAMPLE: qvuplink -restorelist_2nd_factor " QV_API
     " ann@example.com 123456 true <v5_auth_token>\n"
     "EXAMPLE: qvuplink -restorelist_2nd_factor " QV_API
     " ann@example.com 123456 false <v5_auth_token>",
     QvRestoreListSecondFactorCommand},
    {42,
     {{"-restorelist", "apiUrl email [password]"},
      {"-restorelist_hex", "apiUrl hexEmail [hexPassword]"}},
     E, kNoUsage,
     "EXAMPLE: qvuplink -restorelist " QV_API " ann@example.com\n"
     "EXAMPLE: qvuplink -restorelist " QV_API " ann@example.com password",
     QvRestoreListCommand},
    {43,
     {{"-downloadlastrestore", "[email] [password] [folder] [number]"},
      {"-downloadlastrestore_hex", "[hexEmail] [hexPassword] [hexFolder] [number]"}},
     E, kUsage, nullptr, QvDownloadLastRestoreCommand},
    {44,
     {{"-restorezipdownload", "email password token file restoreId number number hguid url"},
      {"-restorezipdownload_hex",
       "hexEmail hexPassword token file restoreId number number hguid url"}},
     E, kNoUsage,
     "EXAMPLE: qvuplink -restorezipdownload ann@example.com password <v5_auth_token> "
     "C:\\Temp\\piece.zip 12345 0 10485760 " QV_HGUID " " QV_CA,
     QvRestoreZipDownloadCommand},
    {45,
     {{"-inherit_backup_state_info_in_xml", "email password code [token]"},
      {"-inherit_backup_state_info_in_xml_hex", "hexEmail hexPassword hexCode [token]"}},
     E, kNoUsage,
     "EXAMPLE: qvuplink -inherit_backup_state_info_in_xml ann@example.com password none",
     QvInheritInfoInXmlCommand},
    {46,
     {{"-inherit_backup_state_info_in_xml_hex_to_file",
       "hexLogin hexPassword hexCode hexFile [hexToken]"}},
     E, kNoUsage,
     "EXAMPLE: qvuplink -inherit_backup_state_info_in_xml_hex_to_file " QV_HEX_EMAIL
     " 70617373776f7264 6e6f6e65 433a5c54656d705c696e666f2e786d6c",
     QvInheritInfoInXmlToFileCommand},
    {47, {{"-inherit_cleanup", ""}}, E, kUsage, nullptr, QvInheritCleanupCommand},
    {48,
     {{"-transfer_backup_state_info", "email password code [hexToken]"},
      {"-transfer_backup_state_info_hex", "hexEmail hexPassword hexCode [hexToken]"}},
     E, kNoUsage, "EXAMPLE: qvuplink -transfer_backup_state_info ann@example.com password none",
     QvTransferBackupStateInfoCommand},
    {49,
     {{"-transfer_backup_state_from_hguid", "email password phrase hguid"},
      {"-transfer_backup_state_from_hguid_hex", "hexEmail hexPassword hexPhrase hguid"}},
     E, kNoUsage,
     "EXAMPLE: qvuplink -transfer_backup_state_from_hguid ann@example.com password none " QV_HGUID,
     QvTransferBackupStateFromHguidCommand},
    {50,
     {{"-inherit_backup_state_fetch_ibs_and_prep_hex",
       "[hexLogin] [hexPassword] [hexPhrase] [hguid] [ibsCode]"}},
     E, kHandler, nullptr, QvInheritFetchAndPrepCommand},
    {51, {{"-inherit_backup_state_swap_and_commit", ""}}, E, kUsage, nullptr,
     QvInheritSwapAndCommitCommand},
    {52, {{"-download_one_qvdone_file", "ibsCode name [file]"}}, E, kNoUsage,
     "EXAMPLE: qvuplink -download_one_qvdone_file ibs_" QV_HGUID
     " qv_done_20220217_0.dat C:\\Temp\\qv_done_20220217_0.dat",
     QvDownloadOneDoneFileCommand},
    {53, {{"-unfreeze", "[ibsCode]"}}, E, kUsage, nullptr, QvUnfreezeCommand},
    {54, {{"-disable_search_index_of_quorvane_data", ""}}, E, kUsage, nullptr,
     QvDisableSearchIndexCommand},
    {55, {{"-push_backup_state_extras", ""}}, E, kUsage, nullptr, QvPushBackupStateExtrasCommand},
    {56, {{"-synchostinfo", "flag [flag]"}}, E, kUsage, nullptr, QvSyncHostInfoCommand},
    {57, {{"-get_r5_upload_urls", "number"}}, E, kUsage, nullptr, QvGetR5UploadUrlsCommand},
    {58, {{"-webserver", "port [address]"}}, E, kUsage, nullptr, QvWebServerCommand},
    {59, {{"-ssowebserver", "file file [state]"}}, E, kUsage, nullptr, QvSsoWebServerCommand},
    {60, {{"-excludexmltest", "file"}}, E, kUsage, nullptr, QvExcludeXmlTestCommand},
    {61, {{"-testify", ""}}, E, kUsage, nullptr, QvTestifyCommand},
    {62,
     {{"-setprivkey", "hexKey hexKey"},
      {"-setprivkeyfromfiles", "file file"},
      {"-setprivkeyfromfiles_hex", "hexFile hexFile"}},
     E, kUsage, nullptr, QvSetPrivateKeyCommand},
    {63, {{"-genpubprivkeypair_hex", "hexFile hexFile"}}, E, kUsage, nullptr,
     QvGenPubPrivKeyPairCommand},
    {64, {{"-genpubprivkeypair", "file file"}}, E, kUsage, nullptr, QvGenPubPrivKeyPairCommand},
    {65, {{"-encodeqvff", "file file file"}}, E, kUsage, nullptr, QvEncodeQvffCommand},
    {66, {{"-makebatch", "file file hguid cvt file"}}, E, kUsageOnStdout, nullptr,
     QvMakeBatchCommand},
    {67, {{"-uploadbatch", "url token file"}}, E, kUsageOnStdout, nullptr, QvUploadBatchCommand},
    {68, {{"-uploadqvff", "url token hguid cvt file"}}, E, kUsageOnStdout, nullptr,
     QvUploadQvffCommand},
    {69, {{"-downloadautoupdateifappropriate", ""}}, E, kUsage, nullptr,
     QvDownloadAutoUpdateCommand},
    {70, {{"-filecheck", ""}}, E, kUsage, nullptr, QvFileCheckCommand},
    {71, {{"-selfheal", ""}}, E, kUsage, nullptr, QvSelfHealCommand},
    {72, {{"-pausebackup", ""}}, E, kUsage, nullptr, QvPauseBackupCommand},
    {73, {{"-speedtest", ""}}, E, kUsage, nullptr, QvSpeedTestCommand},
    {74, {{"-speedtestpod", "url cvt"}}, E, kUsage,
     "EXAMPLE: qvuplink -speedtestpod https://pod07.quorvane.com/ c001_v0000681_t0005",
     QvSpeedTestPodCommand},
    {75, {{"-updatebackupstats", ""}}, E, kUsage, nullptr, QvUpdateBackupStatsCommand},
    {76, {{"-expire_files_test", "number"}}, E, kUsage, "EXAMPLE: qvuplink -expire_files_test 7",
     QvExpireFilesTestCommand},
    {77, {{"-completesync", ""}}, E, kUsage, nullptr, QvCompleteSyncCommand},
    {78, {{"-listwireless", ""}, {"-silentlistwireless", nullptr}}, E, kUsage, nullptr, QvListWirelessCommand},
    {79, {{"-myipaddress", ""}}, E, kUsage, nullptr, QvMyIpAddressCommand},
    {80, {{"-fetchurltostdout", "url"}}, E, kUsage, nullptr, QvFetchUrlToStdoutCommand},
    {81, {{"-fetchurltofile", "url file"}}, E, kUsage, nullptr, QvFetchUrlToFileCommand},
    {82, {{"-threaded_connectivity_test", "flag"}}, E, kUsage, nullptr, QvThreadedConnectivityTestCommand},
    {83, {{"-simple_unzip_to_folder", "file folder"}}, E, kUsage, nullptr,
     QvSimpleUnzipToFolderCommand},
    {84, {{"-r7_split_file", "file [folder]"}}, E, kUsage, nullptr, QvR7SplitFileCommand},
    {85, {{"-r7_unsplit_file", "folder [file]"}}, E, kUsage, nullptr, QvR7UnsplitFileCommand},
    {86, {{"-r7_copy_folder_and_prep_for_upload", "folder folder"}}, E, kUsage, nullptr,
     QvR7CopyFolderAndPrepCommand},
    {87, {{"-r7_authorize_account", "accountId appKey"}}, E, kUsage, nullptr,
     QvR7AuthorizeAccountCommand},
    {88, {{"-r7_create_bucket", "accountId appKey bucket [word]"}}, E, kUsage, nullptr,
     QvR7CreateBucketCommand},
    {89, {{"-r7_list_buckets", "accountId appKey"}}, E, kUsage, nullptr, QvR7ListBucketsCommand},
    {90, {{"-r7_get_file_info", "accountId appKey fileId"}}, E, kUsage, nullptr,
     QvR7GetFileInfoCommand},
    {91, {{"-r7_get_upload_url", "accountId appKey bucket"}}, E, kUsage, nullptr,
     QvR7GetUploadUrlCommand},
    {92, {{"-r7_hide_file", "accountId appKey bucket name"}}, E, kUsage, nullptr,
     QvR7HideFileCommand},
    {93, {{"-r7_purge_hidden_files", "accountId appKey bucketFolder"}}, E, kUsage, nullptr,
     QvR7PurgeCommand},
    {94, {{"-r7_preptest", "number folder"}}, E, kUsage, nullptr, QvR7PrepTestCommand},
    {95, {{"-r7_purge_all_files", "accountId appKey bucketFolder"}}, E, kUsage, nullptr,
     QvR7PurgeCommand},
    {96, {{"-r7_delete_file_by_id", "accountId appKey fileId"}}, E, kUsage, nullptr,
     QvR7DeleteFileByIdCommand},
    {97, {{"-r7_sync", "flags accountId appKey folder bucketFolder"}}, E, kHandler, nullptr,
     QvR7SyncCommand},
    {98, {{"-r7_upload_folder", "accountId appKey folder bucketFolder"}}, E, kUsage, nullptr,
     QvR7UploadFolderCommand},
    {99, {{"-r7_delete_files_in_fastflat_list", "accountId appKey file"}}, E, kUsage, nullptr,
     QvR7DeleteListedCommand},
    {100,
     {{"-r7_get_fastflat_of_all_files", "flags accountId appKey bucketFolder file"},
      {"-r7_get_verbose_fastflat_of_all_files", nullptr}},
     E, kUsage, nullptr, QvR7FastFlatListingCommand},
    {101,
     {{"-r7_get_fastflat_of_current_files", "flags accountId appKey bucketFolder file"},
      {"-r7_get_verbose_fastflat_of_current_files", nullptr}},
     E, kUsage, nullptr, QvR7FastFlatListingCommand},
    {102, {{"-r7_sort_fastflat_by_event_time", "file file"}}, E, kUsage, nullptr,
     QvR7SortFastFlatCommand},
    {103,
     {{"-r7_upload_file", "url token file name [mimeType]"},
      {"-r7_upload_file_hex", "url token hexFile hexName [mimeType]"}},
     E, kUsage, nullptr, QvR7UploadFileCommand},
    {104, {{"-testhttppost", "url"}}, E, kUsage, nullptr, QvTestHttpPostCommand},
    {105, {{"-acct_trackmybox", ""}}, E, kUsage, nullptr, QvAcctTrackMyBoxCommand},
    {106, {{"-delfrominstalldir", "name"}}, E, kUsage, nullptr, QvDelFromInstallDirCommand},
    {107, {{"-threadinfo", "[number] [number]"}}, I, kHandler, nullptr, QvThreadInfoCommand},
    {108, {{"-sendlogs", ""}}, I, kUsage, nullptr, QvSendLogsCommand},
};

// clang-format on

#undef QV_CA
#undef QV_API
#undef QV_HEX_EMAIL
#undef QV_HGUID

// Neither pointer is tested here: option must not be null, and QvFindOptionRow skips slots without
// a name before it calls.
bool NameMatches(const QvString* option, const char* name, QvNameMatch match) {
    return match == QvNameMatch::Exact ? option->Equals(name) : option->EqualsNoCase(name);
}

// Looks up one word of a description, with or without its brackets. Null means the word is not in
// kArgumentKinds, which QvCallLineArgumentIsMasked takes as secret, so a misspelt word in a row
// hides the argument instead of showing it.
const QvArgumentKind* FindKind(const std::string& word) {
    std::string bare = word;
    // The size test comes first because front and back must not be called on an empty string. For
    // [token], 7 characters long, the substring of 5 from position 1 is token, so optional and
    // required arguments share one entry.
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    for (const QvArgumentKind& kind : kArgumentKinds) {
        // The comparison is exact and heeds case: hexCode and code are separate entries, and a row
        // has to spell the word just as kArgumentKinds does.
        if (bare == kind.word) {
            return &kind;
        }
    }
    return nullptr;
}

}  // namespace

// This step has no row, so QvFindOptionRow does not return it. A const at namespace scope is
// visible to other source files only if an extern declaration was seen before this line.
const QvPreDispatchStep kQvHealRequestStep = QvHealRequestStep;

// The count is taken here because sizeof gives the whole array only where its type is known; a
// caller holding the returned pointer could not compute it. The count pointer is written without a
// test and must not be null.
const QvArgumentKind* QvArgumentKinds(size_t* count) {
    *count = sizeof kArgumentKinds / sizeof kArgumentKinds[0];
    return kArgumentKinds;
}

// Gives the same array that QvFindOptionRow searches, in table order, so a row found there can be
// compared by address with one reached through this pointer.
const QvOptionRow* QvOptionRows(size_t* count) {
    *count = sizeof kRows / sizeof kRows[0];
    return kRows;
}

// Goes through the rows in table order and, within a row, through its names; the first match wins,
// so a spelling must not occur twice. The name handed back matters because spellings of one row
// can differ in their arguments: -restorelist takes an email, -restorelist_hex a hexEmail. When
// nothing matches the result is null and *name keeps its old value, so test the result before
// using the name.
const QvOptionRow* QvFindOptionRow(const QvString* option, const QvOptionName** name) {
    for (const QvOptionRow& row : kRows) {
        for (const QvOptionName& candidate : row.names) {
            // A slot without a name is passed over first, since the comparison needs real text.
            // Rows have between one and three spellings.
            if (candidate.name != nullptr && NameMatches(option, candidate.name, row.match)) {
                *name = &candidate;
                return &row;
            }
        }
    }
    return nullptr;
}

// An empty description and a null one differ: empty means the option takes no arguments, null
// means it borrows the words of the row's first name, as -pushqvdonetest borrows file from
// -pushqvdone. The first name must therefore have a description of its own, or the null would
// reach QvArgumentWords, which reads through it.
const char* QvArgumentDescription(const QvOptionRow& row, const QvOptionName& name) {
    return name.arguments != nullptr ? name.arguments : row.names[0].arguments;
}

// Splits a description at spaces, brackets kept: "file scrambled [scrambled]" gives three words,
// and an empty text gives none. The result holds no empty word, which QvLeastArguments relies on
// when it looks at the first character.
std::vector<std::string> QvArgumentWords(const char* description) {
    std::vector<std::string> words;
    std::string word;
    for (const char* c = description; *c != '\0'; ++c) {
        if (*c == ' ') {
            // Leading or doubled spaces arrive here with nothing collected and add no word, so
            // they cannot shift the argument positions that masking counts by.
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += *c;
        }
    }
    // The last word has no space after it, so the loop leaves it uncollected; without this step
    // "file number" would count as one argument.
    if (!word.empty())
        words.push_back(word);
    return words;
}

// Counts the words that do not open with a bracket. For -threadpull, "file scrambled [scrambled]",
// this is 1 + 1 + 0 = 2, while QvMostArguments gives 3; for -downloadlastrestore, where all four
// words are bracketed, it is 0.
int QvLeastArguments(const char* description) {
    int least = 0;
    for (const std::string& word : QvArgumentWords(description)) {
        least += word.front() == '[' ? 0 : 1;
    }
    return least;
}

// Counts bracketed words too, so the result is never below QvLeastArguments. The two are equal
// where nothing is optional: -r7_sync gives 5 for both.
int QvMostArguments(const char* description) {
    return static_cast<int>(QvArgumentWords(description).size());
}

namespace {

// The positions the call line has always hidden, whatever the argument
// descriptions say: a caller may pass more arguments than an option reads
// (an older "-restorelist" took a fifth), and those stay hidden too.
struct MaskedPositions {
    // Spelled in full with its dash. Each spelling needs an entry of its own, as with -restorelist
    // and -restorelist_hex, because this list knows nothing of rows that group several names.
    const char* option;
    // Counted as in QvCallLineArgumentIsMasked, where the option stands at 1 and its first
    // argument at 2: for -setprivkey 2 and 3 are its two keys. The filler 0 cannot match, since
    // positions below 2 are answered before this list is asked.
    int positions[2];  // 0: none
};
// clang-format off
const MaskedPositions kAlwaysMasked[] = {
    {"-setprivkey", {2, 3}},
    {"-at_install_time_authquery", {4, 0}},
    {"-at_install_time_checkauth", {5, 0}},
    {"-at_install_time_create_account_and_addhost", {5, 0}},
    {"-at_install_time_create_account_and_addhost_hex", {5, 0}},
    {"-at_install_time_create_account_in_group_and_add_backup_client", {5, 0}},
    {"-downloadlastrestore", {3, 0}},
    {"-downloadlastrestore_hex", {3, 0}},
    {"-restorelist", {4, 5}},
    {"-restorelist_hex", {4, 5}},
    {"-transfer_backup_state_info", {3, 0}},
    {"-transfer_backup_state_info_hex", {3, 0}},
    {"-transfer_backup_state_from_hguid", {3, 4}},
    {"-transfer_backup_state_from_hguid_hex", {3, 4}},
    {"-r7_authorize_account", {3, 0}},
    {"-r7_create_bucket", {3, 0}},
    {"-r7_list_buckets", {3, 0}},
    {"-r7_get_file_info", {3, 0}},
    {"-r7_get_upload_url", {3, 0}},
    {"-r7_hide_file", {3, 0}},
    {"-r7_purge_hidden_files", {3, 0}},
    {"-r7_purge_all_files", {3, 0}},
    {"-r7_delete_file_by_id", {3, 0}},
    {"-r7_upload_folder", {3, 0}},
    {"-r7_delete_files_in_fastflat_list", {3, 0}},
    {"-r7_upload_file", {3, 0}},
    {"-r7_upload_file_hex", {3, 0}},
    {"-r7_sync", {4, 0}},
    {"-r7_get_fastflat_of_all_files", {4, 0}},
    {"-r7_get_verbose_fastflat_of_all_files", {4, 0}},
    {"-r7_get_fastflat_of_current_files", {4, 0}},
    {"-r7_get_verbose_fastflat_of_current_files", {4, 0}},
    {"-inherit_backup_state_info_in_xml_hex_to_file", {3, 0}},
};
// clang-format on

bool AlwaysMasked(const QvString* option, int position) {
    for (const MaskedPositions& entry : kAlwaysMasked) {
        // Case is ignored even for options that are dispatched by exact spelling, so a key typed
        // after -R7_List_Buckets is hidden although that spelling runs nothing.
        if (option->EqualsNoCase(entry.option) &&
            (entry.positions[0] == position || entry.positions[1] == position)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Decides whether one position of the call line is hidden. Position 1 is the option and 2 its
// first argument. The fixed list is asked first, then the words of the matching row, and an option
// found in neither has all its arguments hidden. The option must not be null.
bool QvCallLineArgumentIsMasked(const QvString* option, int position) {
    // The option itself and whatever stands before it are shown; the test also keeps position - 2
    // further down from going below zero and wrapping round as an unsigned index.
    if (position < 2) {
        return false;
    }
    // Has to come before the rows, because they answer false for a position past the described
    // words. With -restorelist, position 5 gives index 3 while there are only three words, so the
    // row alone would show it; the list hides it.
    if (AlwaysMasked(option, position)) {
        return true;
    }
    // Searches again instead of calling QvFindOptionRow, which follows each row's case rule: here
    // case is ignored for every row, so an option typed in the wrong case is still judged by its
    // own argument words.
    for (const QvOptionRow& row : kRows) {
        for (const QvOptionName& name : row.names) {
            if (name.name == nullptr || !option->EqualsNoCase(name.name)) {
                continue;
            }
            // Takes the words of the spelling that matched, or the borrowed ones:
            // -r7_get_verbose_fastflat_of_all_files has none of its own and is judged by those of
            // -r7_get_fastflat_of_all_files.
            std::vector<std::string> words = QvArgumentWords(QvArgumentDescription(row, name));
            // For -uploadbatch, described as "url token file", position 3 gives index 1, the word
            // token, and is hidden; position 2 gives index 0, the address, and is shown.
            size_t index = static_cast<size_t>(position - 2);
            // An argument beyond those described is shown, for instance one typed after -version,
            // whose description is empty. If an option may be given surplus arguments that are
            // secret, their positions belong in kAlwaysMasked.
            if (index >= words.size()) {
                return false;
            }
            const QvArgumentKind* kind = FindKind(words[index]);
            // A word without an entry counts as secret, so a gap in kArgumentKinds costs a
            // readable call line and not a password.
            return kind == nullptr || kind->secret;
        }
    }
    // No row has this option, so nothing is known about its arguments and each of them is hidden;
    // a misspelt option followed by a password does not reveal it.
    return true;
}
