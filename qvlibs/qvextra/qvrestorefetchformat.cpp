#include "qvrestorefetchformat.h"

#include <cstring>

#include "text/qvstring.h"
#include "text/qvutil.h"

QvRestorePieceKind QvClassifyRestorePiece(const QvString* reply, int64_t rangeLength,
                                          QvString* errorCode) {
    using namespace qvrestorefetch;
    if (errorCode != nullptr)
        errorCode->Clear();
    const int64_t length = reply != nullptr ? reply->GetLength() : 0;
    if (length == 0)
        return QvRestorePieceKind::kEmpty;
    // Compared as length - 80 < N, so no N can overflow the sum.
    if (rangeLength < 0 || length - kReplyOverhead < rangeLength) {
        if (length != kErrorReplyLength)
            return QvRestorePieceKind::kWrongLength;
        if (errorCode != nullptr)
            errorCode->Set(reply->GetCStr() + kErrorCodeOffset, kErrorCodeLength);
        return QvRestorePieceKind::kErrorReply;
    }
    const char* bytes = reply->GetCStr();
    const char* marker = bytes + kHeaderLength + rangeLength;
    if (std::memcmp(marker, kSha1Marker, kSha1MarkerLength) != 0)
        return QvRestorePieceKind::kNoMarker;
    QvString sha1;
    QvUtil::Sha1HexOfLargeBuffer(bytes + kHeaderLength, &sha1, rangeLength);
    if (std::memcmp(marker + kSha1MarkerLength, sha1.GetCStr(), kSha1TextLength) != 0)
        return QvRestorePieceKind::kSha1Mismatch;
    return QvRestorePieceKind::kGood;
}
