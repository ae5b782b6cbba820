// The engine's options of the bucket tools that are built so far: the
// folder upload, the sort of a FastFlat file, and the worker mode.
#pragma once

class QvUplinkRun;

// "-r7_upload_folder <r7_acc_id> <r7_app_key> <localFolder> <bucket:dstFolder>"
int QvR7UploadFolderCommand(QvUplinkRun& run);
// "-r7_sort_fastflat_by_event_time <fastflat_inputfile> <fastflat_ouputfile>"
int QvR7SortFastFlatCommand(QvUplinkRun& run);
// "-r7_thread <instruction_json_file>"
int QvR7ThreadCommand(QvUplinkRun& run);
