// The ranged-download reply as its readers classify it.
#include "qvrestorefetchformat.h"

#include <gtest/gtest.h>

#include <string>

#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

// A reply for the range's bytes in the layout the data centre sends.
std::string Reply(const std::string& bytes, const std::string& trailer = "qvftpend") {
    // The header is 8 + 16 = 24 bytes and the default trailer 8, so the reply is exactly N + 80
    // bytes, the shortest that can be good.
    QvString sha1;
    QvUtil::Sha1HexOfBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), &sha1);
    return std::string("qvftpdat") + std::string(16, '0') + bytes + "qvftpsha" + sha1.GetCStr() +
           trailer;
}

QvRestorePieceKind Classify(const std::string& reply, int64_t rangeLength,
                            std::string* code = nullptr) {
    QvString text;
    text.Set(reply.data(), static_cast<int32_t>(reply.size()));
    // Starts with a leftover text, so a classification that fails to empty the code shows up in
    // the tests.
    QvString errorCode("stale");
    QvRestorePieceKind kind = QvClassifyRestorePiece(&text, rangeLength, &errorCode);
    if (code != nullptr)
        *code = errorCode.GetCStr();
    return kind;
}

// Damages one good reply in a single place at a time, so each case reaches a different check of
// the classifier. With n = 26 the good reply has 106 bytes, its marker at 50 and its SHA-1 text at
// 58.
TEST(QvRestorePieceTest, ClassifiesEveryLengthAroundTheRange) {
    const std::string bytes = "PK\x03\x04 a piece of an archive";
    const int64_t n = static_cast<int64_t>(bytes.size());
    const std::string good = Reply(bytes);
    ASSERT_EQ(good.size(), static_cast<size_t>(n + 80));
    std::string wrongSha1 = good;
    // Swaps the first SHA-1 digit for one that surely differs, whatever the digest is.
    wrongSha1[24 + n + 8] = wrongSha1[24 + n + 8] == 'a' ? 'b' : 'a';
    std::string movedMarker = good;
    movedMarker[24 + n] = 'Q';

    // INT64_MAX would overflow if the overhead were added to it. For n - 1 the length suffices,
    // but the marker is looked for at 49, which still holds the last data byte.
    const struct {
        const char* name;
        std::string reply;
        int64_t rangeLength;
        QvRestorePieceKind kind;
    } cases[] = {
        {"empty", "", n, QvRestorePieceKind::kEmpty},
        {"24 bytes", "qvftperrf_passwd________", n, QvRestorePieceKind::kErrorReply},
        {"N + 79 bytes", good.substr(0, good.size() - 1), n, QvRestorePieceKind::kWrongLength},
        {"N + 80 bytes", good, n, QvRestorePieceKind::kGood},
        {"a longer trailer", Reply(bytes, "qvftpend and more"), n, QvRestorePieceKind::kGood},
        {"25 bytes", std::string(25, 'x'), n, QvRestorePieceKind::kWrongLength},
        {"marker moved", movedMarker, n, QvRestorePieceKind::kNoMarker},
        {"wrong SHA-1", wrongSha1, n, QvRestorePieceKind::kSha1Mismatch},
        {"empty range", Reply(""), 0, QvRestorePieceKind::kGood},
        {"negative range", good, -5, QvRestorePieceKind::kWrongLength},
        {"range larger than any reply", good, INT64_MAX, QvRestorePieceKind::kWrongLength},
        {"range of a shorter piece", good, n - 1, QvRestorePieceKind::kNoMarker},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Classify(c.reply, c.rangeLength), c.kind) << c.name;
    }
}

// The same string serves both calls, so the second one also proves that a good reply replaces the
// earlier code with an empty one.
TEST(QvRestorePieceTest, ErrorReplyGivesItsCodeAndOtherKindsNone) {
    std::string code;
    EXPECT_EQ(Classify("qvftperrf_norest________", 100, &code), QvRestorePieceKind::kErrorReply);
    EXPECT_EQ(code, "f_norest");
    EXPECT_EQ(Classify(Reply("abc"), 3, &code), QvRestorePieceKind::kGood);
    EXPECT_EQ(code, "");
}

}  // namespace
