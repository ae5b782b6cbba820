// The replies of the done-file download and of the unfreeze, read apart from
// the network: every way a reply can be wrong gives its own hint.
#include "donefiles/qvdonerepair.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "text/qvstring.h"
#include "text/qvutil.h"
#include "upload/qvzip.h"

namespace {

// Pads to the 16-digit decimal fields of a frame header: 5000 becomes "0000000000005000". The text
// must not exceed 16 characters, or the unsigned subtraction below wraps around and the string
// constructor throws.
std::string Digits16(int64_t value) {
    std::string text = std::to_string(value);
    return std::string(16 - text.size(), '0') + text;
}

// Hashes by explicit length, so zero bytes inside a zip count too.
std::string Sha1(const std::string& bytes) {
    QvString sha1;
    QvUtil::Sha1HexOfBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), &sha1);
    return sha1.GetCStr();
}

// A reply frame: header with code and total, the payload, the marker, the
// SHA-1 text and 8 bytes.
std::string Frame(const std::string& code, int64_t total, const std::string& payload,
                  const std::string& sha1) {
    // The header takes 72 bytes: 8 fixed, code 8, dashes 8, total 16, dashes 5, "001", payload
    // length 16, dashes 8. This holds only while code has 8 characters; the tests cut and patch
    // frames at offsets that rely on it.
    std::string header = "qvibs001" + code + std::string(8, '-') + Digits16(total) +
                         std::string(5, '-') + "001" + Digits16(payload.size()) +
                         std::string(8, '-');
    // With a 40-digit SHA-1 the trailer adds 8 + 40 + 8 = 56 bytes, so a whole frame is the
    // payload plus 128. The total is not derived from the payload, so a case can announce a size
    // the payload does not have.
    return header + payload + "qvibssha" + sha1 + std::string(8, '-');
}

