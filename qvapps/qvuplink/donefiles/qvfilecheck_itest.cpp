// The file check against the local data centre, started as a real process,
// which compares the request's verify elements with the combined files it
// holds and keeps the request it was sent.
#include "donefiles/qvfilecheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "donefiles/qvdonefiles_itest_support.h"
#include "donefiles/qvdoneresend.h"
#include "qvfaultyfilesystem.h"
#include "qvversion.h"

namespace {

constexpr char kFirst[] = "qv_done_20240226_0.dat";
constexpr char kSecond[] = "qv_done_20240228_0.dat";
constexpr char kSettings[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml";
constexpr char kSavedReply[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\qvdc_filecheck.xml";

class FileCheckItest : public qvdonetest::DoneFilesDataCentreTest {
protected:
    void SetUp() override {
        DoneFilesDataCentreTest::SetUp();
        // A login holding characters that would end the attribute.
        ASSERT_TRUE(sandbox_.WriteFile(
            kSettings,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
            "<myidentity online_hostname=\"box\" qvlogin=\"ann&amp;bo&quot;b@example.com\" />\n"
            "</contents>\n"));
    }
    std::string Request() { return StoredHostFile("filecheck", "request.xml"); }
    static std::string Header() {
        return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<filecheck>\n"
                           "<metainfo hguid=\"") +
               qvdonetest::kHostGuid + "\" version=\"" + kQvClientVersion +
               "\" qvlogin=\"ann&amp;bo&quot;b@example.com\" />\n\n";
    }
    // The first verify element of a stats file, with its LF.
    std::string StoredElement(const std::string& name) {
        std::string stats = Stats(name);
        size_t start = stats.find("<verify ");
        return start == std::string::npos ? "" : stats.substr(start, stats.find('\n', start) + 1 - start);
    }
};

TEST_F(FileCheckItest, WithoutDoneFilesTheRequestIsHeaderOnlyAndTheReplyIsSaved) {
    QvString reply("left over");
    ASSERT_TRUE(DoFileCheck(&reply));
    EXPECT_EQ(Request(), Header() + "\n</filecheck>\n");
    EXPECT_EQ(std::string(reply.GetCStr()), StoredHostFile("filecheck", "reply.xml"));

    // The saved copy has the time line before the metainfo, the reply none.
    std::string saved = sandbox_.ReadFile(kSavedReply);
    std::string inserted = "<local_computer_inserted gmt_date_time_written=\"";
    size_t at = saved.find(inserted);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(saved.find("\" />\n<metainfo ", at), at + inserted.size() + 14);
    EXPECT_EQ(saved.erase(at, inserted.size() + 14 + 5), reply.GetCStr());
    EXPECT_TRUE(Logged("Leaving successful DoFileCheck, processid="));
}

// A copy of the reply that cannot be saved leaves no half-written twin.
TEST_F(FileCheckItest, AReplyThatCannotBeSavedLeavesNoTemporary) {
    const std::vector<std::pair<const char*, std::function<void(QvFaultyFileSystem&)>>> faults = {
        {"write cut", [](QvFaultyFileSystem& f) { f.CutWritesTo("qvdc_filecheck.xml.tmp", 10); }},
        {"move refused", [](QvFaultyFileSystem& f) { f.FailMoves(1, 1000); }},
    };
    for (const auto& [name, fail] : faults) {
        QvString reply;
        {
            QvFaultyFileSystem faulty;
            fail(faulty);
            DoFileCheck(&reply);
        }
        EXPECT_FALSE(QvFile::FileExists((std::string(kSavedReply) + ".tmp").c_str())) << name;
    }
}

TEST_F(FileCheckItest, PushedFilesAreDescribedByTheirStatsAndChangedOnesRecalculated) {
    bool shrunk = false;
    WriteLines(kFirst, 30);
    WriteLines(kSecond, 40);
    ASSERT_TRUE(Push(kFirst, &shrunk));
    ASSERT_TRUE(Push(kSecond, &shrunk));
    std::string first = StoredElement(kFirst);
    std::string second = StoredElement(kSecond);
    ASSERT_NE(first, "");

    QvString reply;
    ASSERT_TRUE(DoFileCheck(&reply));
    std::string request = Request();
    EXPECT_NE(request.find(first), std::string::npos);
    EXPECT_NE(request.find(second), std::string::npos);
    EXPECT_EQ(request.size(), Header().size() + first.size() + second.size() + 14);
    EXPECT_NE(std::string(reply.GetCStr()).find("file_check_is_clean=\"true\""), std::string::npos);
    EXPECT_FALSE(Logged("RECALCULATING"));

    // Grown since its push: recalculated, so the data centre sees the change;
    // the stats file still records what was pushed.
    WriteLines(kSecond, 45);
    ASSERT_TRUE(DoFileCheck(&reply));
    EXPECT_TRUE(Logged("RECALCULATING qv_done_stats.xml file for: " + DonePath(kSecond)));
    EXPECT_EQ(StoredElement(kSecond), second);
    const std::string sent = Request();
    const size_t at = sent.find("<verify filename=\"qv_done_20240228_1.qvff\"");
    ASSERT_NE(at, std::string::npos) << sent;
    std::string recalculated = sent.substr(at, sent.find('\n', at) + 1 - at);
    EXPECT_NE(recalculated, second);
    EXPECT_NE(recalculated.find(" numbytesorig=\"" + std::to_string(ReadDoneFile(kSecond).size()) +
                                "\""),
              std::string::npos);
    EXPECT_NE(std::string(reply.GetCStr()).find("file_check_is_clean=\"false\""),
              std::string::npos);

    // The index body depends only on the lines: its SHA-1 is the push's.
    auto attribute = [](const std::string& element, const std::string& name) {
        size_t at = element.find(" " + name + "=\"") + name.size() + 3;
        return element.substr(at, element.find('"', at) - at);
    };
    ASSERT_TRUE(Push(kSecond, &shrunk));
    EXPECT_EQ(attribute(StoredElement(kSecond), "sha1_qvindex"),
              attribute(recalculated, "sha1_qvindex"));
}

// Lines appended since the push and a file check before the next push: the
// check must not record them as pushed, or the resend would skip them and
// the data centre never get them.
TEST_F(FileCheckItest, AFileCheckNeverRecordsAPushThatDidNotHappen) {
    bool shrunk = false;
    WriteLines(kFirst, 30);
    ASSERT_TRUE(Push(kFirst, &shrunk));
    WriteLines(kFirst, 35);
    QvString reply;
    ASSERT_TRUE(DoFileCheck(&reply));
    QvString hguid(qvdonetest::kHostGuid);
    EXPECT_TRUE(IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem(&hguid, &keys_, nullptr));
    EXPECT_TRUE(Logged("retransReason=normal_catch_up_transmission"));
    EXPECT_NE(StoredElement(kFirst).find(" numbytesorig=\"" +
                                         std::to_string(ReadDoneFile(kFirst).size()) + "\""),
              std::string::npos);
}

TEST_F(FileCheckItest, IncompleteStatsFileIsRecalculated) {
    bool shrunk = false;
    WriteLines(kFirst, 30);
    ASSERT_TRUE(Push(kFirst, &shrunk));
    std::string stats = Stats(kFirst);
    size_t at = stats.find(" numbytesqvcf=\"");
    stats.erase(at, stats.find('"', at + 15) + 1 - at);
    ASSERT_TRUE(sandbox_.WriteFile(StatsPath(kFirst), stats));
    QvString reply;
    ASSERT_TRUE(DoFileCheck(&reply));
    EXPECT_TRUE(Logged("ERROR: DoFileCheck - numbytesqvcf_A not found, might cause safety freeze"));
    EXPECT_TRUE(Logged("RECALCULATING qv_done_stats.xml file for: " + DonePath(kFirst) +
                       ", numBytesLocal=" + std::to_string(ReadDoneFile(kFirst).size()) +
                       ", numBytesServer=" + std::to_string(ReadDoneFile(kFirst).size())));
    EXPECT_NE(Stats(kFirst).find(" numbytesqvcf=\""), std::string::npos);
}

TEST_F(FileCheckItest, UnreadableDoneFileSendsNothing) {
    const char* kBroken = "qv_done_20240229_0.dat";
    WriteLines(kFirst, 30);
    WriteLines(kBroken, 30);
    WriteLines(kSecond, 30);
    QvString reply("left over");
    {
        QvFaultyFileSystem faulty;
        faulty.FailOpens(1, 5, kBroken);
        EXPECT_FALSE(DoFileCheck(&reply));
    }
    EXPECT_EQ(std::string(reply.GetCStr()), "");
    EXPECT_TRUE(Logged("ERROR: DoFileCheck - could not read file to encode: " + DonePath(kBroken)));
    EXPECT_TRUE(Logged("RECALCULATING qv_done_stats.xml file for: " + DonePath(kBroken) +
                       ", numBytesLocal=" + std::to_string(ReadDoneFile(kBroken).size()) +
                       ", numBytesServer=0"));
    EXPECT_EQ(Request(), "");
    EXPECT_EQ(Stats(kBroken), "");
}

// A done file whose size could not be looked at matches no record and was
// not pushed as it is: no check is asked for, and its record stays.
TEST_F(FileCheckItest, ADoneFileWhoseSizeCannotBeHadSendsNothing) {
    bool shrunk = false;
    WriteLines(kFirst, 30);
    ASSERT_TRUE(Push(kFirst, &shrunk));
    const std::string stats = Stats(kFirst);
    QvString reply("left over");
    {
        QvFaultyFileSystem faults;
        faults.FailFactsOf(kFirst, 1000);
        EXPECT_FALSE(DoFileCheck(&reply));
    }
    EXPECT_EQ(std::string(reply.GetCStr()), "");
    EXPECT_EQ(Request(), "");
    EXPECT_EQ(Stats(kFirst), stats);
    EXPECT_TRUE(Logged("ERROR: DoFileCheck - could not look at the size of a done file, so no check "
                       "is asked for: " +
                       DonePath(kFirst)));
    EXPECT_FALSE(Logged("RECALCULATING"));
}

// A stats file that is there but cannot be read is not a missing one: an
// element recalculated in its place would describe a push that may never
// have happened, and a self-heal would repair by the answer to it. No check
// is asked for, and the record stays as it was.
TEST_F(FileCheckItest, AStatsFileThatCannotBeReadSendsNothing) {
    const struct Case {
        const char* name;
        std::function<void(QvFaultyFileSystem&)> refuse;
    } cases[] = {
        {"facts, also of the opened file",
         [](QvFaultyFileSystem& faults) {
             faults.FailFactsOf("_stats.xml", 1000);
             faults.FailReadsOfAfterBytes("_stats.xml", 0);
         }},
        {"opens", [](QvFaultyFileSystem& faults) { faults.FailOpens(1000, 23, "_stats.xml"); }},
    };
    bool shrunk = false;
    WriteLines(kFirst, 30);
    ASSERT_TRUE(Push(kFirst, &shrunk));
    WriteLines(kFirst, 35);
    const std::string stats = Stats(kFirst);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvString reply("left over");
        {
            QvFaultyFileSystem faults;
            c.refuse(faults);
            EXPECT_FALSE(DoFileCheck(&reply));
        }
        EXPECT_EQ(std::string(reply.GetCStr()), "");
        EXPECT_EQ(Request(), "");
        EXPECT_EQ(Stats(kFirst), stats);
        EXPECT_TRUE(Logged("ERROR: DoFileCheck - could not read the push record of a done file, "
                           "so no check is asked for: " +
                           StatsPath(kFirst)));
        EXPECT_FALSE(Logged("RECALCULATING"));
    }
}

TEST_F(FileCheckItest, FailedPostSavesNoReply) {
    SetFault("api/filecheck:status=500,times=1");
    QvString reply;
    EXPECT_FALSE(DoFileCheck(&reply));
    EXPECT_TRUE(Logged("ERROR: HttpPostFileCheckToDataCenter failed, errStr="));
    EXPECT_EQ(sandbox_.ReadFile(kSavedReply), "");
}

TEST_F(FileCheckItest, MissingPublicKeySendsNothing) {
    ASSERT_TRUE(QvFile::ForceDeleteFile("C:\\Program Files\\Quorvane\\userPub.pem"));
    QvString reply;
    EXPECT_FALSE(DoFileCheck(&reply));
    EXPECT_TRUE(Logged("ERROR: could not read public key file: C:\\Program Files\\Quorvane\\userPub.pem"));
    EXPECT_EQ(Request(), "");
}

}  // namespace
