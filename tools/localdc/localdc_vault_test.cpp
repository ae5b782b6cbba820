/*
 * Tests the vault's single and batch uploads against a store in a sandbox folder. Qvffs and
 * batches are built in memory, posted straight to the vault without HTTP, and judged by the reply,
 * the store's listing and the files on disk. Refusal tests spoil one thing in an otherwise good
 * upload and renew the checksums that would trip first, so that the reason in the reply names the
 * check under test. They also look at the listing afterwards, since a refused upload must leave
 * nothing behind.
 */
#include "localdc_vault.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "localdc_batch.h"
#include "localdc_devkey.h"
#include "localdc_qvff.h"
#include "localdc_store.h"
#include "localdc_testencoder.h"
#include "qvsandbox.h"
#include "upload/qvopenssl.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace std::string_literals;

namespace {

// A file that cannot be opened reads as "", so a comparison with a non-empty expected text also
// proves that the file is there.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Sha1Of(const std::string& bytes) {
    return LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Rewrites the header SHA-1 of a batch after a test changed its header.
void FixHeaderSha1(std::string* batch, size_t files) {
    // The digest covers the batch from byte 0 to the end of the entry table and stands right
    // behind it as 20 raw bytes. The number of files comes from the caller, not from the header,
    // so the place is still found after a test has spoiled the count field.
    size_t tableEnd = qvbatchformat::kFixedHeaderSize + files * qvbatchformat::kEntrySize;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(batch->data()), tableEnd, digest);
    batch->replace(tableEnd, 20, reinterpret_cast<char*>(digest), 20);
}

class VaultTest : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so no test goes on with a
    // decoder that has no key.
    void SetUp() override {
        ASSERT_TRUE(decoder_.LoadPrivateKey(QvLocalDcDevelopmentPrivateKeyPem(), nullptr));
        std::filesystem::create_directories(storage_);
    }

    // Returns a value, so it cannot use ASSERT. The EXPECT matters to the tests that want an empty
    // listing: a listing that failed would otherwise look like a store with nothing in it.
    std::vector<QvLocalDcListedVersion> Listing() {
        std::vector<QvLocalDcListedVersion> versions;
        EXPECT_TRUE(ListLocalDcStore(storage_, &versions, nullptr));
        return versions;
    }

    // Builds an upload that passes the token and SHA-1 checks; tests then spoil single fields.
    // qvdata is a view into the caller's qvff, so that string must live until the upload has been
    // posted. A temporary will do only if UploadOne is called within the same expression.
    QvLocalDcSingleUpload Upload(const std::string& fguid, const std::string& qvff) {
        QvLocalDcSingleUpload u;
        u.hasAuthToken = u.hasFguid = u.hasSha1 = u.hasQvdata = true;
        u.authToken = "token";
        u.fguid = fguid;
        u.sha1 = Sha1Of(qvff);
        u.qvdata = qvff;
        return u;
    }

    // Three files of one batch, each with its own done line and file id.
    void MakeBatchFiles() {
        for (int i = 0; i < 3; ++i) {
            // The file ids end in 1000, 1001 and 1002, and the contents are 18, 1018 and 2018
            // bytes long, so a mixed-up offset or length shows in the stored data. Only the second
            // file is compressed, which puts both kinds of payload into one batch.
            QvTestDoneLineFields f;
            f.fileId = "000000000000100" + std::to_string(i);
            datas_.push_back("contents of file " + std::to_string(i) + std::string(1000 * i, 'x'));
            // The size has to be set before the done line is made from these fields.
            f.size = static_cast<int64_t>(datas_.back().size());
            fields_.push_back(f);
            lines_.push_back(MakeTestDoneLine(f));
            qvffs_.push_back(MakeTestQvff(
                {.data = datas_.back(), .doneLine = lines_.back(), .compress = i == 1}));
        }
        // The batch gets an upload file id of its own, from a file id that none of the three files
        // uses. A file stored under the batch's id instead of its own would therefore show up in
        // the listing.
        QvTestDoneLineFields batchFields;
        batchFields.fileId = "0000000000000000";
        batchFguid_ = TestUploadFileId(batchFields);
    }

    // The order of these members matters: the storage path is made from the sandbox, the store
    // from that path, and the vault keeps pointers to the store and the decoder. Members are built
    // in this order and destroyed in reverse, so the vault goes before what it points to.
    QvSandbox sandbox_;
    std::string storage_ = sandbox_.Root() + "/storage";
    QvLocalDcStore store_{storage_};
    QvLocalDcQvffDecoder decoder_;
    QvLocalDcVault vault_{&store_, &decoder_};
    std::vector<QvTestDoneLineFields> fields_;
    std::vector<std::string> lines_, datas_, qvffs_;
    std::string batchFguid_;
};

