#include "loop/qvjobqueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvwarden_test_support.h"
#include "text/qvstring.h"

namespace {

constexpr int64_t kTwoHours = 7200000;

class QvJobQueueTest : public ::testing::Test {
protected:
    int64_t Monotonic() { return warden_.Clock().MonotonicMilliseconds(); }
    QvwardenSandbox warden_;
};

// Jobs queued together start one at a time, a minute apart, in queue order.
TEST_F(QvJobQueueTest, QueuedJobsRunAMinuteApartInOrder) {
    QueuePeriodicJob(kJobNormalScan);
    QueuePeriodicJob(kJobWirelessList);
    QueuePeriodicJob(kJobConnectivityReport);
    RunDueQueuedJob(Monotonic());
    RunDueQueuedJob(Monotonic());
    EXPECT_EQ(warden_.TakeStarts(), std::vector<std::string>{warden_.Command("qvscanner.exe")});
    warden_.Clock().Advance(59999);
    RunDueQueuedJob(Monotonic());
    EXPECT_TRUE(warden_.TakeStarts().empty());
    warden_.Clock().Advance(1);
    RunDueQueuedJob(Monotonic());
    EXPECT_EQ(warden_.TakeStarts(),
              std::vector<std::string>{warden_.Command("qvuplink.exe", "-silentlistwireless")});
    warden_.Clock().Advance(60000);
    RunDueQueuedJob(Monotonic());
    EXPECT_EQ(warden_.TakeStarts(),
              std::vector<std::string>{warden_.Command("qvuplink.exe", "-testify")});
    EXPECT_TRUE(QvwardenJobQueue().empty());
}

// The override can only bring long-term mode earlier: 0 to 21 days; any
// other value, a longer element name or no "days" leaves the default 22.
TEST_F(QvJobQueueTest, LongTermOverrideTakesZeroToTwentyOneDays) {
    struct Case {
        const char* element;
        int32_t threshold;
        const char* logged;
    } cases[] = {
        {"<qvwarden_long_term_mode_override days=\"0\" />", 0,
         "qvwarden is using Long Term Mode override of 0 day(s)"},
        {"<qvwarden_long_term_mode_override days=\"21\"/>", 21, nullptr},
        {"<qvwarden_long_term_mode_override days=\"22\" />", 22,
         "has invalid 'days' attribute (22), long term mode override not engaged"},
        {"<qvwarden_long_term_mode_override days=\"soon\" />", 22,
         "invalid 'days' attribute (soon)"},
        {"<qvwarden_long_term_mode_override />", 22, "'days' attribute not found"},
        {"<qvwarden_long_term_mode_override_old days=\"3\" />", 22, nullptr},
        {"", 22, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        warden_.WriteSettings("continuously", std::string(c.element) + "\n");
        CheckAndGetLongTermModeOverride();
        EXPECT_EQ(GetLongTermThresholdDays(), c.threshold);
        if (c.logged != nullptr) {
            EXPECT_NE(warden_.Log().find(c.logged), std::string::npos);
        }
    }
}

// The slot is this computer's fixed offset in each two-hour period: a start
// exactly on it keeps it, one millisecond later moves it two hours on. Once
// due, the version fetch and the download go to the front of the queue.
TEST_F(QvJobQueueTest, AutoUpdateSlotIsAFixedOffsetOfTheTwoHourPeriod) {
    // Worked out by hand for the fixture's GUID "001080d06010f07010800000":
    // its SHA-1 is 6c4d58f48e5116afe71cf822f0cd744e8245ecd3, byte 15 is 0x4e
    // (78) and byte 10 is 0xf8 (248), so v = 78 * 256 + 248 = 20216 and the
    // delay is 20216 mod 7200 = 5816 seconds into each two-hour period.
    ASSERT_EQ(QvwardenSandbox::Hguid(), "001080d06010f07010800000");
    const QvString hguid(QvwardenSandbox::Hguid().c_str());
    const int64_t period = 1709208000000;  // a multiple of two hours
    const int64_t slot = period + 5816 * 1000;
    EXPECT_EQ(ComputeFirstAutoUpdateSlot(&hguid, period), slot);
    EXPECT_EQ(ComputeFirstAutoUpdateSlot(&hguid, slot), slot);
    EXPECT_EQ(ComputeFirstAutoUpdateSlot(&hguid, slot + 1), slot + kTwoHours);
    EXPECT_NE(warden_.Log().find("Autoupdate delay time 5816\n"), std::string::npos);

    QueuePeriodicJob(kJobChangeLogCleanup);
    int64_t next = slot;
    QueueAutoUpdateJobsIfDue(&next, slot - 1);
    EXPECT_EQ(QvwardenJobQueue().size(), 1u);
    QueueAutoUpdateJobsIfDue(&next, slot + 5 * kTwoHours + 3);
    EXPECT_EQ(next, slot + 6 * kTwoHours);
    ASSERT_EQ(QvwardenJobQueue().size(), 3u);
    EXPECT_EQ(QvwardenJobQueue()[0].type, kJobClientVersionFetch);
    EXPECT_EQ(QvwardenJobQueue()[1].type, kJobAutoUpdateDownload);
    EXPECT_EQ(QvwardenJobQueue()[2].type, kJobChangeLogCleanup);
}

// A clock set back a day would leave the slot a day ahead; the slot is
// taken afresh from the new time instead, so the updates are not held back.
TEST_F(QvJobQueueTest, AClockSetBackDoesNotHoldTheAutoUpdateSlotBack) {
    const QvString hguid(QvwardenSandbox::Hguid().c_str());
    const int64_t now = 1709208000000;
    const int64_t first = ComputeFirstAutoUpdateSlot(&hguid, now);
    int64_t next = first;
    // A day is twelve whole periods: the slot a day earlier is this
    // computer's same offset, a day before the first.
    const int64_t dayEarlier = now - 86400000;
    QueueAutoUpdateJobsIfDue(&next, dayEarlier);
    EXPECT_EQ(next, first - 86400000);
    EXPECT_TRUE(QvwardenJobQueue().empty());
    QueueAutoUpdateJobsIfDue(&next, next);
    EXPECT_EQ(QvwardenJobQueue().size(), 2u);
}

// The loop offers the slot on every iteration: an offer made exactly on the
// slot queues the two jobs once, and the iterations after it (the same
// millisecond, a second later) queue nothing more until the next slot.
TEST_F(QvJobQueueTest, AnOfferExactlyOnTheSlotQueuesTheJobsOnce) {
    const QvString hguid(QvwardenSandbox::Hguid().c_str());
    const int64_t slot = ComputeFirstAutoUpdateSlot(&hguid, 1709208000000);
    int64_t next = slot;
    for (int64_t now : {slot, slot, slot + 1000, slot + kTwoHours - 1}) {
        QueueAutoUpdateJobsIfDue(&next, now);
    }
    EXPECT_EQ(next, slot + kTwoHours);
    EXPECT_EQ(QvwardenJobQueue().size(), 2u);
    QueueAutoUpdateJobsIfDue(&next, slot + kTwoHours);
    EXPECT_EQ(QvwardenJobQueue().size(), 4u);
}

}  // namespace
