/*
 * Classifies the replies of a ranged download and handles what passes between a download worker
 * and its parent. A reply is checked from cheap to costly: its length, the marker behind the data,
 * then the SHA-1 of the data itself. The results path is derived from the instruction path, and an
 * answer counts as success on its text and number together. The two argument functions mirror each
 * other, so a change to one needs the matching change in the other.
 */
#include "qvrestorefetchformat.h"

#include <cstdlib>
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
        // An error reply always gets here: 24 - 80 = -56 is below every N from 0 up.
        if (length != kErrorReplyLength)
            return QvRestorePieceKind::kWrongLength;
        if (errorCode != nullptr)
            errorCode->Set(reply->GetCStr() + kErrorCodeOffset, kErrorCodeLength);
        return QvRestorePieceKind::kErrorReply;
    }
    // The length is now at least N + 80, so the marker at 24 + N and the SHA-1 text, which ends at
    // N + 72, both lie inside the reply.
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

void QvFetchWorkerResultsPath(const QvString* instructionPath, QvString* resultsPath) {
    resultsPath->Set(instructionPath);
    resultsPath->ReplaceAll(0, qvrestorefetch::kInstructionTag, qvrestorefetch::kResultsTag);
}

bool QvFetchWorkerAnswerIsSuccess(const QvString* answer) {
    constexpr char kNumberMarker[] = "interpretNum_";
    if (answer == nullptr)
        return false;
    QvString text(answer);
    text.Trim();
    if (!text.StartsWith("TRUE"))
        return false;
    const int32_t at = text.Find(0, kNumberMarker);
    if (at < 0)
        return false;
    const QvString number = text.Substring(at + static_cast<int32_t>(std::strlen(kNumberMarker)),
                                           text.GetLength());
    // "TRUE:___interpretNum_10" passes the prefix test but yields 10, so the block is still
    // refused.
    return number.ToInt64(99) == qvrestorefetch::kResultSuccess;
}

void QvScrambleFetchWorkerArgument(const char* plain, QvString* scrambled) {
    const char* text = plain != nullptr ? plain : "";
    QvUtil::QvEncryptMethodB(text, static_cast<int32_t>(std::strlen(text)), scrambled);
    // "abcd" becomes "bcda"; a text of one character or none has nothing to move.
    if (scrambled->GetLength() > 1) {
        const char first = scrambled->GetCharAt(0);
        scrambled->Erase(0, 1);
        scrambled->AppendChar(first);
    }
}

bool QvUnscrambleFetchWorkerArgument(const char* scrambled, QvString* plain) {
    plain->Clear();
    QvString text(scrambled != nullptr ? scrambled : "");
    if (text.GetLength() < 2)
        return false;
    const char last = text.GetCharAt(text.GetLength() - 1);
    text.Erase(text.GetLength() - 1, 1);
    // Insert gets a terminated string, hence the second element; "bcda" is back to "abcd" before
    // decryption.
    const char front[2] = {last, '\0'};
    text.Insert(0, front);
    unsigned char* bytes = nullptr;
    int32_t length = 0;
    if (!QvUtil::QvDecryptMethodB(&text, &bytes, &length))
        return false;
    plain->Set(reinterpret_cast<const char*>(bytes), length);
    std::free(bytes);
    return true;
}
