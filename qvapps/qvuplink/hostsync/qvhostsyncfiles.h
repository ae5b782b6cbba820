// What the engine's exchanges with the central authority share: judging an
// answer, and replacing a file that other programs read through its
// temporary name.
#pragma once

#include <cstdint>
#include <functional>

class QvString;

// Whether a central-authority answer carries the attribute "result" with the
// value "true", letter case ignored: the text result="true" standing at the
// start of the answer or after a blank, tab, line feed or carriage return.
// False for null.
bool QvReplyResultIsTrue(const QvString* reply);

enum class QvReplaceOutcome {
    kReplaced,
    kTemporaryNotWritten,  // path + ".tmp" could not be written; nothing moved
    kNotMoved,             // every move failed; the old file (and the ".tmp") stay
};

// Writes count bytes as the whole of path + ".tmp", then moves it over path
// in up to `attempts` tries. After each failed move onFailedMove (may be
// empty) is told the attempt's number, counted from 1, and the process clock
// sleeps pauseMillis.
QvReplaceOutcome QvReplaceFileThroughTmp(const QvString& path, const void* bytes, int32_t count,
                                         int attempts, int64_t pauseMillis,
                                         const std::function<void(int attempt)>& onFailedMove);
QvReplaceOutcome QvReplaceFileThroughTmp(const QvString& path, const QvString& text,
                                         int attempts, int64_t pauseMillis,
                                         const std::function<void(int attempt)>& onFailedMove);

// The install folder followed by the file name.
QvString QvInstallDirFilePath(const char* fileName);

// This computer's host GUID exactly as the install file "qvinstall.xml"
// names it ("hguid"); empty when it cannot be read.
QvString QvHguidOfInstallFile();

// The account's public key, the whole file "userPub.pem" of the install
// folder. False when it cannot be read or is empty; *path receives its path.
bool QvReadAccountPublicKey(QvString* pem, QvString* path);

// The current-file label that the overview status shows during an exchange:
// "ca", the cluster number, "/" and the exchange's word.
QvString QvExchangeOverviewLabel(const char* word);
