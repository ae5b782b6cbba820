// The main window's status poll, tick by tick.
#include "qvstatuspoll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "qvpanel_test_support.h"

namespace {

// The three answers of one tick.
struct Out {
    bool refresh;
    bool changed;
    bool transmitting;
    // EXPECT_EQ needs this to compare the three answers of a tick in one step.
    bool operator==(const Out& o) const {
        return refresh == o.refresh && changed == o.changed && transmitting == o.transmitting;
    }
};

// Lets a failed comparison print the flags by name instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Out& o) {
    return os << "{refresh=" << o.refresh << " changed=" << o.changed
              << " transmitting=" << o.transmitting << "}";
}

// Gives each test its own poll, so tick numbers start at 1 and no texts are left over from another
// test. The status files start with an idle engine and 10 files remaining.
class QvStatusPollTest : public QvPanelTest {
protected:
    QvStatusPollTest() {
        WriteInterfaceTexts(
            "MainDialog_Button_BackupNow=\"Backup Now\" "
            "MainDialog_Button_PauseBackup=\"Pause Backup\" "
            "MainDialog_RemainingFiles=\"Remaining:\" files=\"files\"");
        EngineFiles("not_running", 10);
    }
    // The status files: the engine's state and the files remaining.
    void EngineFiles(const char* state, int remaining) {
        ASSERT_TRUE(WriteData("overviewstatus.xml", std::string("<o cur_state=\"") + state +
                                                        "\" current_file=\"none\" />"));
        ASSERT_TRUE(WriteData("qvreports\\qvstat_remainingbackup.xml",
                              "<r remainingnumfilesforbackup=\"" + std::to_string(remaining) +
                                  "\" remainingnumbytesforbackup=\"2048\" />"));
        ASSERT_TRUE(WriteData("qvreports\\qvstat_totalbackup.xml",
                              "<t totnumfilesforbackup=\"99\" totnumbytesforbackup=\"4096\" />"));
    }
    Out Tick(bool shown) {
        // All three start as true, so an answer of false proves that the poll cleared it.
        Out out{true, true, true};
        poll_.Tick(shown, &out.refresh, &out.changed, &out.transmitting);
        return out;
    }
    // Runs ticks up to (not including) the one numbered next.
    void TickUpTo(uint64_t next, bool shown) {
        // Stops with the count at next - 1, so the caller's following Tick is number next. It does
        // nothing when that point is already reached or passed.
        while (poll_.TickCount() + 1 < next) {
            Tick(shown);
        }
    }
    QvMainWindowStatusPoll poll_;
};

// Hidden ticks 1 to 399 must leave the status files alone even though the engine is transmitting.
TEST_F(QvStatusPollTest, HiddenWindowRereadsOnlyEveryFourHundredthTick) {
    EngineFiles("transmitting", 10);
    for (uint64_t tick = 1; tick < 400; ++tick) {
        ASSERT_EQ((Out{false, false, false}), Tick(false)) << tick;
    }
    EXPECT_FALSE(global_backupIsTransmitting);          // never read
    EXPECT_EQ((Out{true, false, false}), Tick(false));  // the 400th: read, nothing compared
    EXPECT_TRUE(global_backupIsTransmitting);
    // The 400th tick re-reads the files but composes no texts while hidden, so no button text has
    // been kept.
    EXPECT_TRUE(poll_.LastButtonText().IsEmpty());
}

TEST_F(QvStatusPollTest, ShownWindowComparesTextsOnEvenTicks) {
    struct Case {
        uint64_t tick;
        Out out;
        const char* why;
    };
    // Has to stay in ascending order because the count only moves forward. Tick 400 is no multiple
    // of 6 (66 * 6 = 396) and the engine is idle, so its refresh can come only from the 400th-tick
    // rule.
    const Case cases[] = {
        {1, {false, false, false}, "odd: only the count"},
        {2, {true, true, false}, "first comparison: everything is new"},
        {3, {false, false, false}, "odd"},
        {4, {false, false, false}, "unchanged, not transmitting"},
        {6, {true, false, false}, "every 6th re-reads"},
        {400, {true, false, false}, "every 400th re-reads"},
    };
    for (const Case& c : cases) {
        TickUpTo(c.tick, true);
        EXPECT_EQ(c.out, Tick(true)) << c.tick << ": " << c.why;
    }
    EXPECT_STREQ("Backup Now", poll_.LastButtonText().GetCStr());
    EXPECT_STREQ("Remaining:", poll_.LastStatusTexts().remainingLabel.GetCStr());
    // The 10 comes from the remaining-files fixture, and its 2048 bytes show as 2 KB.
    EXPECT_STREQ("10 files / 2 KB", poll_.LastStatusTexts().remainingAmount.GetCStr());
}