std::string Zipped(const std::string& content) {
    QvString entry("qv_done_20240229_0.dat");
    QvString text(content.c_str());
    unsigned char* zip = nullptr;
    int32_t length = 0;
    EXPECT_TRUE(QvZip::ZipToInRamCopyOfFileFromQvString(&entry, &text, &zip, &length, 0));
    std::string bytes(reinterpret_cast<char*>(zip), length);
    // The zipped buffer belongs to the caller; it is released once its bytes are copied, by
    // length, into the string.
    free(zip);
    return bytes;
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Totals of 10 and 4294967296 are accepted, 9 and 4294967297 refused, so both bounds are
// inclusive. The rows with payload "x" and an empty SHA-1 pass: the prefetch reader demands
// neither a matching digest nor a full payload. The cut at 71 bytes is one less than the header.
TEST(IbsReplyTest, PrefetchRepliesGiveTheTotalOrTheirHint) {
    const std::string ok = Frame("t_ok____", 5000, "0123456789", Sha1("0123456789"));
    struct Case {
        std::string reply;
        bool accepted;
        int64_t total;
        std::string hint;
    } cases[] = {
        {ok, true, 5000, ""},
        {Frame("t_ok____", 10, "x", ""), true, 10, ""},
        {Frame("t_ok____", 4294967296LL, "x", ""), true, 4294967296LL, ""},
        {ok.substr(0, 71), false, 0, "err_network_download_qvdone_failed_bbb_b"},
        {"qvIbs" + ok.substr(5), false, 0, "err_network_download_qvdone_failed_bbb_c"},
        {Frame("f_hguid2", 0, "", ""), false, 0,
         "err_network_download_qvdone_failed_bbb_d_f_hguid2"},
        {Frame("?_what__", 0, "", ""), false, 0,
         "err_network_download_qvdone_failed_bbb_e_?_what__"},
        {Frame("t_ok____", 9, "x", ""), false, 0,
         "err_network_download_qvdone_failed_bbb_g_t_ok____"},
        {Frame("t_ok____", 4294967297LL, "x", ""), false, 0,
         "err_network_download_qvdone_failed_bbb_g_t_ok____"},
    };
    for (const Case& c : cases) {
        QvString reply;
        reply.Set(c.reply.data(), static_cast<int32_t>(c.reply.size()));
        int64_t total = -1;
        QvString hint;
        EXPECT_EQ(ReadIbsPrefetchReply(&reply, &total, &hint), c.accepted) << c.hint;
        EXPECT_EQ(std::string(hint.GetCStr()), c.hint);
        if (c.accepted) {
            EXPECT_EQ(total, c.total);
        }
    }
}

// The "rejected" frame is only 88 bytes, a wrong length as well, yet it gets the hint of its code:
// the code is judged before the length.
TEST(IbsReplyTest, FetchRepliesAreCheckedByLengthMarkerAndSha1BeforeUnzipping) {
    const std::string content = "5\tline one\n5\tline two\n";
    const std::string zip = Zipped(content);
    const int64_t total = static_cast<int64_t>(zip.size());
    const std::string good = Frame("t_ok____", total, zip, Sha1(zip));
    std::string noMarker = good;
    // The marker starts right behind the 72 header bytes and the payload. Replacing 8 bytes by 8
    // keeps the frame's length, so the length check passes and the marker check has to refuse it.
    noMarker.replace(72 + zip.size(), 8, "qvibsSHA");
    // As long as the real zip and framed with its own SHA-1, so it gets past length, marker and
    // digest and fails only at unzipping.
    const std::string notZip(zip.size(), 'z');
    struct Case {
        std::string name;
        std::string reply;
        std::string hint;
    } cases[] = {
        {"good", good, ""},
        {"short", good.substr(0, 60), "err_network_download_qvdone_failed_ccc_c"},
        {"rejected", Frame("f_prvkey", 0, "", ""),
         "err_network_download_qvdone_failed_ccc_e_f_prvkey"},
        {"one byte short", good.substr(0, good.size() - 1),
         "err_network_download_qvdone_failed_ccc_h_t_ok____"},
        {"one byte long", good + "-", "err_network_download_qvdone_failed_ccc_h_t_ok____"},
        {"no marker", noMarker, "err_network_succeeded_qvibs_marker_not_found_failed_eee_a"},
        {"upper-case sha1", Frame("t_ok____", total, zip, Upper(Sha1(zip))),
         "err_network_succeeded_sha1_did_not_match_eee_b"},
        {"not a zip", Frame("t_ok____", total, notZip, Sha1(notZip)),
         "err_network_succeeded_sha1_matched_unzip_failed_eee_c"},
    };
    for (const Case& c : cases) {
        QvString reply;
        reply.Set(c.reply.data(), static_cast<int32_t>(c.reply.size()));
        // Starts non-empty to prove that a failure clears the output: refused rows must leave ""
        // here, not old text.
        QvString unpacked("stale");
        QvString hint;
        EXPECT_EQ(ReadIbsFetchReply(&reply, total, &unpacked, &hint), c.hint.empty()) << c.name;
        EXPECT_EQ(std::string(hint.GetCStr()), c.hint) << c.name;
        EXPECT_EQ(std::string(unpacked.GetCStr()), c.hint.empty() ? content : "") << c.name;
    }
}

// Both frames are valid and carry real zips, so the refusal rests on the unpacked length alone: 0
// and 1 bytes are too few.
TEST(IbsReplyTest, ACopyOfOneByteOrNoneIsTooSmall) {
    for (const std::string content : {"", "5"}) {
        const std::string zip = Zipped(content);
        const std::string frame = Frame("t_ok____", zip.size(), zip, Sha1(zip));
        QvString reply;
        reply.Set(frame.data(), static_cast<int32_t>(frame.size()));
        QvString unpacked;
        QvString hint;
        EXPECT_FALSE(ReadIbsFetchReply(&reply, zip.size(), &unpacked, &hint));
        EXPECT_STREQ(hint.GetCStr(),
                     "err_network_succeeded_sha1_matched_unzip_seemed_to_succeed_but_result_too_"
                     "small_eee_d");
    }
}

// The form of the reply is judged before the attribute: the html row contains a true result and
// still fails. "TRUE" passes but "true " does not, so case is ignored and blanks are not. Blanks
// in a reason become underscores one for one, so two blanks give two underscores.
TEST(UnfreezeReplyTest, OnlyAResultOfTrueLiftsTheFreeze) {
    struct Case {
        std::string reply;
        bool lifted;
        std::string hint;
    } cases[] = {
        {"<?xml version=\"1.0\" ?><r result=\"true\" />", true, ""},
        {"<?xml version=\"1.0\" ?><r result=\"TRUE\" />", true, ""},
        {"<?xml version=\"1.0\" ?><r result=\"true \" />", false,
         "err_network_commit_failed_e_unknown"},
        {"<?xml", false, "err_network_unfreeze_failed_b"},
        {"<html>result=\"true\"</html>", false, "err_network_unfreeze_failed_c"},
        {"<?xml version=\"1.0\" ?><r />", false, "err_network_commit_failed_d"},
        {"<?xml version=\"1.0\" ?><r result=\"false\" reason=\"ibs code  mismatch\" />", false,
         "err_network_commit_failed_e_ibs_code__mismatch"},
    };
    for (const Case& c : cases) {
        QvString reply(c.reply.c_str());
        QvString hint;
        EXPECT_EQ(ReadUnfreezeReply(&reply, &hint), c.lifted) << c.reply;
        EXPECT_EQ(std::string(hint.GetCStr()), c.hint) << c.reply;
    }
}

}  // namespace
