// The push of a done file to the local data centre, started as a real
// process, which decodes the combined file with its own decoder and stores
// the done file it holds.
#include "donefiles/qvdonepush.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "donefiles/qvdonefiles_itest_support.h"
#include "donefiles/qvdoneresend.h"
#include "files/qvfile.h"
#include "pass/qvworkercount.h"
#include "qvfs.h"
#include "state/qvuiutil.h"
#include "targets/qvuploadtargets.h"

namespace {

using qvdonetest::Line;

constexpr char kName[] = "qv_done_20240228_0.dat";

// Appends a line to the done file once the first build has read it: the
// done file changes between the push's two builds.
class GrowingDoneFile : public QvForwardingFileSystem {
public:
    explicit GrowingDoneFile(const std::string& hostPath)
        : QvForwardingFileSystem(QvFileSystem::Default()), hostPath_(hostPath) {
        previous_ = QvFileSystem::Install(this);
    }
    ~GrowingDoneFile() override { QvFileSystem::Install(previous_); }
    bool Open(const std::string& path, QvOpenMode mode, QvHostRights rights, int* handle) override {
        bool opened = target_->Open(path, mode, rights, handle);
        if (opened && mode == QvOpenMode::kRead && firstRead_ < 0 &&
            path.find(kName) != std::string::npos) {
            firstRead_ = *handle;
        }
        return opened;
    }
    void Close(int handle) override {
        target_->Close(handle);
        if (handle == firstRead_ && !grown_) {
            grown_ = true;
            FILE* file = fopen(hostPath_.c_str(), "ab");
            fputs("# grown between the two builds\n", file);
            fclose(file);
        }
    }

private:
    std::string hostPath_;
    int firstRead_ = -1;
    bool grown_ = false;
    QvFileSystem* previous_ = nullptr;
};

// The host-information exchange gave up: it would have paused backups and
// ended the engine.
struct ExchangeGaveUp {
    int reason;
};

class ThrowingUploadTargetServices : public QvUploadTargetServices {
public:
    int NetworkState() override { return kQvNetworkOurCaAnswered; }
    [[noreturn]] void PauseAndExit(int reason, QvLockHandle*) override {
        throw ExchangeGaveUp{reason};
    }
};

class DonePushItest : public qvdonetest::DoneFilesDataCentreTest {
protected:
    void SetUp() override {
        DoneFilesDataCentreTest::SetUp();
        WriteLines(40);
        // The forced push asks the central authority first; its clock agrees
        // with the sandbox's.
        QvSetUploadTargetServicesForTesting(&services_);
        Control("POST", "localdc/hostinfo",
                "qvserver_time=" + std::to_string(sandbox_.Clock().NowGmtMilliseconds()));
        global_numThreadsWeAreUsingToSend = -1;
    }
    void TearDown() override {
        QvSetUploadTargetServicesForTesting(nullptr);
        global_numThreadsWeAreUsingToSend = -1;
        SetPushBuildsOneAfterTheOther(false);
        DoneFilesDataCentreTest::TearDown();
    }
    // How often text occurs in the log after its first `from` bytes.
    int LoggedTimes(const std::string& text, size_t from) const {
        std::string log = LogText();
        int times = 0;
        for (size_t at = log.find(text, from); at != std::string::npos;
             at = log.find(text, at + text.size())) {
            ++times;
        }
        return times;
    }
    void WriteLines(int count) { DoneFilesDataCentreTest::WriteLines(kName, count); }
    bool Push(bool* shrunk) { return DoneFilesDataCentreTest::Push(kName, shrunk); }
    std::string Stats() { return DoneFilesDataCentreTest::Stats(kName); }
    std::string StoredDoneFile() { return StoredHostFile("qvdone", kName); }