// Follows the flag's delay: the engine starts after tick 6, ticks 8 and 10 still go by the idle
// answer, and tick 12, the next multiple of 6, picks it up. After that, even ticks such as 14
// re-read as well.
TEST_F(QvStatusPollTest, TransmittingEngineIsReadEveryEvenTickAndKeepsTheAnimation) {
    TickUpTo(7, true);  // the 6th tick read the idle engine
    EngineFiles("transmitting", 10);
    EXPECT_EQ((Out{false, false, false}), Tick(true));  // 7: odd
    EXPECT_EQ((Out{false, false, false}), Tick(true));  // 8: the flag still says idle
    TickUpTo(12, true);
    // The button text changed but the status texts did not, so changed and transmitting are both
    // set.
    EXPECT_EQ((Out{true, true, true}), Tick(true));  // 12: read; the button changed
    EXPECT_STREQ("Pause Backup", poll_.LastButtonText().GetCStr());
    EXPECT_EQ((Out{false, false, false}), Tick(true));  // 13: odd
    EXPECT_EQ((Out{true, false, true}), Tick(true));    // 14: read, texts the same
    EngineFiles("transmitting", 9);
    EXPECT_EQ((Out{false, false, false}), Tick(true));  // 15: odd
    // The engine still transmits, yet transmitting is false: a tick that finds new status texts
    // reports refresh only.
    EXPECT_EQ((Out{true, false, false}), Tick(true));   // 16: read, the remaining count changed
    EXPECT_STREQ("9 files / 2 KB", poll_.LastStatusTexts().remainingAmount.GetCStr());
}

// The status worker ticks while the window thread reads the count (and,
// before the worker's first tick, ticks itself): every tick is counted and
// the texts are compared whole.
TEST_F(QvStatusPollTest, TicksFromTwoThreadsAreAllCounted) {
    constexpr int kTicksEach = 2000;
    // Each thread shows the window on 40 of its 2000 ticks. The offsets differ on purpose: if one
    // thread ran wholly before the other, this one's shown ticks would get odd numbers and compare
    // nothing, while the other loop's i = 1 would land on an even one.
    std::thread other([this] {
        for (int i = 0; i < kTicksEach; ++i) Tick(i % 50 == 0);
    });
    uint64_t seen = 0;
    for (int i = 0; i < kTicksEach; ++i) {
        Tick(i % 50 == 1);
        seen = std::max(seen, poll_.TickCount());
    }
    other.join();
    // A lost update in the counter would leave the total below 4000.
    EXPECT_EQ(2u * kTicksEach, poll_.TickCount());
    EXPECT_LE(seen, 2u * kTicksEach);
    EXPECT_STREQ("10 files / 2 KB", poll_.LastStatusTexts().remainingAmount.GetCStr());
}

// Expects the shared poll to start from zero: tick 1 is odd and clears all three flags, and tick 2
// makes the first comparison, which reports the button as changed.
TEST_F(QvStatusPollTest, ProcessWidePollCountsItsOwnTicks) {
    bool refresh = true, changed = true, transmitting = true;
    PollStatusFilesForMainWindow(true, &refresh, &changed, &transmitting);
    EXPECT_FALSE(refresh || changed || transmitting);
    PollStatusFilesForMainWindow(true, &refresh, &changed, &transmitting);
    EXPECT_TRUE(changed);
    EXPECT_EQ(2u, MainWindowStatusPoll().TickCount());
}

}  // namespace
