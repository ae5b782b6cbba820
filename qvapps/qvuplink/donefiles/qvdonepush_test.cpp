// The push's names, date window, key material and the build of the
// combined file, without a data centre.
#include "donefiles/qvdonepush.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "donefiles/qvcombinedfile.h"
#include "donelines/qvdonefiles_test_support.h"
#include "qvdeployment.h"
#include "qvfaultyfilesystem.h"
#include "text/qvutil.h"

namespace {

using qvdonetest::DoneFilesTest;
using qvdonetest::Line;

// The date inside this name comes back in the derived push names and in bytes 32 to 39 of the
// combined file, so the expectations below change with it.
constexpr char kName[] = "qv_done_20240228_0.dat";

// Every test starts from the same done file of 40 composed lines, the same key bytes and the same
// host guid, which lets one build be compared with another byte for byte.
class DonePushBuildTest : public DoneFilesTest {
protected:
    void SetUp() override {
        DoneFilesTest::SetUp();
        // Fixed bytes instead of keys from MakePushKeys, which differ from call to call and would
        // make two builds of one done file differ.
        memset(&keys_, 7, sizeof(keys_));
        std::vector<std::string> lines;
        for (int i = 0; i < 40; ++i) {
            Line line;
            line.name = "C:\\Users\\ann\\file" + std::to_string(i) + ".txt";
            lines.push_back(line.Compose());
        }
        WriteDoneFile(kName, lines);
        path_.Set(DonePath(kName).c_str());
        hguid_.Set(qvdonetest::kHostGuid);
        placeholder_.Set(Line().Compose().c_str());
    }
    // The second build's combined file; empty when it failed.
    std::string Build() {
        unsigned char* combined = nullptr;
        int32_t length = 0;
        // The same time is passed on every call, so a change in the result comes from the done
        // file, the stats or the clock, not from this argument.
        if (!MakeQvDoneFileToDataCenter(&path_, &hguid_, &keys_, nullptr, &placeholder_,
                                        1709210096000, &combined, &length) ||
            combined == nullptr) {
            return "";
        }
        // The length is given because a zero byte in the combined file would otherwise end the
        // string early. The buffer belongs to the caller and is released with free once copied.
        std::string bytes(reinterpret_cast<char*>(combined), length);
        free(combined);
        return bytes;
    }
    // Plays the stats file of an earlier push: numbytesqvcf is the combined size that the next
    // build must not fall below. The file's name has to match what DerivePushNames gives for
    // kName, with _1 where the done file has _0.
    void WriteFloor(const std::string& value) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(qvdonetest::kDoneFolder) +
                                           "qv_sent\\qv_done_20240228_1_stats.xml",
                                       "<contents>\n<verify filename=\"x\" numbytesqvcf=\"" +
                                           value + "\" />\n</contents>\n"));
    }
    std::string BloatReport() {
        return sandbox_.ReadFile(std::string(qvdonetest::kReportsFolder) +
                                 "qvlist_qvdone_bloat.txt");
    }

    QvPushKeys keys_;
    QvString path_;
    QvString hguid_;
    QvString placeholder_;
};

TEST_F(DonePushBuildTest, NamesDerivedFromTheDoneFile) {
    QvPushNames names;
    QvString path("C:\\data\\qvbackup\\qvdatacenter\\qv_done_20240228_0.dat");
    EXPECT_TRUE(DerivePushNames(&path, &names));
    EXPECT_STREQ(names.pushName.GetCStr(), "qv_done_20240228_1.qvff");
    EXPECT_STREQ(names.pushDate.GetCStr(), "20240228");
    EXPECT_STREQ(names.indexEntryName.GetCStr(), "qv_index_20240228.dat");
    EXPECT_STREQ(names.destinationName.GetCStr(), "qv_comb_20240228_1.qvcf");
    EXPECT_STREQ(names.statsFile.GetCStr(),
                 "C:\\data\\qvbackup\\qvdatacenter\\qv_sent\\qv_done_20240228_1_stats.xml");
    // A name without a folder leaves the folder part empty, so the stats folder is only the suffix
    // and starts with the separator.
    QvString bare("qv_done_20240228_0.dat");
    DerivePushNames(&bare, &names);
    EXPECT_STREQ(names.statsFolder.GetCStr(), "\\qv_sent");
}