    ThrowingUploadTargetServices services_;
};

TEST_F(DonePushItest, PushedDoneFileReachesTheDataCentreWhole) {
    bool shrunk = true;
    GmtMillisLastQvDoneWasPushed = 0;
    EXPECT_TRUE(Push(&shrunk));
    EXPECT_FALSE(shrunk);
    EXPECT_EQ(StoredDoneFile(), ReadDoneFile(kName));
    std::string stats = Stats();
    EXPECT_NE(stats.find("<verify filename=\"qv_done_20240228_1.qvff\" crcqvff=\""),
              std::string::npos);
    EXPECT_NE(stats.find(" numbytesorig=\"" + std::to_string(ReadDoneFile(kName).size()) + "\""),
              std::string::npos);
    EXPECT_EQ(GmtMillisLastQvDoneWasPushed, kSandboxStartGmtMillis);

    // Lines appended since: pushed again, the stats file follows.
    WriteLines(60);
    EXPECT_TRUE(Push(&shrunk));
    EXPECT_EQ(StoredDoneFile(), ReadDoneFile(kName));
    EXPECT_NE(Stats().find(" numbytesorig=\"" + std::to_string(ReadDoneFile(kName).size()) + "\""),
              std::string::npos);
}

TEST_F(DonePushItest, SmallerThanTheStoredCopyIsBloatedUntilItIsNot) {
    bool shrunk = true;
    WriteLines(200);
    ASSERT_TRUE(Push(&shrunk));
    WriteLines(40);
    EXPECT_TRUE(Push(&shrunk));
    EXPECT_FALSE(shrunk);
    EXPECT_GT(BloatLineCount(kName), 0);
    EXPECT_EQ(StoredDoneFile(), ReadDoneFile(kName));
}

TEST_F(DonePushItest, DataCentreRefusingAShrunkFileIsReported) {
    bool shrunk = false;
    WriteLines(200);
    ASSERT_TRUE(Push(&shrunk));
    // Without the stats file the push cannot know the floor.
    ASSERT_TRUE(QvFile::ForceDeleteFile(
        (std::string(qvdonetest::kDoneFolder) + "qv_sent\\qv_done_20240228_1_stats.xml").c_str()));
    WriteLines(40);
    EXPECT_FALSE(Push(&shrunk));
    EXPECT_TRUE(shrunk);
    EXPECT_EQ(Stats(), "");
}

// A push the data centre took whose record could not be written: the data
// centre holds a longer combined file than the push on record, and refuses
// the next build of the same lines. The resend grows the done file until it
// is taken, instead of failing every pass until new versions are recorded.
TEST_F(DonePushItest, TheResendGrowsADoneFileWhosePushWasTakenButNotRecorded) {
    bool shrunk = false;
    WriteLines(200);
    ASSERT_TRUE(Push(&shrunk));
    WriteLines(210);
    const std::string stored = dataCentre_.Storage() + "/ca/" + qvdonetest::kHostGuid +
                               "/qvcomb/qv_comb_20240228_1.qvcf";
    {
        std::ofstream longer(stored, std::ios::binary | std::ios::app);
        longer << std::string(300, 'x');
        ASSERT_TRUE(longer.good()) << stored;
    }
    QvString hguid(qvdonetest::kHostGuid);
    EXPECT_TRUE(IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem(&hguid, &keys_, nullptr));
    EXPECT_TRUE(Logged("than the push on record, so growing it by bloat lines (round 1)"));
    EXPECT_GT(BloatLineCount(kName), 0);
    EXPECT_EQ(StoredDoneFile(), ReadDoneFile(kName));
    EXPECT_NE(Stats().find(" numbytesorig=\"" + std::to_string(ReadDoneFile(kName).size()) + "\""),
              std::string::npos);
}

TEST_F(DonePushItest, FailedPostLeavesTheStatsFile) {
    bool shrunk = true;
    ASSERT_TRUE(Push(&shrunk));
    std::string stats = Stats();
    WriteLines(50);
    SetFault("api/upload_qvcomb:status=500,times=1");
    EXPECT_FALSE(Push(&shrunk));
    EXPECT_FALSE(shrunk);
    EXPECT_EQ(Stats(), stats);
    EXPECT_TRUE(Logged("http post qv_done_ failed (not res=200"));
}

// Whether the second build follows the first or reads the done file beside
// it, it reads the file again on its own and catches a change.
TEST_F(DonePushItest, DoneFileThatChangesBetweenTheBuildsIsNotSent) {
    const std::string report =
        std::string(qvdonetest::kReportsFolder) + "qvstat_last_qvcf_mem_diff_found.txt";
    for (bool oneAfterTheOther : {true, false}) {
        SCOPED_TRACE(oneAfterTheOther ? "one after the other" : "side by side");
        SetPushBuildsOneAfterTheOther(oneAfterTheOther);
        ASSERT_TRUE(QvFile::ForceDeleteFile(report.c_str()) || sandbox_.ReadFile(report).empty());
        bool shrunk = true;
        {
            GrowingDoneFile growing(sandbox_.HostPath(DonePath(kName)));
            EXPECT_FALSE(Push(&shrunk));
        }
        EXPECT_EQ(StoredDoneFile(), "");
        EXPECT_EQ(sandbox_.ReadFile(report), "20240229");
    }
}

// The second build made beside the first sends the combined file (same
// keys, same clock) and logs the lines the two builds one after the other
// do; a pass of it made beside a first-build pass that ends in bloating is
// dropped without a trace, and the second build reads the bloated file.
TEST_F(DonePushItest, SecondBuildBesideTheFirstSendsWhatOneAfterTheOtherSends) {
    const std::string statsPath = StatsPath(kName);
    std::string statsOf[2];
    for (bool oneAfterTheOther : {true, false}) {
        SCOPED_TRACE(oneAfterTheOther ? "one after the other" : "side by side");
        SetPushBuildsOneAfterTheOther(oneAfterTheOther);
        WriteLines(40);
        QvBestEffort(QvFile::ForceDeleteFile(statsPath.c_str()), "test clean-up");
        bool shrunk = true;
        size_t from = LogText().size();
        ASSERT_TRUE(Push(&shrunk));
        statsOf[oneAfterTheOther ? 0 : 1] = Stats();
        EXPECT_EQ(LoggedTimes("Leaving CreateInRamQvIndexFileFromInRamQvDoneFile", from), 2);
        EXPECT_EQ(LoggedTimes("iteration 0 (best_case_no_iterations)", from), 2);
        EXPECT_EQ(LoggedTimes("Leaving MakeQvDoneFileToDataCenter", from), 1);
    }
    EXPECT_NE(statsOf[0].find(" sha1_qvcf=\""), std::string::npos);
    EXPECT_EQ(statsOf[0], statsOf[1]);

    // Smaller than the last push: the first build bloats, the second follows
    // the bloated file.
    for (bool oneAfterTheOther : {true, false}) {
        SCOPED_TRACE(oneAfterTheOther ? "one after the other" : "side by side");
        SetPushBuildsOneAfterTheOther(oneAfterTheOther);
        bool shrunk = true;
        WriteLines(200);
        ASSERT_TRUE(Push(&shrunk));
        WriteLines(40);
        size_t from = LogText().size();
        EXPECT_TRUE(Push(&shrunk));
        EXPECT_EQ(StoredDoneFile(), ReadDoneFile(kName));
        int bloatingRounds = LoggedTimes("NOW_BLOATING", from);
        EXPECT_GE(bloatingRounds, 1);
        EXPECT_EQ(LoggedTimes("Leaving CreateInRamQvIndexFileFromInRamQvDoneFile", from),
                  bloatingRounds + 2);
        EXPECT_EQ(LoggedTimes("Leaving MakeQvDoneFileToDataCenter", from), 1);
    }
}

TEST_F(DonePushItest, MissingDoneFileIsNothingToPush) {
    bool shrunk = true;
    QvString path(DonePath("qv_done_20240101_0.dat").c_str());
    QvString hguid(qvdonetest::kHostGuid);
    EXPECT_TRUE(TransmitQvDoneFileToDataCenter(&path, &hguid, &keys_, nullptr, &shrunk));
    EXPECT_TRUE(Logged("asked to send qvdone_ file that does not exist, ignoring this file"));
}

// The forced push answers false for a done file that does not exist, so
// "-pushqvdone" prints its failure line.
TEST_F(DonePushItest, ForcedPushNeedsAnExistingDoneFile) {
    QvString path(DonePath(kName).c_str());
    EXPECT_TRUE(ForceTransmitOneQvDoneFile(&path, nullptr));
    EXPECT_EQ(StoredDoneFile(), ReadDoneFile(kName));
    QvString missing(DonePath("qv_done_20240101_0.dat").c_str());
    EXPECT_FALSE(ForceTransmitOneQvDoneFile(&missing, nullptr));
    EXPECT_TRUE(Logged("returned: FALSE, so it is NOT on the central authority"));
}

// The stored answer of the central authority holds an old token: the forced
// push asks for a fresh answer (with the upload worker count set first) and
// its push carries the new token.
TEST_F(DonePushItest, ForcedPushCarriesTheTokenOfAFreshAnswer) {
    QvUiUtil::ForgetProcessWideStateForTesting();
    ASSERT_TRUE(sandbox_.WriteFile(
        std::string(qvdonetest::kReportsFolder) + "qvdc_synchostinfo.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<synchostinfo "
        "result=\"true\" qv_auth_token=\"qvt20240101000000_stale\" />\n</contents>\n"));
    Control("POST", "localdc/hostinfo", "qv_auth_token=qvt20240229123456_fresh");
    QvString path(DonePath(kName).c_str());

    EXPECT_TRUE(ForceTransmitOneQvDoneFile(&path, nullptr));

    EXPECT_GE(global_numThreadsWeAreUsingToSend, 1);
    const std::string form = StoredHostFile("qvcomb", "form.json");
    EXPECT_NE(form.find("qvt20240229123456_fresh"), std::string::npos) << form;
    EXPECT_EQ(form.find("qvt20240101000000_stale"), std::string::npos) << form;
    EXPECT_EQ(StoredDoneFile(), ReadDoneFile(kName));
}

TEST_F(DonePushItest, ForcedPushNeedsThisComputersHostGuid) {
    WriteInstallFile("999999999999999999999999", "100");
    QvString path(DonePath(kName).c_str());
    EXPECT_FALSE(ForceTransmitOneQvDoneFile(&path, nullptr));
    EXPECT_TRUE(Logged("Bad host guid filled with 9999s"));
    EXPECT_EQ(StoredDoneFile(), "");
}

TEST_F(DonePushItest, ResendPushesWhatChangedSinceItsLastPush) {
    const char* kOther = "qv_done_20240224_0.dat";
    const char* kThird = "qv_done_20240226_0.dat";
    WriteDoneFile(kOther, {Line().Compose()});
    WriteDoneFile(kThird, {Line().Compose()});
    WriteDoneFile("qv_done_20240227_12.dat", {Line().Compose()});
    QvString hguid(qvdonetest::kHostGuid);
    EXPECT_TRUE(IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem(&hguid, &keys_, nullptr));
    EXPECT_TRUE(Logged("found 3 locally_modified_qv_done that need transmitting."));
    EXPECT_TRUE(Logged("retransReason=missing_1_stats_xml_file"));

    // Untouched: nothing to resend.
    EXPECT_TRUE(IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem(&hguid, &keys_, nullptr));
    EXPECT_TRUE(Logged("found the system totally healthy_caught_up."));

    // One grew, one shrank, one lost its stats file; the second push fails.
    WriteDoneFile(kOther, {Line().Compose(), Line().Compose()});
    WriteLines(10);
    ASSERT_TRUE(QvFile::ForceDeleteFile((std::string(qvdonetest::kDoneFolder) +
                                         "qv_sent\\qv_done_20240226_1_stats.xml")
                                            .c_str()));
    SetFault("api/upload_qvcomb:status=500,times=1");
    EXPECT_FALSE(IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem(&hguid, &keys_, nullptr));
    EXPECT_TRUE(Logged("qv_done_itr_i=0, retrans_qvdone_FAIL retrans_reason=normal_catch_up_transmission"));
    EXPECT_TRUE(IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem(&hguid, &keys_, nullptr));
    EXPECT_TRUE(Logged("retransReason=unusual_qv_done_shrunk_transmission"));
    EXPECT_EQ(StoredFile(std::string("ca/") + qvdonetest::kHostGuid + "/qvdone/" + kThird),
              ReadDoneFile(kThird));
}

}  // namespace
