// The engine's options of the bucket tools. Each handler reads its
// arguments from the run (the dispatcher has checked their least number,
// except for "-r7_sync", which checks its own) and answers on the run's
// console; it returns 1 for a wrong command line, 0 for a job done, and
// kR7ToolFailedExit (2) for a job that ran and failed, its last line saying
// what failed.
#pragma once

class QvUplinkRun;

// "-r7_upload_folder <r7_acc_id> <r7_app_key> <localFolder> <bucket:dstFolder>"
int QvR7UploadFolderCommand(QvUplinkRun& run);
// "-r7_sort_fastflat_by_event_time <fastflat_inputfile> <fastflat_ouputfile>"
int QvR7SortFastFlatCommand(QvUplinkRun& run);
// "-r7_thread <instruction_json_file>"
int QvR7ThreadCommand(QvUplinkRun& run);

// "-r7_sync <-FLAGS> <r7_accnt_id> <r7_app_key> <srcFoldr/> <dstBucket:dstFoldr>"
int QvR7SyncCommand(QvUplinkRun& run);
// "-r7_get_fastflat_of_all_files", "-r7_get_verbose_fastflat_of_all_files",
// "-r7_get_fastflat_of_current_files", "-r7_get_verbose_fastflat_of_current_files"
// "<-FLAGS> <acct_id> <app_ky> <bckt:fldr> <outF>"
int QvR7FastFlatListingCommand(QvUplinkRun& run);
// "-r7_purge_hidden_files" and "-r7_purge_all_files"
// "<r7_hex_account_id> <r7_app_key> <bucketName:folderName>"
int QvR7PurgeCommand(QvUplinkRun& run);
// "-r7_delete_files_in_fastflat_list <r7_hex_acc_id> <r7_app_key> <fastflatFile>"
int QvR7DeleteListedCommand(QvUplinkRun& run);

// "-r7_split_file <origFileName> [<optDstDir>]"
int QvR7SplitFileCommand(QvUplinkRun& run);
// "-r7_unsplit_file <folderContainingSplitFile> [<optDstFname>]"
int QvR7UnsplitFileCommand(QvUplinkRun& run);
// "-r7_copy_folder_and_prep_for_upload <origFolder> <dstFolder>"
int QvR7CopyFolderAndPrepCommand(QvUplinkRun& run);
// "-r7_preptest <num_of_GBytes> <local_folder_for_prep>"
int QvR7PrepTestCommand(QvUplinkRun& run);

// "-r7_authorize_account <accountId> <appKey>"
int QvR7AuthorizeAccountCommand(QvUplinkRun& run);
// "-r7_create_bucket <accountId> <appKey> <bucketName> [<bucketType>]"
int QvR7CreateBucketCommand(QvUplinkRun& run);
// "-r7_list_buckets <accountId> <appKey>"
int QvR7ListBucketsCommand(QvUplinkRun& run);
// "-r7_get_file_info <accountId> <appKey> <fileId>"
int QvR7GetFileInfoCommand(QvUplinkRun& run);
// "-r7_get_upload_url <accountId> <appKey> <bucketName>"
int QvR7GetUploadUrlCommand(QvUplinkRun& run);
// "-r7_hide_file <accountId> <appKey> <bucketName> <fileName>"
int QvR7HideFileCommand(QvUplinkRun& run);
// "-r7_delete_file_by_id <accountId> <appKey> <fileId>"
int QvR7DeleteFileByIdCommand(QvUplinkRun& run);
// "-r7_upload_file" and "-r7_upload_file_hex"
// "<uploadUrl> <uploadAuthToken> <srcName> <dstName> [<mimeType>]"
int QvR7UploadFileCommand(QvUplinkRun& run);
