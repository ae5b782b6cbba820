/*
 * Builds batches from encoded or filler qvffs and puts them through the composer, the editor and
 * the checker. MakeFiles makes the qvffs and done lines, ComposerArguments turns them into the
 * arrays the composer takes, and Compose and Check wrap the calls so that tests handle plain byte
 * vectors. Offsets are written out as numbers, so a changed layout constant makes tests fail: 111
 * bytes of header, 44 for each entry, a 20-byte digest, then the qvffs. The last test looks in the
 * log for the reasons of refusals and needs a sandbox for it.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "log/qvlog.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "upload/qvff_test_support.h"
#include "upload/qvopenssl.h"
#include "upload/vaultbatchformat.h"

namespace {

using qvfftest::DoneLineFields;
using qvfftest::MakeDoneLine;

// The last 19 of the 83 characters, from index 64, are the vault target. The fguid starts at byte
// 16 of a batch, so the target lies at bytes 80 to 98, where the editor test looks for it.
constexpr char kBatchFguid[] =
    "4_h0123456789abcdef01234567_f0000000000000000_d20260314_m151617_v000000000042__0815";
static_assert(sizeof kBatchFguid - 1 == 83);

using Bytes = std::vector<unsigned char>;

// Real qvffs made with a fixed key block (no RSA per file, so tests are quick).
Bytes MakeQvff(const std::string& data, const std::string& doneLine) {
    unsigned char key[16] = {9};
    unsigned char iv[16] = {8};
    unsigned char keyBlock[256] = {7};
    QvString line(doneLine.c_str());
    unsigned char* result = nullptr;
    int32_t length = 0;
    if (!QvOpenSSL::EncodeFileInRamToQvffFormat(
            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int32_t>(data.size()),
            nullptr, 0, nullptr, qvfftest::kHostGuid, &line, nullptr, nullptr, key, iv, keyBlock,
            &result, &length, nullptr, nullptr)) {
        // A failed encoding gives an empty vector, which the composer then refuses as an empty
        // qvff.
        return {};
    }
    Bytes bytes(result, result + length);
    free(result);
    return bytes;
}

// The two vectors run in parallel: lines[i] is the done line of qvffs[i].
struct Batch {
    std::vector<Bytes> qvffs;
    std::vector<QvString> lines;
};

Batch MakeFiles(int count, size_t dataSize) {
    Batch batch;
    for (int i = 0; i < count; ++i) {
        DoneLineFields fields;
        char id[17];
        // The ids are 0000000000001000, 0000000000001001 and so on, so a test can tell which entry
        // came from which file.
        snprintf(id, sizeof id, "%016x", 0x1000 + i);
        fields.fileId = id;
        std::string line = MakeDoneLine(fields);
        batch.lines.emplace_back(line.c_str());
        // Incompressible bytes, so each qvff is above the qvff checker's minimum.
        std::mt19937 generator(static_cast<unsigned>(i));
        // The generator is seeded with the file's index, so each run makes the same bytes and the
        // files differ from each other.
        std::string data(dataSize, '\0');
        for (char& c : data) {
            c = static_cast<char>(generator());
        }
        batch.qvffs.push_back(MakeQvff(data, line));
    }
    return batch;
}

// The composer's arguments for a batch's files.
struct ComposerArguments {
    // Points into files and copies no file bytes, so the batch must outlive this object and its
    // vectors must not grow meanwhile. The const_casts are needed because the composer's arrays
    // hold pointers to non-const.
    explicit ComposerArguments(const Batch& files) {
        for (size_t i = 0; i < files.qvffs.size(); ++i) {
            pointers.push_back(const_cast<unsigned char*>(files.qvffs[i].data()));
            lengths.push_back(static_cast<int32_t>(files.qvffs[i].size()));
            lines.push_back(const_cast<QvString*>(&files.lines[i]));
        }
    }
    int32_t Count() const { return static_cast<int32_t>(pointers.size()); }

    std::vector<unsigned char*> pointers;
    std::vector<int32_t> lengths;
    std::vector<QvString*> lines;
};

Bytes Compose(const Batch& files, int32_t* totalOut = nullptr) {
    ComposerArguments a(files);
    // The composer does not store -1, so a test can see that a refusal set the total to 0.
    int32_t total = -1;
    unsigned char* batch =
        QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_FromMultipleQvffFiles(
            qvfftest::kHostGuid, kBatchFguid, a.pointers.data(), a.lengths.data(), a.lines.data(),
            a.Count(), &total);
    if (totalOut != nullptr) {
        *totalOut = total;
    }
    if (batch == nullptr) {
        return {};
    }
    Bytes bytes(batch, batch + total);
    free(batch);
    return bytes;
}

// Runs the checker on a block of exactly the batch's size.
bool Check(const Bytes& bytes) {
    std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size() + 1]);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for 0
    // bytes.
    if (!bytes.empty()) {
        memcpy(exact.get(), bytes.data(), bytes.size());
    }
    return QvVault_CheckSanityBatchFormatInRam(exact.get(), static_cast<int32_t>(bytes.size()));
}

std::string Field(const Bytes& b, size_t offset, size_t length) {
    return std::string(b.begin() + offset, b.begin() + offset + length);
}

TEST(VaultBatchTest, ComposesHeaderTableAndQvffsInOrder) {
    Batch files = MakeFiles(3, 600);
    Bytes batch = Compose(files);
    ASSERT_FALSE(batch.empty());
    size_t sum = 0;
    for (const Bytes& q : files.qvffs) {
        sum += q.size();
    }
    // 131 is the 111-byte header and the 20-byte digest; with three entries of 44 bytes the qvffs
    // start at byte 263.
    ASSERT_EQ(batch.size(), 131 + 44 * 3 + sum);
    EXPECT_EQ(Field(batch, 0, 16), "qv_many_files_20");
    EXPECT_EQ(Field(batch, 16, 83), kBatchFguid);
    EXPECT_EQ(Field(batch, 99, 4), "0003");
    char total[9];
    snprintf(total, sizeof total, "%08zx", batch.size());
    EXPECT_EQ(Field(batch, 103, 8), total);

    size_t qvffOffset = 131 + 44 * 3;
    for (int i = 0; i < 3; ++i) {
        // The entries begin at bytes 111, 155 and 199; inside an entry the length is at 16 and the
        // SHA-1 at 24.
        const size_t entry = 111 + 44 * i;
        char id[17];
        snprintf(id, sizeof id, "%016x", 0x1000 + i);
        EXPECT_EQ(Field(batch, entry, 16), id);
        char length[9];
        snprintf(length, sizeof length, "%08zx", files.qvffs[i].size());
        EXPECT_EQ(Field(batch, entry + 16, 8), length);
        unsigned char digest[20];
        SHA1(files.qvffs[i].data(), files.qvffs[i].size(), digest);
        EXPECT_EQ(memcmp(batch.data() + entry + 24, digest, 20), 0);
        EXPECT_EQ(memcmp(batch.data() + qvffOffset, files.qvffs[i].data(), files.qvffs[i].size()),
                  0);
        qvffOffset += files.qvffs[i].size();
    }
    unsigned char header[20];
    SHA1(batch.data(), 111 + 44 * 3, header);
    EXPECT_EQ(memcmp(batch.data() + 111 + 44 * 3, header, 20), 0);
    EXPECT_TRUE(Check(batch));
}

TEST(VaultBatchTest, OneQvffOfFiveHundredBytes) {
    Batch files;
    files.lines.emplace_back(MakeDoneLine({}).c_str());
    // The composer does not look inside a qvff, so filler bytes will do. The size is 131 + 44 +
    // 500 = 675, which is 2a3 in hexadecimal.
    files.qvffs.push_back(Bytes(500, 'q'));
    Bytes batch = Compose(files);
    ASSERT_EQ(batch.size(), 675u);
    EXPECT_EQ(Field(batch, 99, 4), "0001");
    EXPECT_EQ(Field(batch, 103, 8), "000002a3");
}

TEST(VaultBatchTest, TakesUpToNineHundredNinetyNineFiles) {
    Batch files;
    const std::string line = MakeDoneLine({});
    // At 16 bytes each the sum is 16000, far from the size limit, so it is the count of 1000 that
    // is refused. With one removed, 999 is written as 03e7.
    for (int i = 0; i < 1000; ++i) {
        files.lines.emplace_back(line.c_str());
        files.qvffs.push_back(Bytes(16, 'q'));
    }
    int32_t total = -1;
    EXPECT_TRUE(Compose(files, &total).empty());
    EXPECT_EQ(total, 0);
    files.lines.pop_back();
    files.qvffs.pop_back();
    Bytes batch = Compose(files);
    ASSERT_FALSE(batch.empty());
    EXPECT_EQ(Field(batch, 99, 4), "03e7");
}

// The batch written into a block the caller gives (a worker's section) is
// byte for byte the one composed apart, in a block of exactly its length.
TEST(VaultBatchTest, ComposedIntoAGivenBlockIsTheSameBatch) {
    const Batch files = MakeFiles(3, 700);
    const Bytes apart = Compose(files);
    ASSERT_FALSE(apart.empty());
    ComposerArguments a(files);
    Bytes block;
    int32_t total = -1;
    ASSERT_TRUE(QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_IntoBlock(
        qvfftest::kHostGuid, kBatchFguid, a.pointers.data(), a.lengths.data(), a.lines.data(), 3,
        [&block](int32_t length) {
            // The block gets exactly the length asked for, and a place the composer did not write
            // would keep 0xEE and show in the comparison.
            block.assign(static_cast<size_t>(length), 0xEE);
            return block.data();
        },
        &total));
    EXPECT_EQ(total, static_cast<int32_t>(apart.size()));
    EXPECT_EQ(block, apart);

    // No block to be had, or a done line refused: false, and a refusal of
    // the arguments asks for no block at all.
    EXPECT_FALSE(QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_IntoBlock(
        qvfftest::kHostGuid, kBatchFguid, a.pointers.data(), a.lengths.data(), a.lines.data(), 3,
        [](int32_t) -> unsigned char* { return nullptr; }, &total));
    bool asked = false;
    EXPECT_FALSE(QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_IntoBlock(
        "short", kBatchFguid, a.pointers.data(), a.lengths.data(), a.lines.data(), 3,
        [&asked, &block](int32_t) {
            asked = true;
            return block.data();
        },
        &total));
    EXPECT_FALSE(asked);
}

TEST(VaultBatchTest, RefusesBadArgumentsAndDoneLines) {
    DoneLineFields v4;
    v4.version = '4';
    std::string badFguid = MakeDoneLine({});
    // This character belongs to the three the composer compares with kFguidPrefix; the rest of the
    // line stays good.
    badFguid[24] = 'X';
    struct Case {
        const char* label;
        const char* hostGuid;
        const char* fguid;
        std::string secondLine;
        size_t secondSize;
    } cases[] = {
        {"no host GUID", nullptr, kBatchFguid, MakeDoneLine({}), 100},
        {"short host GUID", "abc", kBatchFguid, MakeDoneLine({}), 100},
        {"no batch id", qvfftest::kHostGuid, nullptr, MakeDoneLine({}), 100},
        {"short batch id", qvfftest::kHostGuid, "4_h", MakeDoneLine({}), 100},
        {"short done line", qvfftest::kHostGuid, kBatchFguid, MakeDoneLine({}).substr(0, 111), 100},
        {"version-4 done line", qvfftest::kHostGuid, kBatchFguid, MakeDoneLine(v4), 100},
        {"upload file id not 4_h", qvfftest::kHostGuid, kBatchFguid, badFguid, 100},
        {"empty qvff", qvfftest::kHostGuid, kBatchFguid, MakeDoneLine({}), 0},
        {"over 15 MB", qvfftest::kHostGuid, kBatchFguid, MakeDoneLine({}), 15 * 1048576},
    };
    // The faulty line or qvff is the second of two, so when a done line is refused the first entry
    // is already written and the composer must drop its block. In the last case the first qvff's
    // 100 bytes bring the sum to 15728740.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes first(100, 'a');
        Bytes second(c.secondSize, 'b');
        QvString firstLine(MakeDoneLine({}).c_str());
        QvString secondLine(c.secondLine.c_str());
        unsigned char* qvffs[] = {first.data(), second.data()};
        int32_t lengths[] = {100, static_cast<int32_t>(c.secondSize)};
        QvString* lines[] = {&firstLine, &secondLine};
        int32_t total = -1;
        EXPECT_EQ(QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_FromMultipleQvffFiles(
                      c.hostGuid, c.fguid, qvffs, lengths, lines, 2, &total),
                  nullptr);
    }
}

TEST(VaultBatchTest, EditorRetargetsOnlyTheVaultTargetAndHeaderDigest) {
    Batch files = MakeFiles(2, 700);
    Bytes batch = Compose(files);
    Bytes edited = batch;
    QvString target("v99999999999__12345");
    ASSERT_TRUE(QvOpenSSL::QvVault_EditCvtIn_QvVaultBatchUploadFormat(
        edited.data(), static_cast<int32_t>(edited.size()), &target));
    EXPECT_EQ(Field(edited, 80, 19), target.GetCStr());
    // This is 199, so the digest takes bytes 199 to 218. A total, an entry or a qvff byte changed
    // by the editor would fail the loop below.
    const size_t digestAt = 111 + 44 * 2;
    for (size_t i = 0; i < batch.size(); ++i) {
        const bool mayDiffer = (i >= 80 && i < 99) || (i >= digestAt && i < digestAt + 20);
        if (!mayDiffer) {
            ASSERT_EQ(batch[i], edited[i]) << "byte " << i;
        }
    }
    // Passes only if the editor hashed the header again after the change.
    EXPECT_TRUE(Check(edited));
}

TEST(VaultBatchTest, EditorRefusesWhatIsNotAWholeBatchHeader) {
    Batch files = MakeFiles(2, 700);
    const Bytes batch = Compose(files);
    QvString good("v99999999999__12345");
    QvString shortTarget("v999");
    Bytes wrongMagic = batch;
    wrongMagic[3] = 'X';
    Bytes countPastEnd = batch;
    // 999 entries would need 111 + 44 * 999 + 20 = 44087 bytes, far more than this batch has.
    memcpy(countPastEnd.data() + 99, "03e7", 4);
    struct Case {
        const char* label;
        Bytes bytes;
        size_t length;
        const QvString* target;
    } cases[] = {
        {"shorter than its header", batch, 100, &good},
        {"no target", batch, batch.size(), nullptr},
        {"target not 19 characters", batch, batch.size(), &shortTarget},
        {"wrong magic", wrongMagic, batch.size(), &good},
        {"count runs past the end", countPastEnd, countPastEnd.size(), &good},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A heap block of exactly the given length lets a memory checker catch a read beyond it.
        // In the first case the vector still holds the whole batch and would hide one.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[c.length]);
        memcpy(exact.get(), c.bytes.data(), c.length);
        EXPECT_FALSE(QvOpenSSL::QvVault_EditCvtIn_QvVaultBatchUploadFormat(
            exact.get(), static_cast<int32_t>(c.length), c.target));
        // A refusal must leave the batch as it was, digest included.
        EXPECT_EQ(memcmp(exact.get(), c.bytes.data(), c.length), 0);
    }
    EXPECT_FALSE(QvOpenSSL::QvVault_EditCvtIn_QvVaultBatchUploadFormat(nullptr, 1000, &good));
}

// Rewrites the header SHA-1 so that a corrupted header reaches the later
// tests of the checker.
void Reseal(Bytes* batch, size_t count) {
    // The count is passed in and not read from the batch, and a count whose table and digest would
    // run past the end writes nothing. With a count of 3 in a batch of two, the digest lands at
    // byte 243, inside the first qvff.
    if (111 + 44 * count + 20 <= batch->size()) {
        SHA1(batch->data(), 111 + 44 * count, batch->data() + 111 + 44 * count);
    }
}

TEST(VaultBatchTest, CheckerRefusesCorruptBatchesWithoutReadingOutside) {
    Batch files = MakeFiles(2, 700);
    const Bytes batch = Compose(files);
    ASSERT_TRUE(Check(batch));

    // The text is written at offset, and where reseal is set the header is sealed again for
    // resealCount entries so that the digest is not what fails. "zz01" reads as 0, "ffffffff" as
    // 4294967295 and "-0000001" as -1. The last two rows stay unsealed: one spoils the digest
    // itself, the other changes a byte it does not cover.
    struct Case {
        const char* label;
        size_t offset;
        const char* text;
        bool reseal;
        size_t resealCount;
    } cases[] = {
        {"count zero", 99, "0000", true, 0},
        {"count above 999", 99, "03e8", false, 0},
        {"count runs the table past the end", 99, "03e7", false, 0},
        {"count one too many", 99, "0003", true, 3},
        {"count one too few", 99, "0001", true, 1},
        {"count not hexadecimal", 99, "zz01", false, 0},
        {"total length too small", 103, "000000c3", true, 2},
        {"entry length zero", 111 + 16, "00000000", true, 2},
        {"entry length runs past the end", 111 + 16, "7fffffff", true, 2},
        {"entry length huge", 111 + 44 + 16, "ffffffff", true, 2},
        {"entry length one short", 111 + 44 + 16, "-0000001", true, 2},
        {"header digest", 111 + 88, "\x01", false, 0},
        {"byte inside a qvff", 131 + 88 + 400, "\x01", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes corrupt = batch;
        memcpy(corrupt.data() + c.offset, c.text, strlen(c.text));
        if (c.reseal) {
            Reseal(&corrupt, c.resealCount);
        }
        EXPECT_FALSE(Check(corrupt));
    }

    // Tries each shorter length from 0 up, so the cuts fall in the header, the table, the digest
    // and both qvffs.
    for (size_t cut = 0; cut < batch.size(); ++cut) {
        ASSERT_FALSE(Check(Bytes(batch.begin(), batch.begin() + cut))) << "truncated to " << cut;
    }
    Bytes longer = batch;
    longer.push_back(0);
    EXPECT_FALSE(Check(longer));
    EXPECT_FALSE(QvVault_CheckSanityBatchFormatInRam(nullptr, 1000));
}

TEST(VaultBatchTest, CheckerDoesNotCompareTheTotalWithTheBufferLength) {
    Batch files = MakeFiles(1, 700);
    Bytes batch = Compose(files);
    // 4095 is above the checker's lower bound for the total. The field lies under the header
    // digest, so without Reseal the batch would be refused for that.
    memcpy(batch.data() + 103, "00000fff", 8);
    Reseal(&batch, 1);
    EXPECT_TRUE(Check(batch));
}

}  // namespace

namespace {

// Everything the log writer wrote into the sandbox's log folder.
std::string LoggedText(const QvSandbox& sandbox) {
    // The directory is walked in no fixed order, so the text serves to look for single lines, not
    // for their sequence across files.
    std::string text;
    for (const auto& file : std::filesystem::directory_iterator(sandbox.HostPath("C:\\qvlogs"))) {
        std::ifstream in(file.path());
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

TEST(UploadFormatLogTest, SaysWhyAQvffOrBatchWasRefused) {
    QvSandbox sandbox;
    SetLogDirectory("C:\\qvlogs");
    Batch files = MakeFiles(1, 700);
    Bytes qvff = files.qvffs[0];
    Bytes badHead = qvff;
    badHead[0] = 'X';
    Bytes badCrc = qvff;
    // One flipped bit in the last byte is enough to bring the CRC message.
    badCrc[qvff.size() - 1] ^= 1;
    EXPECT_FALSE(QvVault_CheckSanityQvffFormatInRam(nullptr, 0));
    EXPECT_FALSE(QvVault_CheckSanityQvffFormatInRam(qvff.data(), 100));
    EXPECT_FALSE(
        QvVault_CheckSanityQvffFormatInRam(badHead.data(), static_cast<int32_t>(badHead.size())));
    EXPECT_FALSE(
        QvVault_CheckSanityQvffFormatInRam(badCrc.data(), static_cast<int32_t>(badCrc.size())));
    Bytes batch = Compose(files);
    // Needs no Reseal, as the checker tests the count before the digest.
    memcpy(batch.data() + 99, "0000", 4);
    EXPECT_FALSE(Check(batch));
    DoneLineFields v4;
    v4.version = '4';
    // Only the line is exchanged; the composer does not compare it with the qvff.
    files.lines[0].Set(MakeDoneLine(v4).c_str());
    EXPECT_TRUE(Compose(files).empty());
    // The log directory is set by a free function and not through the sandbox, so it is put back
    // while the sandbox still exists. The tests above are EXPECTs, which go on after a failure, so
    // this line is still reached.
    SetLogDirectory(nullptr);

    const std::string log = LoggedText(sandbox);
    // The batch checker's line has two spaces after the dash because its prefix ends with one and
    // the message starts with one.
    const char* expected[] = {
        "ERROR: QvVault_CheckSanityQvffFormatInRam -  NULL Qvff",
        "ERROR: QvVault_CheckSanityQvffFormatInRam -  not enough size of Qvff : 100",
        "ERROR: QvVault_CheckSanityQvffFormatInRam -  No Qvff head marker - Xvff32",
        "ERROR: QvVault_CheckSanityQvffFormatInRam -  CRC error org:",
        "ERROR: QvVault_CheckSanityBatchFormatInRam -  Invalid file count - 0",
        ") bad_version_not_5_qv_done_line found, bailing out, qvff file in index=0,  "
        "bad_version_not_5_qv_done_line=4",
    };
    for (const char* line : expected) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

}  // namespace