// A stored data file's SHA-1 is the one recorded beside it when it was
// stored; a version stored without one, or with a record that is no SHA-1,
// is hashed from its data.
TEST(StoredDataSha1Test, TakesTheRecordedHashElseHashesTheData) {
    const std::string folder = ::testing::TempDir() + "stored-data-sha1";
    // The temporary folder can outlive a run, so leftovers of a run that was cut short are cleared
    // first.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string data = folder + "/data";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read below.
    std::ofstream(data, std::ios::binary) << "the original bytes";
    // Forty times "a" has the form of a SHA-1 but is not that of the data, so getting it back
    // proves that the record was read and the data not hashed.
    const std::string recorded(40, 'a');
    const struct {
        const char* name;
        const char* record;  // null: no record
        std::string expected;
    } cases[] = {
        {"no record", nullptr, Sha1Of("the original bytes")},
        {"a recorded hash", recorded.c_str(), recorded},
        {"a record that is no hash", "not a sha-1 at all, forty characters lo", Sha1Of("the original bytes")},
        {"a short record", "abc", Sha1Of("the original bytes")},
    };
    for (const auto& test : cases) {
        // Takes away the record of the case before, so that a case without a record really has
        // none.
        std::filesystem::remove(data + ".sha1");
        if (test.record != nullptr)
            std::ofstream(data + ".sha1", std::ios::binary) << test.record;
        EXPECT_EQ(LocalDcStoredDataSha1(data), test.expected) << test.name;
    }
    // A data file that is not there gives an empty string, not the SHA-1 of zero bytes.
    EXPECT_EQ(LocalDcStoredDataSha1(folder + "/missing"), "");
    std::filesystem::remove_all(folder);
}

TEST_F(VaultTest, StoresOriginalBytesAndDoneLineUnderHostAndFileId) {
    QvTestDoneLineFields f;
    const std::string line = MakeTestDoneLine(f);
    const std::string fguid = TestUploadFileId(f);
    // The s suffix keeps the bytes behind the NUL; a plain literal would end there, and a store
    // that cuts data at a NUL would go unnoticed.
    const std::string data = "the original bytes\0with a NUL"s;
    // The done line goes in with a newline at its end, while doneline.txt and the listing are
    // expected to hold it without one.
    const std::string qvff =
        MakeTestQvff({.data = data, .doneLine = line + "\n", .resourceFork = "fork!"});

    QvLocalDcAnswer answer = vault_.UploadOne(Upload(fguid, qvff), true, false);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<vault_reply result=\"true\" reason=\"stored\" fguid=\"" + fguid +
                               "\" qv_sha1=\"" + Sha1Of(qvff) + "\" num_files=\"1\"/>\n");

    // The path is host, upload file id, then piece. The piece is the chunk type and chunk sequence
    // of the done line joined by "_": "0_00000" for the default fields, "5_00001" for the chunk
    // used in a later test.
    const std::string piece = storage_ + "/vault/" + f.hostGuid + "/" + fguid + "/0_00000/";
    EXPECT_EQ(ReadFile(piece + "data"), data);
    // Two different hashes are kept: data.sha1 is that of the original bytes, qvff_sha1 in
    // info.json that of the qvff as it was uploaded.
    EXPECT_EQ(ReadFile(piece + "data.sha1"), Sha1Of(data));
    EXPECT_EQ(LocalDcStoredDataSha1(piece + "data"), Sha1Of(data));
    EXPECT_EQ(ReadFile(piece + "doneline.txt"), line);
    EXPECT_EQ(ReadFile(piece + "resourcefork"), "fork!");
    EXPECT_NE(ReadFile(piece + "info.json").find("\"qvff_sha1\": \"" + Sha1Of(qvff) + "\""),
              std::string::npos);
    std::vector<QvLocalDcListedVersion> listed = Listing();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(FormatLocalDcListing(listed), f.hostGuid + "\t" + fguid + "\t0_00000\t" +
                                                std::to_string(data.size()) + "\t" + piece +
                                                "data\t" + line + "\n");

    // A second upload of the same version replaces the first whole.
    const std::string newer = MakeTestQvff({.data = "newer", .doneLine = line});
    EXPECT_EQ(vault_.UploadOne(Upload(fguid, newer), true, false).status, 200);
    EXPECT_EQ(ReadFile(piece + "data"), "newer");
    // The newer qvff has no resource fork. Had the new files been written over the old folder, the
    // first upload's fork would still be there beside data it does not belong to.
    EXPECT_FALSE(std::filesystem::exists(piece + "resourcefork"));
    EXPECT_EQ(Listing().size(), 1u);
}

