// The upload target refresh against the local data centre: the exchange with
// the central authority, the API servers' targets, and every way the refresh
// gives up.
#include "targets/qvuploadtargets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostsync/qvhostsync_test_support.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "pass/qvworkercount.h"
#include "runtime/qvuplinkglobals.h"

namespace {

using Strings = std::vector<std::string>;

// The refresh gave up: it would have paused backups with this reason and
// ended the process.
struct Paused {
    int reason;
};

// Stands in for the network test and the pause, so a test can pick the verdict and see the pause
// reason while its own process lives on.
class RecordingServices : public QvUploadTargetServices {
public:
    int NetworkState() override {
        ++networkTests;
        return verdict;
    }
    // The throw keeps the noreturn promise: control leaves through the exception, so nothing in
    // the refresh after the pause runs. The lock handle is ignored.
    [[noreturn]] void PauseAndExit(int reason, QvLockHandle*) override { throw Paused{reason}; }

    int verdict = kQvNetworkOurCaAnswered;
    int networkTests = 0;
};

// Each test gets a fresh data centre, cleared slot tables and reset counters, since the engine
// keeps all of these in globals that would carry over from the test before.
class QvUploadTargetRefreshTest : public QvHostSyncTest {
protected:
    void SetUp() override {
        StartDataCentre();
        WriteSettings("online_hostname=\"annspc\" qvlogin=\"ann@example.com\"");
        WriteData("qvreports\\qvdc_synchostinfo.xml", "<contents qvgeoloc=\"false\" />\n");
        // The server's clock agrees with the sandbox's.
        SetHostInfo("qvserver_time=" + std::to_string(sandbox_.Clock().NowGmtMilliseconds()));
        // The engine now holds a pointer into this fixture, so TearDown has to take it back before
        // services_ is destroyed.
        QvSetUploadTargetServicesForTesting(&services_);
        QvClearUploadSlotTargets();
        // With the last miss at 0, the first refresh of a test finds no recent exchange and goes
        // to the central authority.
        global_millisOfLastCacheMiss = 0;
        global_numCacheMisses = 0;
        global_numCacheHits = 0;
        global_chokeLevel = 0;
        global_chokeHguidsFirstChar.Set(kQvEveryHostGuidFirstChar);
        // Three slots are in use unless a test says otherwise; the three-entry tables expected
        // below rest on this number.
        global_numThreadsWeAreUsingToSend = 3;
        // A pass an earlier test marked failed would turn the orderly end
        // of a refresh that gives up into exit code 1.
        ForgetPassFailureForTesting();
    }
    void TearDown() override {
        QvSetUploadTargetServicesForTesting(nullptr);
        ForgetPassFailureForTesting();
        QvHostSyncTest::TearDown();
    }

    // The refresh into the engine's table; the pause reason when it gave up.
    int Refresh() {
        try {
            DoHttpPost_ToApiServersToRefreshUploadUrls_GetMany_qv_cvt_Back(
                &global_qv_cvt, &global_qv_upload_url, &global_fallback_qv_cvt,
                &global_fallback_qv_upload_url, nullptr);
        } catch (const Paused& paused) {
            return paused.reason;
        }
        return -1;
    }

    // Shows each slot as "cvt@url", only for the slots in use, so entries beyond the thread count
    // are not compared.
    static Strings Table(const QvString (&cvts)[kQvNumUploadSlots],
                         const QvString (&urls)[kQvNumUploadSlots]) {
        Strings slots;
        for (int i = 0; i < global_numThreadsWeAreUsingToSend; ++i) {
            slots.push_back(std::string(cvts[i].GetCStr()) + "@" + urls[i].GetCStr());
        }
        return slots;
    }
    static Strings Primary() { return Table(global_qv_cvt, global_qv_upload_url); }
    static Strings Fallback() { return Table(global_fallback_qv_cvt, global_fallback_qv_upload_url); }

    // The API server's targets: vault i+1 at pod member i+1.
    static std::string ApiTarget(int i) {
        char text[128];
        std::snprintf(text, sizeof text, "c100_v%07d_t0001@https://pod-100-%04d-%02d.%s/", i + 1,
                      i + 1, i + 1, kQvDevelopmentDomain);
        return text;
    }
    // The answer's single target without a slot number, which slots fall back on when they have no
    // usable target of their own.
    static std::string TopLevel() {
        return std::string("c100_v0000001_t0001@https://ul100-v001.") + kQvDevelopmentDomain + "/";
    }