// The cases sit on both edges: 20070101 is still inside, and so is 20240303, three days after 29
// February 2024, while the day after it is out. A date of seven digits is refused, not padded.
TEST_F(DonePushBuildTest, DateWindowReachesThreeDaysAhead) {
    struct Case {
        const char* date;
        bool inside;
    } cases[] = {
        {"20061231", false}, {"20070101", true}, {"20240303", true},
        {"20240304", false}, {"2024030", false}, {"30240101", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDateStrBetween20070101AndNow(c.date), c.inside) << c.date;
    }
    EXPECT_FALSE(IsDateStrBetween20070101AndNow(nullptr));
}

TEST_F(DonePushBuildTest, CombinedFileIsFramedAndTheSameWhenBuiltTwice) {
    std::string first = Build();
    ASSERT_GT(first.size(), 120u);
    EXPECT_EQ(first.substr(0, 32), std::string("qvcf_vr1") + qvdonetest::kHostGuid);
    EXPECT_EQ(first.substr(32, 8), "20240228");
    // Each length is nine hexadecimal digits behind a three-letter tag: "qvx" at 40 with digits
    // from 43, "qvy" at 52 with digits from 55.
    size_t qvffLength = std::stoul(first.substr(43, 9), nullptr, 16);
    size_t indexLength = std::stoul(first.substr(55, 9), nullptr, 16);
    EXPECT_EQ(first.substr(40, 3), "qvx");
    EXPECT_EQ(first.substr(52, 3), "qvy");
    EXPECT_EQ(first.substr(64, 8), "bsbsbsbs");
    EXPECT_EQ(first.substr(72, 6), "qvff32");
    // 120 is what surrounds the two parts: the 72-byte header, the 8 bytes of "qvcf_end" and the
    // 40 characters of the SHA-1.
    EXPECT_EQ(first.size(), qvffLength + indexLength + 120);
    EXPECT_EQ(first.substr(72 + qvffLength + indexLength, 8), "qvcf_end");
    QvString sha1;
    // The hash covers everything before its own 40 characters, the end marker included.
    QvUtil::Sha1HexOfBuffer(first.data(), static_cast<int32_t>(first.size() - 40), &sha1);
    EXPECT_EQ(first.substr(first.size() - 40), sha1.GetCStr());
    // With the clock a minute further on, equal bytes show that the build takes no time of its own
    // into the file.
    sandbox_.Clock().Advance(60000);
    EXPECT_EQ(Build(), first);
}

TEST_F(DonePushBuildTest, SmallerThanTheLastPushIsBloatedByTheMissingBytes) {
    size_t plain = Build().size();
    struct Case {
        // How far the next build falls short of the floor. 399 and 400 lie on either side of the
        // step from a single line to a computed count; with whole-number division the second is 10
        // + 3 - 5 = 8.
        int64_t missing;
        const char* firstRound;
    } cases[] = {
        {399, "_bloated_1_lines\n"},
        {400, "_bloated_8_lines\n"},  // 10 + 4000 / 1024 - 5
    };
    for (const Case& c : cases) {
        std::string before = BloatReport();
        // The floor is measured afresh in each round, because bloat lines of the round before stay
        // in the done file and make it larger.
        WriteFloor(std::to_string(static_cast<int64_t>(Build().size()) + c.missing));
        std::string combined = Build();
        EXPECT_GE(static_cast<int64_t>(combined.size()),
                  static_cast<int64_t>(plain)) << c.missing;
        // The report grows from round to round, so only the text added since this round began is
        // looked at.
        std::string report = BloatReport().substr(before.size());
        EXPECT_EQ(report.substr(report.find("_bloated_"), strlen(c.firstRound)), c.firstRound)
            << report;
    }
}

// A floor no done file can reach comes from a damaged stats file: it must
// not fill the done file with bloat lines.
TEST_F(DonePushBuildTest, FloorBeyondReachIsTakenForADamagedStatsFile) {
    std::string before = ReadDoneFile(kName);
    // The first value fits 64 bits but would overflow when multiplied by ten, the second is past
    // the 32-bit limit of 2147483647, and the third fits 32 bits and is still out of reach.
    for (const char* value : {"9000000000000000000", "3000000000", "70000000"}) {
        WriteFloor(value);
        EXPECT_NE(Build(), "") << value;
        EXPECT_EQ(ReadDoneFile(kName), before) << value;
    }
    EXPECT_TRUE(Logged("cannot reach (size cap"));
}

