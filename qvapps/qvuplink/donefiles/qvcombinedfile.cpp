// The combined done file.
#include "donefiles/qvcombinedfile.h"

#include <cstdio>
#include <cstring>

#include "text/qvstring.h"
#include "text/qvutil.h"

// Lays the parts end to end in a buffer the caller has sized, moving one offset past the header,
// the qvff, the index and the end marker. The digest covers all bytes before that offset, so it
// has to be computed last.
void ComposeQvCombinedFile(const char* hguid, const char* date, const unsigned char* qvff,
                           int32_t qvffLength, const unsigned char* index, int32_t indexLength,
                           unsigned char* out) {
    char header[qvcf::kHeaderLength + 1];
    // Padding and cutting keep the header at 72 bytes whatever the texts' lengths: 8 + 24 + 8 + 12
    // + 12 + 8.
    snprintf(header, sizeof(header), "%s%-24.24s%-8.8sqvx%09xqvy%09x%s", qvcf::kMagic,
             hguid != nullptr ? hguid : "", date != nullptr ? date : "",
             static_cast<unsigned>(qvffLength), static_cast<unsigned>(indexLength),
             qvcf::kSeparator);
    memcpy(out, header, qvcf::kHeaderLength);
    int64_t at = qvcf::kHeaderLength;
    memcpy(out + at, qvff, static_cast<size_t>(qvffLength));
    at += qvffLength;
    if (indexLength > 0) {
        memcpy(out + at, index, static_cast<size_t>(indexLength));
    }
    at += indexLength;
    memcpy(out + at, qvcf::kEndMarker, qvcf::kEndMarkerLength);
    at += qvcf::kEndMarkerLength;
    QvString sha1;
    QvUtil::Sha1HexOfLargeBuffer(out, &sha1, at);
    memcpy(out + at, sha1.GetCStr(), qvcf::kSha1TextLength);
    at += qvcf::kSha1TextLength;
    out[at] = '\0';
}
