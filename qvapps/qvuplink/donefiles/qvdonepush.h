// The push of a done file to the cluster authority of the data centre, as a
// combined file (qvcombinedfile.h) posted to "api/upload_qvcomb".
//
// A combined file must not be smaller than the one pushed before for the
// same done file (the data centre answers "qvcf_shrunk_on_client"): the push
// compares the new one with the size its push stats file recorded and, when
// it would be smaller, makes the done file longer with bloat lines until it
// is not. The combined file is built twice and nothing is sent unless the two
// builds agree. After the data centre accepted it, the push writes the stats
// file "qv_sent\qv_done_YYYYMMDD_1_stats.xml" beside the done files.
//
// The push runs on the engine's main thread under the four-hour lock; only
// the second build's read and encoding of the done file run on a thread of
// their own, at the same time as the first build's, and are joined before
// anything else touches the done file.
#pragma once

#include <cstdint>

#include "text/qvstring.h"
#include "upload/qvffformat.h"

class QvLockHandle;

// GMT milliseconds of the last successful push of this process; 0 at start.
extern int64_t GmtMillisLastQvDoneWasPushed;
// Set by "-pushqvdonetest": the push stops for a key press between its two
// builds, so a tester can change the done file in between.
extern bool global_pushQvDoneTestMode;

// The key material of a push: the AES key and initialisation vector (16
// bytes each) and the key block of the upload file (the two encrypted with
// the account's RSA public key). Every push takes it from its caller.
struct QvPushKeys {
    unsigned char aesKey[qvff::kAesKeyLength];
    unsigned char aesIv[qvff::kAesKeyLength];
    unsigned char keyBlock[qvff::kKeyBlockLength];
};

enum class QvPushKeysResult { kMade, kNoPublicKey, kEncryptionFailed };

// Makes fresh key material with the account's RSA public key, "userPub.pem"
// of the install folder, whose path goes to publicKeyPath (may be null).
// kEncryptionFailed also when the key's encrypted block does not fill the
// upload file's key block exactly (a key of another size than 2048 bits):
// that is logged here naming the key, and *keys is wiped. The callers log a
// failure in their own words as well.
QvPushKeysResult MakePushKeys(QvPushKeys* keys, QvString* publicKeyPath);

// Pushes one done file (full path). *transmissionFailedBecauseQvDoneShrunkRet
// (required) is set false at entry and true when the data centre's reply
// gives the reason "qvcf_shrunk_on_client". True when the data centre
// accepted the combined file and the stats file was written, and when the
// done file does not exist. False on every failure (logged). A lost lock ends
// the process with exit code 1.
//
// Bloating never takes the done file past its size cap, adds at most
// kMaxBloatLinesPerRound lines a round, and a recorded size above the cap or
// far above what the done file can give is taken for a damaged stats file
// (logged; the floor becomes 1).
bool TransmitQvDoneFileToDataCenter(const QvString* qvDoneFile, const QvString* hguid,
                                    const QvPushKeys* keys, QvLockHandle* lock,
                                    bool* transmissionFailedBecauseQvDoneShrunkRet);

// The second build of the combined file, with the first build's placeholder
// line and index time: *combinedRet a new malloc'ed block (caller frees) of
// *lengthRet bytes. True without a block (length 0) when the done file does
// not exist.
bool MakeQvDoneFileToDataCenter(const QvString* qvDoneFile, const QvString* hguid,
                                const QvPushKeys* keys, QvLockHandle* lock,
                                const QvString* placeholderLine, int64_t modTimeLocalTime,
                                unsigned char** combinedRet, int32_t* lengthRet);

// True when text is 8 characters "YYYYMMDD" beginning "2" whose midnight GMT
// lies from 2007-01-01 to 72 hours after now.
bool IsDateStrBetween20070101AndNow(const char* text);

inline constexpr int32_t kMaxBloatLinesPerRound = 20000;
inline constexpr int kMaxPushIterations = 50;

// The names a push derives from a done file's path.
struct QvPushNames {
    QvString pushName;         // "qv_done_YYYYMMDD_1.qvff"
    QvString pushDate;         // "YYYYMMDD"
    QvString indexEntryName;   // "qv_index_YYYYMMDD.dat"
    QvString destinationName;  // "qv_comb_YYYYMMDD_1.qvcf"
    QvString statsFolder;      // the done file's folder + "\qv_sent"
    QvString statsFile;        // statsFolder + "\qv_done_YYYYMMDD_1_stats.xml"
};
// False (the destination then "qv_comb_20990101_1.qvcf") when the push name
// is not 23 characters ending ".qvff".
bool DerivePushNames(const QvString* qvDoneFile, QvPushNames* names);

// The text of a push stats file holding one verify element.
void ComposePushStatsFile(const QvString* verifyElement, QvString* text);

// A done file encoded for the data centre: its qvff and its zipped index,
// and the facts a verify element records of them.
struct QvDoneFileEncoding {
    unsigned char* qvff = nullptr;  // malloc'ed, freed with the encoding
    int32_t qvffLength = 0;
    unsigned char* index = nullptr;  // malloc'ed, freed with the encoding
    int32_t indexLength = 0;
    QvString qvffSha1;
    QvString indexSha1;
    uint32_t crc = 0;  // the qvff's last 4 bytes, little-endian
    int32_t doneLength = 0;

    QvDoneFileEncoding() = default;
    QvDoneFileEncoding(const QvDoneFileEncoding&) = delete;
    QvDoneFileEncoding& operator=(const QvDoneFileEncoding&) = delete;
    ~QvDoneFileEncoding() { Reset(); }
    void Reset();
    int64_t CombinedLength() const;
};

enum class QvEncodeStep { kDone, kEncodeFailed, kEncodeTooShort, kIndexFailed };

// Encodes length bytes of a done file into a qvff described by placeholder
// (with keys, or, when keys is null, with a fresh key encrypted with
// publicKeyPem), then builds and zips its index. The encoding's earlier
// contents are released first. With indexMillisRet the index's log line is
// left to the caller (LogQvIndexFileCreated) and its milliseconds go there.
QvEncodeStep EncodeAndIndexDoneFile(const unsigned char* bytes, int32_t length,
                                    const QvString* hguid, const QvString* placeholder,
                                    const QvString* path, const QvPushKeys* keys,
                                    const QvString* publicKeyPem, const QvString* indexEntryName,
                                    int64_t indexTime, QvDoneFileEncoding* encoding,
                                    int64_t* indexMillisRet = nullptr);

// The push makes its second build of the combined file on a thread of its
// own while the first build encodes the same done file, unless the push-test
// flag is set or this is set: then the second build follows the first, as
// the push-test flag needs. For tests and benchmarks that hold the two ways
// side by side; false at start.
void SetPushBuildsOneAfterTheOther(bool oneAfterTheOther);

// The verify element of a push stats file: "<verify filename=.. crcqvff=..
// sha1_qvff=.. numbytesqvcf=.. sha1_qvcf=.. numbytes_qvindex=..
// sha1_qvindex=.. numbytesorig=.. />".
void ComposeVerifyElement(const QvString* pushName, const QvDoneFileEncoding* encoding,
                          int64_t combinedLength, const char* combinedSha1, QvString* element);
