// The host information exchange: what the data centre should know about
// this host goes to the central authority's "api/sync_host_info"; its answer,
// the host's standing (authorization token, upload target, safety freeze,
// rollback settings history, login, server clock, geolocation consent, ...),
// is kept whole as "qvreports\qvdc_synchostinfo.xml", which every program of
// the suite reads.
//
// Files of the reports folder the exchange writes, each (but the mismatch
// flag) through a temporary file of the writer's own and a move:
//   qvdc_synchostinfo.xml                    a valid answer, whole
//   qvstat_last_synchostinfo_serv.xml        what the last written exchange sent
//   rollback_settings_hist_recent.txt        the answer's rollback history
//   qvstat_timeoffsetmillis.txt              local GMT millis minus the server's
//   qvflag_pub_priv_key_does_not_match.txt   the answer, when it says the public
//                                            key does not match the account's
//
// Runs on the calling thread; keeps no state in memory between calls.
#pragma once

#include <cstdint>

class QvString;

// One exchange. onlineNameChanged is "true" (any text beginning with "t" or
// "T") when the online host name changed since the last exchange; it is
// sent unchanged as "nqhost_dirty". *reply (required) receives the answer
// after the "prefer.xml" override. True when the post was answered with
// 200, whether or not the answer is valid (callers test QvReplyResultIsTrue);
// false when the public key or the settings cannot be read or the post
// failed. A speed test
// writes none of the files and recommends the server skip its write.
// *stored (may be null) is true when the answer was valid and every file it
// gives (the host information file, the rollback history, the clock offset
// and the last-sent record) was written; false otherwise, a file that could
// not be written being logged. Two engines may exchange at once: each
// writes its files through temporary files of its own.
bool DoHttpPostSyncHostInfo(const QvString& onlineNameChanged, QvString* reply, bool speedTest,
                            bool* stored = nullptr);

// ---- Parts of the exchange, for tests ---------------------------------------

// The values the exchange compares with what it sent last time.
struct QvSyncHostInfoSentValues {
    int64_t nowGmtMillis = 0;       // taken just before the record is read
    const char* lastFileUploadedGmt = "never";  // "YYYYMMDDhhmmss" or "never"
    int64_t lastBackupCompletedGmtMillis = 0;
    int64_t reportFiles = 0;
    int64_t reportBytes = 0;
    const char* backupStage = "";
    const char* topLevelDriveName = "none";
    bool onlineNameChanged = false;
};

// The skip-write recommendation: true when nothing the data centre stores
// about this host changed enough since the exchange recorded in
// "qvstat_last_synchostinfo_serv.xml" (a missing or unreadable record, or
// one without "this_file_written_gmt" or "my_top_level_drive_name", gives
// false). Always true for a speed test.
bool RecommendServerSkipWrite(const QvSyncHostInfoSentValues& values, bool speedTest);

// Writes the last-sent record of these values. False, logged, when it could
// not be written (the previous record stays).
bool WriteLastSentSyncHostInfoRecord(const QvSyncHostInfoSentValues& values);

// The hand-placed override "prefer.xml" of the data folder: when it names a
// 19-character "qv_cvt" and a "qv_upload_url" beginning "https://", and the
// answer carries both attributes, every occurrence of the answer's target and
// URL is replaced by the preferred ones (logged as a warning each time it is
// used). Nothing happens without the file or with an unusable one.
void ApplyPreferXmlOverride(QvString* reply);

// The reply as a log line may show it: the value of every "qv_auth_token"
// attribute replaced by "xXxXxXx", the rest as it was. The host information
// file that holds the token is its owner's alone.
QvString MaskedSyncHostInfoReply(const QvString& reply);