    RecordingServices services_;
};

TEST_F(QvUploadTargetRefreshTest, FirstRefreshOfARunAsksTheCentralAuthority) {
    SetHostInfo("choke_level=3\nchoke_hguids_firstchar=0a");
    WriteData("qvreports\\qvstat_totalbackup.xml", "<contents totnumfilesforbackup=\"1\" />");
    WriteData("qvreports\\qvstat_remainingbackup.xml", "<contents remainingnumfilesforbackup=\"1\" />");
    EXPECT_EQ(-1, Refresh());
    EXPECT_EQ(Strings({ApiTarget(0), ApiTarget(1), ApiTarget(2)}), Primary());
    // The three targets lie in three vaults, so each slot falls back to the next one, and slot 2
    // wraps round to slot 0.
    EXPECT_EQ(Strings({ApiTarget(1), ApiTarget(2), ApiTarget(0)}), Fallback());
    EXPECT_EQ(1, global_numCacheMisses);
    EXPECT_EQ(sandbox_.Clock().NowGmtMilliseconds(), global_millisOfLastCacheMiss);
    EXPECT_EQ(3, global_chokeLevel);
    EXPECT_STREQ("0a", global_chokeHguidsFirstChar.GetCStr());
    // The number of targets requested is the thread count set in SetUp.
    EXPECT_EQ("3", StoredField("sync_host_info", "num_qvcvt_requested"));
    // The exchange's testimony went along.
    EXPECT_FALSE(StoredForHost("host_testimony/form.json").empty());
}

TEST_F(QvUploadTargetRefreshTest, WithinTheHourTheApiServersAnswer) {
    EXPECT_EQ(-1, Refresh());
    Control("DELETE", "localdc/faults", "");
    // With the central authority failing from here on, the next refresh can only succeed if it
    // does not ask it.
    SetFault("api/sync_host_info:status=500");
    // 3,600,000 ms after the miss is still within the hour: the limit itself counts as a hit.
    sandbox_.Clock().Advance(3600000);
    // A smaller thread count makes the new table differ from the first one. With two slots, slot 1
    // now wraps round to slot 0 for its fallback.
    global_numThreadsWeAreUsingToSend = 2;
    EXPECT_EQ(-1, Refresh());
    EXPECT_EQ(1, global_numCacheHits);
    EXPECT_EQ(Strings({ApiTarget(0), ApiTarget(1)}), Primary());
    EXPECT_EQ(Strings({ApiTarget(1), ApiTarget(0)}), Fallback());
    // One millisecond more and the central authority is asked again (and
    // cannot be reached here).
    sandbox_.Clock().Advance(1);
    // Now 3,600,001 ms have passed since the miss. Had the hit moved the time of the last miss,
    // this refresh would still be answered by the API servers.
    EXPECT_EQ(kPauseOffline, Refresh());
    EXPECT_EQ(1, services_.networkTests);
}

TEST_F(QvUploadTargetRefreshTest, ApiServersFailingTwicePauseByTheNetworkVerdict) {
    EXPECT_EQ(-1, Refresh());
    // Set only after a good first refresh, so that the next one falls within the hour and goes to
    // the API servers.
    SetFault("api2/get_r5_upload_urls:status=500");
    services_.verdict = kQvNetworkOnlyOthersAnswered;
    // The total slept so far is taken first, so that only the waiting between the two failed
    // attempts is measured.
    const int64_t slept = sandbox_.Clock().SleptMilliseconds();
    // Only other hosts answered the network test, so the network works and the central authority
    // is the one taken to be down.
    EXPECT_EQ(kPauseCaDownButNetworkAlive, Refresh());
    EXPECT_GE(sandbox_.Clock().SleptMilliseconds() - slept, 2000);
    EXPECT_NE(std::string::npos, log_.Text().find("returned false ITERATION_1"));
    // A verdict that the central authority is fine says offline, with an error.
    services_.verdict = kQvNetworkOurCaAnswered;
    EXPECT_EQ(kPauseOffline, Refresh());
    EXPECT_NE(std::string::npos, log_.Text().find("unknown network state, saying offline"));
}

TEST_F(QvUploadTargetRefreshTest, NoStorageIdPausesWithReasonTwo) {
    // Each answer follows a good pair and replaces one half of it: a refusal, an id of 18
    // characters instead of 19, an http address, and a name with no value.
    for (const char* answer : {"qv_cvt=NO_CVT", "qv_cvt=c100_v0000001_t000",
                               "qv_upload_url=http://ul100-v001.quorvane.dev/", "qv_upload_url"}) {
        SetHostInfo(std::string("qv_cvt=c100_v0000001_t0001\nqv_upload_url=https://x/\n") + answer);
        EXPECT_EQ(kPauseCaWillNotGiveStorageId, Refresh()) << answer;
        // A refused answer does not count as a miss, so the counter stays at 0 through all the
        // rounds.
        EXPECT_EQ(0, global_numCacheMisses) << answer;
    }
}

TEST_F(QvUploadTargetRefreshTest, ServerClockDaysAwayPausesTheRun) {
    // Four days are 345,600,000 ms. A server one millisecond further behind is refused, while one
    // exactly four days ahead is accepted below. Time passing during the test widens the first
    // offset and narrows the second, so neither result can flip.
    SetHostInfo("qvserver_time=" +
                std::to_string(sandbox_.Clock().NowGmtMilliseconds() - 345600001));
    EXPECT_EQ(kPauseCaWillNotGiveStorageId, Refresh());
    EXPECT_NE(std::string::npos, log_.Text().find("more than 4 day clock offset, so we are simulating"));
    SetHostInfo("qvserver_time=" +
                std::to_string(sandbox_.Clock().NowGmtMilliseconds() + 345600000));
    EXPECT_EQ(-1, Refresh());
}

TEST_F(QvUploadTargetRefreshTest, CentralAuthorityOutOfReachIsTriedTwice) {
    SetFault("api/sync_host_info:status=500");
    services_.verdict = kQvNetworkNothingAnswered;
    EXPECT_EQ(kPauseOffline, Refresh());
    EXPECT_NE(std::string::npos, log_.Text().find("tried twice, stopping for now"));
    // At least 15 seconds pass on the sandbox clock before the refresh gives up, which covers the
    // wait between the two tries.
    EXPECT_GE(sandbox_.Clock().SleptMilliseconds(), 15000);
}

// Calls the exchange directly, without the refresh around it, so tests can look at the output
// parameters and at the slots it fills from the answer alone.
class QvUploadTargetExchangeTest : public QvUploadTargetRefreshTest {
protected:
    // The exchange into the engine's table with or without the choke values;
    // whether it put the caller to sleep.
    bool Exchange(bool withChoke) {
        bool sleep = false;
        // 99 and "untouched" are values the exchange would not produce itself, so finding them
        // afterwards proves it wrote nothing there.
        int level = 99;
        QvString firstChars("untouched");
        DoHttpPostSyncHostInfoGetMany_qv_cvt_Back(
            global_numThreadsWeAreUsingToSend, &global_qv_cvt, &global_qv_upload_url,
            &global_fallback_qv_cvt, &global_fallback_qv_upload_url, nullptr, &sleep,
            withChoke ? &level : nullptr, withChoke ? &firstChars : nullptr);
        // Copied out even when the choke values were not asked for, so that a test can check the
        // start values survived.
        level_ = level;
        firstChars_ = firstChars.GetCStr();
        return sleep;
    }
    int level_ = 0;
    std::string firstChars_;
};

TEST_F(QvUploadTargetExchangeTest, WithoutTheApiServerSlotsTakeTheAnswersPerSlotTargets) {
    SetFault("api2/get_r5_upload_urls:status=500");
    // Slot 1 gets a good target. Slot 2 has a good id but an http address, so it takes the
    // top-level target, as does slot 0, which has no numbered entry.
    SetHostInfo("qv_cvt01=c100_v0000002_t0002\nqv_upload_url01=https://pod-100-0002-02.x/\n"
                "qv_cvt02=c100_v0000003_t0003\nqv_upload_url02=http://pod-100-0003-03.x/");
    EXPECT_FALSE(Exchange(false));
    EXPECT_EQ(Strings({TopLevel(), "c100_v0000002_t0002@https://pod-100-0002-02.x/", TopLevel()}),
              Primary());
    // Slots 0 and 2 share vault 1, so both fall back to slot 1 in vault 2. Slot 1 searches from
    // slot 2 on and finds the top-level target there.
    EXPECT_EQ(Strings({"c100_v0000002_t0002@https://pod-100-0002-02.x/", TopLevel(),
                       "c100_v0000002_t0002@https://pod-100-0002-02.x/"}),
              Fallback());
    EXPECT_NE(std::string::npos,
              log_.Text().find("asked for qv_cvt for thread 2 but XML or JSON failed to deliver"));
}

// A per-slot storage id of the right length but not of the form (a tab
// would split every done line written with it) is passed over for the
// top-level target, as a missing one is.
TEST_F(QvUploadTargetExchangeTest, PerSlotStorageIdsNotOfTheFormArePassedOver) {
    SetFault("api2/get_r5_upload_urls:status=500");
    // The first id has an "x" where "t" belongs and the second is in upper case. Both addresses
    // are good, so only the ids can cause the refusal.
    SetHostInfo("qv_cvt01=c100_v0000002_x0002\nqv_upload_url01=https://pod-100-0002-02.x/\n"
                "qv_cvt02=C100_V0000003_T0003\nqv_upload_url02=https://pod-100-0003-03.x/");
    EXPECT_FALSE(Exchange(false));
    EXPECT_EQ(Strings({TopLevel(), TopLevel(), TopLevel()}), Primary());
    EXPECT_NE(std::string::npos,
              log_.Text().find("asked for qv_cvt for thread 1 but XML or JSON failed to deliver"));
    EXPECT_NE(std::string::npos,
              log_.Text().find("asked for qv_cvt for thread 2 but XML or JSON failed to deliver"));
}

// The upload token in the reply is never written to the log whole.
TEST_F(QvUploadTargetExchangeTest, TheRepliesLineMasksTheUploadToken) {
    const std::string token = "20240229101010_the_account_token_0123456789";
    SetHostInfo("qv_auth_token=" + token);
    Exchange(false);
    const std::string log = log_.Text();
    // This must hold before the rest means anything: without the reply's line in the log, the
    // token would be absent for the wrong reason.
    ASSERT_NE(std::string::npos, log.find("Successful call to DoHttpPostSyncHostInfo returned XML:"))
        << log;
    EXPECT_NE(std::string::npos, log.find("qv_auth_token=\"xXxXxXx\"")) << log;
    EXPECT_EQ(std::string::npos, log.find(token)) << log;
}

TEST_F(QvUploadTargetExchangeTest, ChokeValuesAreReadOnlyWhenAsked) {
    // 10 is the highest level accepted. A level that is too high, not a number or without a value
    // becomes 0 and discards the first characters too, whereas missing first characters leave a
    // good level of 4 standing.
    const struct {
        const char* lines;
        int level;
        const char* firstChars;
    } cases[] = {
        {"choke_level=10\nchoke_hguids_firstchar=8", 10, "8"},
        {"choke_level=11\nchoke_hguids_firstchar=8", 0, kQvEveryHostGuidFirstChar},
        {"choke_level=abc\nchoke_hguids_firstchar=8", 0, kQvEveryHostGuidFirstChar},
        {"choke_level=4\nchoke_hguids_firstchar", 4, kQvEveryHostGuidFirstChar},
        {"choke_level\nchoke_hguids_firstchar=8", 0, kQvEveryHostGuidFirstChar},
    };
    for (const auto& c : cases) {
        SetHostInfo(c.lines);
        EXPECT_FALSE(Exchange(true)) << c.lines;
        EXPECT_EQ(c.level, level_) << c.lines;
        EXPECT_EQ(c.firstChars, firstChars_) << c.lines;
    }
    // A level of 7 that survives the exchange shows that it reports through its parameters and
    // does not touch the global itself.
    global_chokeLevel = 7;
    EXPECT_FALSE(Exchange(false));
    EXPECT_EQ(99, level_);
    EXPECT_EQ("untouched", firstChars_);
    EXPECT_EQ(7, global_chokeLevel);
}

using QvUploadTargetRefreshDeathTest = QvUploadTargetRefreshTest;

TEST_F(QvUploadTargetRefreshDeathTest, GivingUpPausesBackupsAndEndsTheProcess) {
    // Puts the real services back, so that giving up really writes the pause and ends the process.
    QvSetUploadTargetServicesForTesting(nullptr);
    SetHostInfo("qv_cvt=no_cvt");
    // The stop flag is laid down beforehand so that its removal on the way out can be seen.
    WriteData("qvuplink_stop_flag.txt", "1");
    // The exit happens in a child process, whose memory is lost to this one. The checks below
    // therefore read the files it left behind; the empty pattern accepts any error output.
    EXPECT_EXIT(Refresh(), testing::ExitedWithCode(0), "");
    EXPECT_NE(std::string::npos, ReadData("pauseinfo.xml").find("ca_will_not_give_storage_id"));
    EXPECT_FALSE(DataExists("qvuplink_stop_flag.txt"));
    EXPECT_NE(std::string::npos, ReadData("overviewstatus.xml").find("not_running"));
}

}  // namespace
