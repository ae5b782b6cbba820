// The log upload: the suite's diagnostic files packed into one zip in the
// temporary folder and uploaded for support in parallel parts.
//
// Both stages report progress and outcome in the send-logs status file
// (state/qvsendlogsstatus.h), which the control panel polls, and both stop
// early when it says the user cancelled (its cancel byte, or no file at all):
//
//   status  meaning                       done / total
//   1       making the zip                folders handled / folders + 1
//   2       uploading                     bytes handed to the HTTP client / zip size
//   3       the data centre accepted it   unchanged
//   4       failed, with a detail code    unchanged
//
// Detail codes with status 4:
//   1001 null argument, 1002 zip name not 49 characters, 1003 no host GUID,
//   1004 the zip itself could not be written or does not read back;
//   2001 null argument, 2002 zip missing, 2003 zip empty, 2004 zip
//   unreadable, 2005 zip read short, 2006 cluster number not three digits,
//   2007 auth token unreadable, 2008 auth token empty, 2009 start refused
//   without "status", 2010 start refused with "status" 429, 2011 start
//   refused otherwise, 2012 no host GUID;
//   3001 no "uploadId" for several parts, 3002 "urlCount" below 1, 3003
//   "defaultPartSize" below 1 (or parts that do not fit the zip), 3004
//   "partUrls" not a list, 3005 "partUrls" not "urlCount" long, 3006 part
//   table not allocated, 3007 "partNo" out of range, 3008 "partNo" twice,
//   3009 empty "url", 3010 reply not JSON;
//   4001 a part failed for the fifth time, 4003 a part without an ETag;
//   5001 finish refused.
//
// One upload runs per process, on the calling thread, with at most 4 part
// threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "text/qvstring.h"

// One part of the upload.
class QvUploadMultiPartIinfo {
public:
    virtual ~QvUploadMultiPartIinfo() = default;

    int32_t partNo = 0;  // 1-based, from the start reply; 0 while unclaimed
    QvString url;        // the presigned URL
    QvString etag;       // written by the part thread before it sets state 2
    int64_t offset = 0;  // first byte in the zip
    int32_t size = 0;
    std::atomic<int32_t> bytesUploaded{0};  // size once uploaded
    std::atomic<int32_t> state{0};          // 0 waiting, 1 uploading, 2 uploaded, -1 failed
    std::thread thread;                     // joinable between its start and its join
    int32_t retries = 0;                    // restarts after a failure
};

// The part table of the running upload, indexed by partNo - 1; null while
// none runs. Written by the calling thread only.
extern QvUploadMultiPartIinfo* g_UploadMultiPartIinfo;

// Packs the data folder's text files (sub-folders as entries, a ".zip" as a
// folder of its entries, a lock file as an empty entry; files that hold
// secrets -- "fresh_extra_init.xml", key files -- left out) and the install
// folder's "qvinstall.xml", "qvinstallername.txt", "userPub.pem", "qvupdates"
// and "install_log" (under "InstalledFolder\") into
// "qvlog_<host GUID>_<local YYYYMMDDhhmmss>.zip" in the temporary folder,
// whose full path goes to *zipFileToUpload. A file that cannot be added is
// logged and left out; an add that failed in the zip itself (it could not be
// opened, written or closed, so what it held may be lost) ends the job with
// 1004, as does a zip whose directory does not read back at the end. False
// on a failure of its own or a cancellation (status 4 with a code where it
// has one).
bool MakeZipOfLogsToUpload(QvString* zipFileToUpload);

// Uploads the zip: the start request to the data centre's cloud storage API
// server, the parts to the presigned URLs of its reply (at most 4 at once,
// each tried at most 5 times, one second apart), then the finish request
// with the parts' ETags and the zip's SHA-1. True only when the finish
// request succeeded (status 3). The zip itself is left in place.
bool UploadZipOfLogs(const QvString* zipFileToUpload);

// The body of one part thread: uploads the part at this index of
// g_UploadMultiPartIinfo and sets its state to 2 (with its ETag) or -1.
void UploadMultipartThreadFunc(int index);
