// The seven-hour self-heal gate: when the done files' self-heal runs, how
// often the gate asks its seven-hour rule, and the end of the pass when the
// self-heal changed a done file.
#include "send/qvselfhealgate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "donefiles/qvdonepush.h"
#include "pass/qvpassend.h"
#include "state/qvstate_test_support.h"

namespace {

constexpr int64_t kHour = 3600000;

// A self-heal whose last run the test sets, recording what the gate asks.
class RecordingSelfHeal : public QvSelfHealServices {
public:
    explicit RecordingSelfHeal(qvhost::QvTestClock& clock) : clock_(clock) {}
    bool SelfHealingHasBeenRunInLast7Hours() override {
        ++asked;
        return clock_.NowGmtMilliseconds() - lastRun < 7 * kHour;
    }
    bool SendLocallyModifiedDoneFiles(const QvString*, const QvPushKeys*, QvLockHandle*) override {
        ++pushes;
        return false;
    }
    bool SelfHealQvDoneFiles(const QvString*, const QvPushKeys*, QvLockHandle*) override {
        ++runs;
        return changesDoneFile;
    }
    void WriteSelfHealingLastRunTime() override { lastRun = clock_.NowGmtMilliseconds(); }

    int64_t lastRun = 0;
    int asked = 0;
    int pushes = 0;
    int runs = 0;
    bool changesDoneFile = false;

private:
    qvhost::QvTestClock& clock_;
};

class QvSelfHealGateTest : public QvStateTest {
protected:
    void SetUp() override {
        ForgetSelfHealGateStateForTesting();
        // A pass an earlier test marked failed would end with 1, not 0.
        ForgetPassFailureForTesting();
        previous_ = QvSetSelfHealServices(&selfHeal_);
    }
    void TearDown() override {
        QvSetSelfHealServices(previous_);
        ForgetSelfHealGateStateForTesting();
        ForgetPassFailureForTesting();
    }
    void Gate() {
        QvString hguid("0123456789abcdef01234567");
        QvPushKeys keys{};
        CheckIf_SelfHealing_HasBeenRunWithin7Hours_thenRunItIfAppropriate(
            "_SelfHealFinalAtEndOfTransmitRun_", &hguid, &keys, nullptr);
    }

    RecordingSelfHeal selfHeal_{sandbox_.Clock()};
    QvSelfHealServices* previous_ = nullptr;
};

TEST_F(QvSelfHealGateTest, RunsAtMostOnceInSevenHoursAndAsksAtMostHourlyAfterARun) {
    selfHeal_.lastRun = sandbox_.Clock().NowGmtMilliseconds() - 8 * kHour;
    Gate();
    EXPECT_EQ(selfHeal_.runs, 1);
    // The failed push of changed done files does not keep the self-heal back.
    EXPECT_EQ(selfHeal_.pushes, 1);
    EXPECT_EQ(selfHeal_.lastRun, sandbox_.Clock().NowGmtMilliseconds());
    EXPECT_NE(log_.Text().find("could not be pushed first, but yes_performing SelfHeal anyway"),
              std::string::npos);

    sandbox_.Clock().Advance(kHour / 2);
    Gate();
    EXPECT_EQ(selfHeal_.asked, 1);  // not asked within the hour
    sandbox_.Clock().Advance(kHour / 2 + 60000);
    Gate();
    EXPECT_EQ(selfHeal_.asked, 2);
    EXPECT_EQ(selfHeal_.runs, 1);
}

TEST_F(QvSelfHealGateTest, BeforeAnyRunTheRuleIsAskedEveryTime) {
    selfHeal_.lastRun = sandbox_.Clock().NowGmtMilliseconds() - 2 * kHour;
    Gate();
    sandbox_.Clock().Advance(60000);
    Gate();
    EXPECT_EQ(selfHeal_.asked, 2);
    EXPECT_EQ(selfHeal_.runs, 0);
}

TEST_F(QvSelfHealGateTest, ChangedDoneFileEndsThePass) {
    selfHeal_.lastRun = sandbox_.Clock().NowGmtMilliseconds() - 8 * kHour;
    selfHeal_.changesDoneFile = true;
    EXPECT_EXIT(Gate(), ::testing::ExitedWithCode(0), "");
}

// A self-heal that changes a done file ends the pass, but its time is
// recorded first: a repair that does not settle waits its seven hours like
// any other instead of running at every pass.
TEST_F(QvSelfHealGateTest, ASelfHealThatEndsThePassStillRecordsItsTime) {
    class Announcing : public RecordingSelfHeal {
    public:
        using RecordingSelfHeal::RecordingSelfHeal;
        void WriteSelfHealingLastRunTime() override {
            RecordingSelfHeal::WriteSelfHealingLastRunTime();
            fprintf(stderr, "self-heal time recorded\n");
        }
    } announcing{sandbox_.Clock()};
    QvSelfHealServicesScope scope(&announcing);
    announcing.lastRun = sandbox_.Clock().NowGmtMilliseconds() - 8 * kHour;
    announcing.changesDoneFile = true;
    EXPECT_EXIT(Gate(), ::testing::ExitedWithCode(0), "self-heal time recorded");
}

}  // namespace