TEST_F(VaultTest, RefusesBadSingleUploadsAndStoresNothing) {
    QvTestDoneLineFields f;
    const std::string fguid = TestUploadFileId(f);
    const std::string qvff = MakeTestQvff({.data = "payload", .doneLine = MakeTestDoneLine(f)});
    std::string tampered = qvff;
    // Flips one bit inside the qvff. Its SHA-1 is renewed in the case that uses it, so the change
    // is left for the decoder's CRC to find.
    tampered[400] ^= 1;
    // 27 characters and 56 times "x" make 83, and the text starts with "4_h", so this id passes
    // the vault's own test of length and prefix. The qvff is good as well, so it is the store that
    // refuses the name, after decoding; the reason is not storage_failed, hence status 400.
    std::string escaping = "4_h../../../../../../../tmp" + std::string(83 - 27, 'x');
    ASSERT_EQ(escaping.size(), 83u);

    struct Case {
        const char* name;
        std::function<void(QvLocalDcSingleUpload*)> change;
        int status;
        const char* reason;
    } cases[] = {
        {"no token", [](auto* u) { u->hasAuthToken = false; }, 401, "not_authorized"},
        {"empty token", [](auto* u) { u->authToken = ""; }, 401, "not_authorized"},
        {"short fguid", [](auto* u) { u->fguid.pop_back(); }, 400, "bad_fguid"},
        {"fguid of another form", [](auto* u) { u->fguid[0] = '5'; }, 400, "bad_fguid"},
        {"fguid that climbs out of the storage", [&](auto* u) { u->fguid = escaping; }, 400,
         "bad_fguid"},
        {"no qvdata", [](auto* u) { u->hasQvdata = false; }, 400, "missing_qvdata"},
        {"no qv_sha1", [](auto* u) { u->hasSha1 = false; }, 400, "sha1_mismatch"},
        {"wrong qv_sha1", [](auto* u) { u->sha1[5] = u->sha1[5] == 'a' ? 'b' : 'a'; }, 400,
         "sha1_mismatch"},
        {"tampered body with its own SHA-1",
         [&](auto* u) {
             // Both fields change together: with the old SHA-1 the upload would end at
             // sha1_mismatch and not reach the decoder.
             u->qvdata = tampered;
             u->sha1 = Sha1Of(tampered);
         },
         400, "crc_failed"},
    };
    for (const Case& c : cases) {
        // A fresh upload for each case, so one case's change does not carry over into the next.
        QvLocalDcSingleUpload upload = Upload(fguid, qvff);
        c.change(&upload);
        QvLocalDcAnswer answer = vault_.UploadOne(upload, true, false);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_NE(answer.body.find("result=\"false\" reason=\"" + std::string(c.reason) + "\""),
                  std::string::npos)
            << c.name << ": " << answer.body;
    }
    EXPECT_TRUE(Listing().empty());
    EXPECT_FALSE(std::filesystem::exists(sandbox_.Root() + "/tmp"));
}

