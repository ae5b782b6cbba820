// The services of the data centre that the suite's requests reach, and the
// request paths its callers append to each service's address. The services
// lie outside the suite; what the client relies on from all of them:
// - HTTPS with a certificate the host's TLS stack accepts (qvhttp.h);
// - a request succeeds on status 200 unless its function names other codes,
//   and the body of every answered reply reaches the caller;
// - JSON replies are read by key, a key being found only when written as the
//   key in double quotes, a colon and one blank ("key": value); XML replies
//   are read by attribute name, wherever the attribute stands;
// - the reply keys, attributes and result words that each request lists.
//
// The services, how a request reaches each, and which requests go there:
// - the central authority of the host's cluster: the data-centre address
//   (ending in "/") and a path beginning "api/": the data-centre posts, the
//   install-time account requests, restore information and download, the
//   start and finish of a log upload;
// - a vault: the upload URL of a vault target and a path: the vault uploads;
// - the cloud storage API: the account's API address and a path beginning
//   "r7api/v1/", and "api2/get_r5_upload_urls": sign-in, bucket and file
//   calls and uploads, upload targets, restore sign-in;
// - presigned storage URLs, handed out by a log upload's start reply: the
//   part uploads of a log upload.
#pragma once

// ---- Vault (the upload URL of a vault target + the path) --------------------
inline constexpr char kQvVaultUploadPath[] = "api/upload_to_vault";
inline constexpr char kQvVaultBatchUploadPath[] = "api/upload_batch_of_files";
inline constexpr char kQvVaultSpeedTestPath[] = "api/speed_test_to_vault";

// ---- Central authority (the data-centre address + the path) -----------------
inline constexpr char kQvDcBackupStateExtrasPath[] = "api/upload_backup_state_extras";
inline constexpr char kQvDcCombinedDoneFilePath[] = "api/upload_qvcomb";
inline constexpr char kQvDcFileCheckPath[] = "api/filecheck";
inline constexpr char kQvDcClientVersionPath[] = "api/clientversion.xml";
inline constexpr char kQvDcHostTestimonyPath[] = "api/host_testimony";
inline constexpr char kQvDcSyncHostInfoPath[] = "api/sync_host_info";
inline constexpr char kQvDcHostKeyPath[] = "api/hostkey";
inline constexpr char kQvDcDownloadOneDoneFilePath[] =
    "api/inherit_backup_state_download_one_qvdone";
inline constexpr char kQvDcUnfreezePath[] = "api/inherit_backup_state_client_unfreeze";
inline constexpr char kQvDcInheritInfoPath[] = "api/inherit_backup_state_info";
inline constexpr char kQvDcInheritDownloadRequestPath[] =
    "api/inherit_backup_state_download_request";
inline constexpr char kQvDcInheritCommitPath[] = "api/inherit_backup_state_download_commit";
inline constexpr char kQvDcRestoreInfoPath[] = "api/restoreinfo";
inline constexpr char kQvDcRestoreZipDownloadPath[] = "api/restorezipdownloadex";

// ---- Central authority: install-time account requests ----------------------
inline constexpr char kQvDcCheckUserPath[] = "api/at_install_time_checkuser";
inline constexpr char kQvDcCheckHguidPath[] = "api/at_install_time_checkhguid";
inline constexpr char kQvDcCheckAuthPath[] = "api/at_install_time_checkauth";
inline constexpr char kQvDcAddHostPath[] = "api/at_install_time_addhost";
inline constexpr char kQvDcCreateAccountAndAddHostPath[] =
    "api/at_install_time_create_account_and_addhost";
inline constexpr char kQvDcCreateAccountInGroupPath[] =
    "api/create_account_in_group_and_add_backup_client";

// ---- Cloud storage API (the account's API address + "/" + the path) --------
inline constexpr char kQvR7CreateSessionPath[] = "r7api/v1/r7_create_session";
inline constexpr char kQvR7PresentCredentialsPath[] = "r7api/v1/r7_present_credentials";
inline constexpr char kQvR7AuthorizeAccountPath[] = "r7api/v1/r7_authorize_account";
inline constexpr char kQvR7CreateBucketPath[] = "r7api/v1/r7_create_bucket";
inline constexpr char kQvR7ListBucketsPath[] = "r7api/v1/r7_list_buckets";
inline constexpr char kQvR7GetUploadUrlPath[] = "r7api/v1/r7_get_upload_url";
inline constexpr char kQvR7ListFileVersionsPath[] = "r7api/v1/r7_list_file_versions";
inline constexpr char kQvR7ListFileNamesPath[] = "r7api/v1/r7_list_file_names";
inline constexpr char kQvR7HideFilePath[] = "r7api/v1/r7_hide_file";
inline constexpr char kQvR7DeleteFileVersionPath[] = "r7api/v1/r7_delete_file_version";
inline constexpr char kQvR7GetFileInfoPath[] = "r7api/v1/r7_get_file_info";

// ---- API server (the data centre's API address + the path) -----------------
inline constexpr char kQvApiServerUploadTargetsPath[] = "api2/get_r5_upload_urls";
inline constexpr char kQvDcStartLogUploadPath[] = "api/start_r5_client_log_upload";
inline constexpr char kQvDcFinishLogUploadPath[] = "api/finish_r5_client_log_upload";
