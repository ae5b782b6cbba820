// Signature check of downloaded files: is a file signed by the suite's own
// publisher, with a signature the host trusts? (qvsignature.h tells how the
// host layer checks a signature.)
#pragma once

#include <cstddef>
#include <memory>

#include "qvsignature.h"
#include "text/qvutf16string.h"

class QvString;

// The program and publisher information of a signature: the program name,
// the publisher link and the more-info link; null where the signature gives
// none (a link given in another form than a URL or a file counts as none).
struct QvProgAndPublisherInfo {
    std::unique_ptr<QvUtf16String> programName;
    std::unique_ptr<QvUtf16String> publisherLink;
    std::unique_ptr<QvUtf16String> moreInfoLink;
};

// Copies the program and publisher information of a checked signature into
// *info (emptied first). False, with nothing in *info, when the signer has
// none (no log line) or has one that cannot be decoded (logged).
bool QvGetProgAndPublisherInfo(const qvhost::QvFileSignature& signature,
                               QvProgAndPublisherInfo* info);

// True when the file at the UTF-8 path is signed, the signature is trusted,
// the signer names the program it signs (its program and publisher
// information) and its signer's name equals the expected publisher
// (qvdeployment.h) ignoring ASCII case. `serialNumber` is emptied first and receives the
// signing certificate's serial number in hexadecimal when it is known (more
// than 3 characters). False, with a log line, for a null argument, a missing
// file, or any failed step. Any thread may call it.
bool QvWin32VerifySignatureOnFile(const char* fileName, QvString* serialNumber);

// The serial number text of a certificate whose serial is stored least
// significant byte first: the bytes from last to first, two lower-case
// hexadecimal digits each.
void QvSerialNumberText(const unsigned char* storedBytes, size_t count, QvString* output);