// The reply echoes the client's qv_sha1 in its detail; control bytes in it
// neither break the reply's one line nor cut it short.
TEST_F(VaultTest, ReplyEscapesControlBytesFromTheClient) {
    QvTestDoneLineFields f;
    const std::string qvff = MakeTestQvff({.data = "x", .doneLine = MakeTestDoneLine(f)});
    QvLocalDcSingleUpload upload = Upload(TestUploadFileId(f), qvff);
    // Twelve bytes, so the length test for 40 characters fails and the text is echoed in the
    // sha1_mismatch detail. The s suffix keeps what follows the NUL.
    upload.sha1 = "ab\ncd\r\0\x01\x1f\x7f\tz"s;
    QvLocalDcAnswer answer = vault_.UploadOne(upload, true, false);
    EXPECT_EQ(answer.status, 400);
    EXPECT_NE(answer.body.find("ab&#x0A;cd&#x0D;&#x00;&#x01;&#x1F;&#x7F;&#x09;z"), std::string::npos)
        << answer.body;
    // With an empty body, size() - 1 below would wrap around to a huge number, so the test stops
    // here first.
    ASSERT_FALSE(answer.body.empty());
    // Leaves out the newline that ends the reply, the one control byte it may hold.
    const std::string line = answer.body.substr(0, answer.body.size() - 1);
    // The cast keeps bytes from 0x80 up from counting as negative, and so as control bytes, where
    // char is signed. 0x7f is not below 0x20; the search for its escape above covers it.
    EXPECT_TRUE(std::none_of(line.begin(), line.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        << answer.body;
}

TEST_F(VaultTest, SpeedTestChecksButKeepsNothingAndWrongChecksumSwitchAltersReply) {
    QvTestDoneLineFields f;
    const std::string qvff = MakeTestQvff({.data = "speed", .doneLine = MakeTestDoneLine(f)});
    QvLocalDcAnswer answer = vault_.UploadOne(Upload(TestUploadFileId(f), qvff), false, true);
    EXPECT_EQ(answer.status, 200);
    // The switch changes the first digit of the SHA-1 ("0" becomes "1", any other digit "0"), so
    // the true hash is not found anywhere in the reply although the qv_sha1 attribute is still
    // there.
    EXPECT_EQ(answer.body.find(Sha1Of(qvff)), std::string::npos);
    EXPECT_NE(answer.body.find("qv_sha1=\""), std::string::npos);
    EXPECT_TRUE(Listing().empty());

    // A speed test's body is random bytes, no qvff: taken by the speed test
    // only, and only with the SHA-1 it carries.
    const std::string random = "\x93\x11random bytes of a speed test";
    EXPECT_EQ(vault_.UploadOne(Upload(TestUploadFileId(f), random), false, false).status, 200);
    // The same bytes with store set go on to the decoder, which refuses them because they are no
    // qvff.
    EXPECT_EQ(vault_.UploadOne(Upload(TestUploadFileId(f), random), true, false).status, 400);
    QvLocalDcSingleUpload wrongSha1 = Upload(TestUploadFileId(f), random);
    wrongSha1.sha1 = Sha1Of("other");
    EXPECT_EQ(vault_.UploadOne(wrongSha1, false, false).status, 400);
    EXPECT_TRUE(Listing().empty());
}

TEST_F(VaultTest, BatchStoresEveryFileUnderItsOwnUploadFileId) {
    MakeBatchFiles();
    const std::string batch = MakeTestBatch(batchFguid_, qvffs_, lines_);
    QvLocalDcAnswer answer = vault_.UploadBatch(
        "token", reinterpret_cast<const uint8_t*>(batch.data()), batch.size(), false);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.body.find("num_files=\"3\""), std::string::npos);
    // The hash in the reply is that of the whole batch body, not of one of its files.
    EXPECT_NE(answer.body.find("qv_sha1=\"" + Sha1Of(batch) + "\""), std::string::npos);
    std::vector<QvLocalDcListedVersion> listed = Listing();
    ASSERT_EQ(listed.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Relies on the listing giving the versions in the order of their file ids, which is the
        // order the files were made in. The batch header names the same vault as the done lines
        // here, so each id comes out as the done line has it.
        EXPECT_EQ(listed[i].fguid, TestUploadFileId(fields_[i]));
        EXPECT_EQ(ReadFile(listed[i].dataPath), datas_[i]);
        EXPECT_EQ(listed[i].doneLine, lines_[i]);
    }
}

// A batch sent again to a fallback vault names that vault in its header;
// the done lines inside keep the vault they were made for. Each file is
// stored in the fallback vault, where the engine records it.
TEST_F(VaultTest, BatchSentToAFallbackVaultIsStoredInThatVault) {
    MakeBatchFiles();
    std::string fallback = batchFguid_;
    // The last 19 characters of an upload file id name cluster, vault and tome. The vault takes
    // the first 64 characters from the done line and these 19 from the batch header.
    fallback.replace(fallback.size() - 19, 19, "c100_v0000002_t0001");
    // Guards the test's premise: if the test ids were already made for this vault, the batch would
    // show nothing about a fallback.
    ASSERT_NE(fallback, batchFguid_);
    const std::string batch = MakeTestBatch(fallback, qvffs_, lines_);
    EXPECT_EQ(vault_.UploadBatch("token", reinterpret_cast<const uint8_t*>(batch.data()), batch.size(), false)
                  .status,
              200);
    const std::vector<QvLocalDcListedVersion> listed = Listing();
    ASSERT_EQ(listed.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        std::string inFallback = TestUploadFileId(fields_[i]);
        inFallback.replace(inFallback.size() - 19, 19, "c100_v0000002_t0001");
        EXPECT_EQ(listed[i].fguid, inFallback);
        EXPECT_EQ(ReadFile(listed[i].dataPath), datas_[i]);
    }
}

// A batch whose third file cannot be stored is refused and leaves the
// storage as it was: no new version, and an earlier copy of the first file
// still in place.
TEST_F(VaultTest, BatchIsStoredWholeOrNotAtAll) {
    MakeBatchFiles();
    const std::string earlier =
        MakeTestQvff({.data = "the earlier copy", .doneLine = lines_[0]});
    // Gives the store something to lose: the batch would replace this version, so after the
    // failure it has to be back with its old contents.
    ASSERT_EQ(vault_.UploadOne(Upload(TestUploadFileId(fields_[0]), earlier), true, false).status,
              200);
    // A plain file where the third version's folder must go.
    const std::string hostFolder = storage_ + "/vault/" + fields_[2].hostGuid;
    std::filesystem::create_directories(hostFolder);
    // The folder of the third version cannot be made where a plain file stands. The batch itself
    // is sound, so the failure comes from the storage and is answered with 500, not 400.
    std::ofstream(hostFolder + "/" + TestUploadFileId(fields_[2])) << "in the way";

    const std::string batch = MakeTestBatch(batchFguid_, qvffs_, lines_);
    QvLocalDcAnswer answer = vault_.UploadBatch(
        "token", reinterpret_cast<const uint8_t*>(batch.data()), batch.size(), false);
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.body.find("reason=\"storage_failed\""), std::string::npos) << answer.body;
    std::vector<QvLocalDcListedVersion> listed = Listing();
    // One version is the earlier copy alone; a second would be a file of the batch that was not
    // taken back.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(ReadFile(listed[0].dataPath), "the earlier copy");
    // Files are staged under .incoming before they are placed, so nothing may be left there after
    // a failure either.
    EXPECT_TRUE(std::filesystem::is_empty(storage_ + "/vault/.incoming"));
}