TEST_F(DonePushBuildTest, BloatingThatWouldPassTheCapFailsThePush) {
    std::string before = ReadDoneFile(kName);
    WriteFloor(std::to_string(before.size() + 30000));
    int64_t saved = maxNumBytes;
    // The cap is set above the floor (50000 against 30000 over the done file's size), so the floor
    // is not dismissed as unreachable and it is the bloating that runs into the cap.
    maxNumBytes = static_cast<int64_t>(before.size()) + 50000;
    EXPECT_EQ(Build(), "");
    // maxNumBytes is a global and has to be put back for the tests that follow; the check before
    // it is an EXPECT, so a failure there still gets here.
    maxNumBytes = saved;
    EXPECT_EQ(ReadDoneFile(kName), before);
    EXPECT_TRUE(Logged("could not bloat the qvdone_ file by"));
}

TEST_F(DonePushBuildTest, EmptyDoneFileIsBloatedByOneLineAndMissingOneIsNothingToSend) {
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kName), ""));
    EXPECT_NE(Build(), "");
    EXPECT_EQ(BloatLineCount(kName), 1);
    QvString missing(DonePath("qv_done_20240101_0.dat").c_str());
    // Values that are neither null nor zero, so the checks below prove that the call itself resets
    // both. The pointer is never followed.
    unsigned char* combined = reinterpret_cast<unsigned char*>(1);
    int32_t length = 5;
    EXPECT_TRUE(MakeQvDoneFileToDataCenter(&missing, &hguid_, &keys_, nullptr, &placeholder_,
                                           1709210096000, &combined, &length));
    EXPECT_EQ(combined, nullptr);
    EXPECT_EQ(length, 0);
}

// A done file that the disk cannot show is not nothing to send (a push
// that went well): the push fails, and the file is not bloated. Stats of the
// last push whose facts are refused are read all the same: their floor
// still holds, so a smaller file never replaces the copy sent before.
TEST_F(DonePushBuildTest, ADoneFileOrStatsThatCannotBeLookedAtKeepThePushSafe) {
    const std::string before = ReadDoneFile(kName);
    // 400 bytes above the present size, so a build that ignored the stats would come out too
    // small.
    const size_t floor = Build().size() + 400;
    WriteFloor(std::to_string(floor));
    {
        unsigned char* combined = nullptr;
        int32_t length = 0;
        QvFaultyFileSystem faults;
        faults.FailFactsOf(kName, 1000);
        // Called directly because Build() returns an empty string both for a failed push and for
        // nothing to send, and here the two must be told apart.
        EXPECT_FALSE(MakeQvDoneFileToDataCenter(&path_, &hguid_, &keys_, nullptr, &placeholder_,
                                                1709210096000, &combined, &length));
        EXPECT_EQ(combined, nullptr);
    }
    EXPECT_EQ(ReadDoneFile(kName), before);
    std::string combined;
    {
        QvFaultyFileSystem faults;
        faults.FailFactsOf("_stats.xml", 1000);
        combined = Build();
    }
    EXPECT_GE(combined.size(), floor);
}

TEST_F(DonePushBuildTest, KeyMaterialNeedsThePublicKey) {
    QvPushKeys keys;
    QvString keyPath;
    // No key file has been written yet; the path is filled in all the same, so a caller can name
    // the file that is absent.
    EXPECT_EQ(MakePushKeys(&keys, &keyPath), QvPushKeysResult::kNoPublicKey);
    EXPECT_STREQ(keyPath.GetCStr(), "C:\\Program Files\\Quorvane\\userPub.pem");
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\userPub.pem",
                                   kQvDevelopmentDataCenterPublicKeyPem));
    EXPECT_EQ(MakePushKeys(&keys, nullptr), QvPushKeysResult::kMade);
    QvPushKeys again;
    EXPECT_EQ(MakePushKeys(&again, nullptr), QvPushKeysResult::kMade);
    // Two calls with one public key must give different AES keys.
    EXPECT_NE(memcmp(keys.aesKey, again.aesKey, 16), 0);
}

