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
inline constexpr char kQvDcRestoreInfoPath[] = "api/restoreinfo";
inline constexpr char kQvDcRestoreZipDownloadPath[] = "api/restorezipdownloadex";

// ---- Cloud storage API server (the data-centre address of that kind + the path)
inline constexpr char kQvDcStartLogUploadPath[] = "api/start_r5_client_log_upload";
inline constexpr char kQvDcFinishLogUploadPath[] = "api/finish_r5_client_log_upload";