// A batch whose file goes into the folder of an earlier version, beside that
// version's other piece, is taken back whole when a later file cannot be
// placed, and placed beside it when it can.
TEST_F(VaultTest, BatchBesideAnEarlierPieceIsTakenBackWholeOrPlacedBesideIt) {
    MakeBatchFiles();
    // Another piece of the second file: same fields except chunk type and sequence, so it shares
    // the version's folder but has a subfolder of its own.
    QvTestDoneLineFields chunk = fields_[1];
    chunk.chunkType = '5';
    chunk.chunkSequence = "00001";
    const std::string chunkLine = MakeTestDoneLine(chunk);
    // The test rests on both pieces having the same upload file id; with two ids they would lie in
    // separate folders and not meet.
    ASSERT_EQ(TestUploadFileId(chunk), TestUploadFileId(fields_[1]));
    ASSERT_EQ(vault_
                  .UploadOne(Upload(TestUploadFileId(chunk),
                                    MakeTestQvff({.data = "a chunk", .doneLine = chunkLine})),
                             true, false)
                  .status,
              200);
    const std::string inTheWay =
        storage_ + "/vault/" + fields_[2].hostGuid + "/" + TestUploadFileId(fields_[2]);
    // The host's folder was made by the chunk's upload just above, so the file can be put there
    // without creating it.
    std::ofstream(inTheWay) << "in the way";

    const std::string batch = MakeTestBatch(batchFguid_, qvffs_, lines_);
    const auto* bytes = reinterpret_cast<const uint8_t*>(batch.data());
    QvLocalDcAnswer answer = vault_.UploadBatch("token", bytes, batch.size(), false);
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.body.find("reason=\"storage_failed\""), std::string::npos) << answer.body;
    std::vector<QvLocalDcListedVersion> listed = Listing();
    ASSERT_EQ(listed.size(), 1u);
    // Undoing the batch may remove the piece it added to the shared folder, but not the folder
    // with the chunk in it.
    EXPECT_EQ(listed[0].piece, "5_00001");
    EXPECT_EQ(ReadFile(listed[0].dataPath), "a chunk");
    EXPECT_TRUE(std::filesystem::is_empty(storage_ + "/vault/.incoming"));

    // With the obstacle gone the very same bytes are sent again, which also shows that the failed
    // attempt does not stand in the way of a repeat.
    std::filesystem::remove(inTheWay);
    answer = vault_.UploadBatch("token", bytes, batch.size(), false);
    EXPECT_EQ(answer.status, 200) << answer.body;
    listed = Listing();
    // Three files of the batch and the earlier chunk. The two pieces of the second file follow
    // each other, "0_00000" before "5_00001".
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[1].fguid, listed[2].fguid);
    EXPECT_EQ(listed[1].piece, "0_00000");
    EXPECT_EQ(ReadFile(listed[1].dataPath), datas_[1]);
    EXPECT_EQ(listed[2].piece, "5_00001");
    EXPECT_EQ(ReadFile(listed[2].dataPath), "a chunk");
    EXPECT_TRUE(std::filesystem::is_empty(storage_ + "/vault/.incoming"));
}