// Public keys of other sizes than the suite's 2048 bits: the 4096-bit one
// gives a 512-byte encrypted block, the 1024-bit one 128 bytes; the upload
// file's key block holds 256.
constexpr char k4096BitPublicKeyPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIICIjANBgkqhkiG9w0BAQEFAAOCAg8AMIICCgKCAgEAt6sRI0f873YAF4Baltpd\n"
    "kzgGsKeXhVeGIVGEKWkJ0cH6QchqdauxmR63yEn5lN7IJRSYAqV0vq13glIxu7jP\n"
    "c4EWyFtWnIzCV4XnNfYnkxpjNBgQ2ITryreQ39bMy6Wq5kGG37+3Zku58CULLTJQ\n"
    "9Djf0jZBbjPsup7sakk74Y1eRbsH/PG1i6JX3dy27jtN37UAEVXlrdcUGPS+13tj\n"
    "w5MlV/fnvldENAjnrbjJI0IIcc3DiZbtSRNyFdc3pyb2Z276n0uExZrOu2YslFzG\n"
    "H07WvOBa8LVUEneQIrvoxSgynsrHLwED9KRdG6TLVQycb1/YXC21GuacTPeKqh7M\n"
    "1DPnq+/PmwDmBSBnhyrsOdJoUK470VXEcVaFcvsKLbB+639JZXR0XsXOsF865sNr\n"
    "RcKyNchtVglirDE+VBRSQO5/3tpg0OZYJDX4QYLRPBl/qefsuyAOeHxfvPGkyHEq\n"
    "9dGdrd5aVyr4VycvjHQe/QvuMLnHXgMj5Kpi3P5dUKrAukakKwJH1RgVxtxsU6v8\n"
    "yY6ezQcY5TTPWa7TMnHU00ivWO9pF74sg+/kSdV9pG/b15WLxOP8rpl+NWRIpfkq\n"
    "YIU4Ntm3U43KRDYFnUrcbquBvqnlY7Xygi2q6rHq9GCaNmXYu5Bjo7aEIevLR34M\n"
    "MzRJz/6jGebJfbCclHMFHHkCAwEAAQ==\n"
    "-----END PUBLIC KEY-----\n";
constexpr char k1024BitPublicKeyPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCtDi3dkf108nzFViBXp75GeSwW\n"
    "oqjJeYQjYwmd7xcvfnEUiVtCFvgdAonFUkSdBGlxR5Pxxh4Wtq9PjlXzjucm/ar8\n"
    "eRTJVVwlSNtflcB4A5K/z/nkbKp3Uwphvyl+ViDrEmZxg6+xkyQzHPWLaOZEW+YT\n"
    "Sxu/x6b9hSrsJlal/QIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

TEST_F(DonePushBuildTest, KeyWhoseBlockDoesNotFitTheUploadFileIsRefusedNamingIt) {
    struct Case {
        const char* what;
        const char* pem;
        const char* logged;
    };
    const Case cases[] = {
        {"4096 bits", k4096BitPublicKeyPem, "(512 bytes where it holds 256)"},
        {"1024 bits", k1024BitPublicKeyPem, "(128 bytes where it holds 256)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\userPub.pem", c.pem));
        QvPushKeys keys;
        // Filled with a value other than zero first, so that the zeros found at the end can only
        // come from MakePushKeys.
        memset(&keys, 0x5A, sizeof keys);
        EXPECT_EQ(MakePushKeys(&keys, nullptr), QvPushKeysResult::kEncryptionFailed);
        EXPECT_TRUE(Logged(std::string("ERROR: MakePushKeys - the public key C:\\Program "
                                       "Files\\Quorvane\\userPub.pem does not fit the upload "
                                       "file's key block ") +
                           c.logged))
            << LogText();
        // Nothing of the refused key stays behind for a caller to send with.
        const unsigned char zeros[sizeof keys] = {};
        EXPECT_EQ(memcmp(&keys, zeros, sizeof keys), 0);
    }
}

}  // namespace
