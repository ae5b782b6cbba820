// What the engine's exchanges with the central authority share: judging an
// answer, reading files other programs write, and the install file's facts.
#pragma once

#include <cstdint>

class QvString;

// Whether a central-authority answer carries the attribute "result" with the
// value "true", letter case ignored: the text result="true" standing at the
// start of the answer or after a blank, tab, line feed or carriage return.
// False for null.
bool QvReplyResultIsTrue(const QvString* reply);

// Reads the whole file into *text in up to `attempts` tries, the process
// clock sleeping pauseMillis between them; a read counts only when the text
// is longer than longerThan characters (-1: any). False when no try counted.
bool QvReadFileWithRetries(const QvString& path, int attempts, int64_t pauseMillis,
                           int32_t longerThan, QvString* text);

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