// Files are stored as they are decoded, yet a refused batch gets the answer
// of checking every file first: a file that does not decode comes before a
// name that cannot be stored, and that before a storage that cannot write.
TEST_F(VaultTest, RefusedBatchGivesTheFirstCheckThatFailsAndStoresNothing) {
    MakeBatchFiles();
    std::vector<std::string> badName = qvffs_;
    std::vector<std::string> badNameLines = lines_;
    QvTestDoneLineFields unsafe = fields_[0];
    // The host guid becomes a folder name in the store, so one with "../" in it is refused with
    // bad_fguid although the file decodes. Done line and qvff both carry it, so the two agree.
    unsafe.hostGuid = "HG0123456789abcdefABC../";
    badNameLines[0] = MakeTestDoneLine(unsafe);
    badName[0] =
        MakeTestQvff({.data = datas_[0], .doneLine = badNameLines[0], .hostGuid = unsafe.hostGuid});
    std::vector<std::string> badNameThenDamaged = badName;
    // The batch is built after the flip, so the entry's SHA-1 matches the damaged bytes and the
    // fault is first seen when the file is decoded.
    badNameThenDamaged[2][500] ^= 1;
    std::vector<std::string> damagedThenBadName = qvffs_;
    damagedThenBadName[0][500] ^= 1;
    damagedThenBadName[2] = badName[0];
    std::vector<std::string> damagedThenBadNameLines = lines_;
    // The table entry takes its file id from the done line, so the line moves to third place
    // together with its qvff.
    damagedThenBadNameLines[2] = badNameLines[0];

    // In the second case the first file already fails to be written, but the loop goes on and the
    // bad name of the third file wins: 400 and not 500. In the third case the bad name of the
    // first file is kept aside, and the damaged third file is answered at once with crc_failed.
    struct Case {
        const char* name;
        bool incomingIsAFile;  // so nothing can be written
        std::string batch;
        int status;
        const char* reason;
    } cases[] = {
        {"storage cannot write", true, MakeTestBatch(batchFguid_, qvffs_, lines_), 500,
         "storage_failed"},
        {"storage cannot write, the last file has a bad name", true,
         MakeTestBatch(batchFguid_, {qvffs_[0], qvffs_[1], badName[0]},
                       {lines_[0], lines_[1], badNameLines[0]}),
         400, "bad_fguid"},
        {"bad name, then a damaged file", false,
         MakeTestBatch(batchFguid_, badNameThenDamaged, badNameLines), 400, "crc_failed"},
        {"damaged file, then a bad name", false,
         MakeTestBatch(batchFguid_, damagedThenBadName, damagedThenBadNameLines), 400,
         "crc_failed"},
        {"bad name only", false, MakeTestBatch(batchFguid_, badName, badNameLines), 400,
         "bad_fguid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, including a plain file in the place of .incoming. The
        // store object stays the same, so it has to cope with its folders being gone.
        std::filesystem::remove_all(storage_ + "/vault");
        std::filesystem::create_directories(storage_ + "/vault");
        if (c.incomingIsAFile)
            std::ofstream(storage_ + "/vault/.incoming") << "not a folder";
        QvLocalDcAnswer answer = vault_.UploadBatch(
            "token", reinterpret_cast<const uint8_t*>(c.batch.data()), c.batch.size(), false);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_NE(answer.body.find("reason=\"" + std::string(c.reason) + "\""), std::string::npos)
            << answer.body;
        EXPECT_TRUE(Listing().empty());
        // A batch refused at its first file may have staged nothing, so the folder need not exist.
        if (!c.incomingIsAFile && std::filesystem::exists(storage_ + "/vault/.incoming")) {
            EXPECT_TRUE(std::filesystem::is_empty(storage_ + "/vault/.incoming"));
        }
    }
}

// The vault takes every batch the suite's own checker passes before it
// posts one: the total-length field need only be above 195 and byte 15 is
// not looked at; hexadecimal fields read as the suite reads them.
TEST_F(VaultTest, BatchAcceptsWhatTheSuitesCheckerAccepts) {
    MakeBatchFiles();
    const std::string good = MakeTestBatch(batchFguid_, qvffs_, lines_);
    // The count field is at bytes 99 to 102 and the total length at 103 to 110. "000000c4" is 196,
    // the smallest length accepted; "0x3!" reads as 3, since the prefix is skipped and reading
    // stops at the "!".
    struct Case {
        const char* name;
        size_t offset;
        std::string text;
    } cases[] = {
        {"total length field smaller than the body", 103, "000000c4"},
        {"total length field larger than the body", 103, "7fffffff"},
        {"byte 15 not \"0\"", 15, "_"},
        {"count with a \"0x\" prefix", 99, "0x3!"},
        {"total length in capitals", 103, "00FFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the three versions of the case before would satisfy the count at the end of
        // the loop.
        std::filesystem::remove_all(storage_ + "/vault");
        std::string batch = good;
        batch.replace(c.offset, c.text.size(), c.text);
        // The changed bytes lie in the part the header SHA-1 covers, so without a new digest the
        // batch would be refused for that.
        FixHeaderSha1(&batch, 3);
        const auto* bytes = reinterpret_cast<const uint8_t*>(batch.data());
        // Checks the claim each case makes, that the suite's own checker passes this batch, before
        // the vault is asked.
        ASSERT_TRUE(QvVault_CheckSanityBatchFormatInRam(bytes, static_cast<int32_t>(batch.size())));
        QvLocalDcAnswer answer = vault_.UploadBatch("token", bytes, batch.size(), false);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(Listing().size(), 3u);
    }
}

TEST_F(VaultTest, RefusesBadBatchesWholeAndStoresNothing) {
    MakeBatchFiles();
    const std::string good = MakeTestBatch(batchFguid_, qvffs_, lines_);
    // The qvffs stand at the end of the batch without a gap, so taking their sizes off the total
    // gives the offset of the first.
    const size_t firstQvff = good.size() - qvffs_[0].size() - qvffs_[1].size() - qvffs_[2].size();
    std::vector<std::string> damagedQvffs = qvffs_;
    damagedQvffs[2][500] ^= 1;
    // Entries 1 and 2 get each other's file ids, while the qvffs keep their places.
    std::vector<std::string> swappedLines = {lines_[0], lines_[2], lines_[1]};
    std::vector<std::string> v4Lines = lines_;
    v4Lines[1][0] = '4';

    struct Case {
        const char* name;
        std::function<std::string()> make;
        const char* reason;
    } cases[] = {
        {"too short", [&] { return good.substr(0, 150); }, "bad_batch_format"},
        {"wrong magic",
         [&] {
             std::string b = good;
             b[3] = 'X';
             return b;
         },
         "bad_batch_format"},
        {"count of zero",
         [&] {
             std::string b = good;
             b.replace(99, 4, "0000");
             FixHeaderSha1(&b, 3);
             return b;
         },
         "bad_batch_format"},
        {"count not hexadecimal",
         [&] {
             // The digest is left stale and the reason is still bad_batch_format: the count is
             // checked before the header SHA-1, whose place depends on it.
             std::string b = good;
             b.replace(99, 4, "00x3");
             return b;
         },
         "bad_batch_format"},
        {"total length field of 195",
         [&] {
             std::string b = good;
             // 0xc3 is 195, the largest value still refused; the test above shows 196 accepted.
             b.replace(103, 8, "000000c3");
             FixHeaderSha1(&b, 3);
             return b;
         },
         "bad_batch_format"},
        {"bytes after the last qvff",
         [&] {
             std::string b = good + "x";
             std::string t = "00000000";
             // Writes eight digits and a NUL, which lands on the string's own terminator. The
             // length field then tells the true new size, so the extra byte is all that is wrong.
             std::snprintf(t.data(), 9, "%08zx", b.size());
             b.replace(103, 8, t);
             FixHeaderSha1(&b, 3);
             return b;
         },
         "bad_batch_format"},
        {"header SHA-1 wrong",
         [&] {
             std::string b = good;
             // Byte 20 is in the header and the digest is not renewed, so the two no longer agree.
             b[20] ^= 1;
             return b;
         },
         "sha1_mismatch"},
        {"qvff differs from its entry's SHA-1",
         [&] {
             std::string b = good;
             // The entry keeps the SHA-1 of the unchanged qvff, so the batch is refused while it
             // is being read, before decoding starts.
             b[firstQvff + 400] ^= 1;
             return b;
         },
         "sha1_mismatch"},
        {"one damaged qvff with a matching entry",
         [&] { return MakeTestBatch(batchFguid_, damagedQvffs, lines_); }, "crc_failed"},
        {"entry file id differs from its qvff",
         [&] { return MakeTestBatch(batchFguid_, qvffs_, swappedLines); }, "header_mismatch"},
        {"done line without an upload file id",
         [&] {
             std::vector<std::string> q = qvffs_;
             // The qvff carries a line of version 4, while the table is built from the good lines.
             // The done line is checked before the file ids are compared, so the reason is
             // bad_done_line and not header_mismatch.
             q[1] = MakeTestQvff({.data = "x", .doneLine = v4Lines[1]});
             return MakeTestBatch(batchFguid_, q, lines_);
         },
         "bad_done_line"},
    };
    for (const Case& c : cases) {
        std::string batch = c.make();
        QvLocalDcAnswer answer = vault_.UploadBatch(
            "token", reinterpret_cast<const uint8_t*>(batch.data()), batch.size(), false);
        EXPECT_EQ(answer.status, 400) << c.name;
        EXPECT_NE(answer.body.find("reason=\"" + std::string(c.reason) + "\""), std::string::npos)
            << c.name << ": " << answer.body;
    }
    // The batch is good, so the empty authorization alone decides; it is looked at before the
    // body.
    EXPECT_EQ(
        vault_.UploadBatch("", reinterpret_cast<const uint8_t*>(good.data()), good.size(), false)
            .status,
        401);
    // The storage is not cleared between the cases, so one look at the end covers them all.
    EXPECT_TRUE(Listing().empty());
}

}  // namespace
