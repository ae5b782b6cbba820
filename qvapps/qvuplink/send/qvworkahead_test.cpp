#include "send/qvworkahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qvwaituntil.h"

namespace {

// A piece whose work waits until it is let go (or asked to give up) and
// whose finish and drop are written into a shared journal.
struct Journal {
    std::vector<std::string> entries;  // main thread only
    std::atomic<int> worked{0};
};

QvWorkAhead Piece(Journal* journal, const std::string& name, std::atomic<bool>* letGo) {
    QvWorkAhead piece;
    piece.work = [journal, letGo](const std::atomic<bool>& cancelled) {
        while (!letGo->load() && !cancelled.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++journal->worked;
    };
    const std::thread::id main = std::this_thread::get_id();
    piece.finish = [journal, name, main]() {
        journal->entries.push_back(std::this_thread::get_id() == main ? "finish " + name
                                                                      : "finish off main " + name);
    };
    piece.drop = [journal, name]() { journal->entries.push_back("drop " + name); };
    return piece;
}

class QvWorkAheadTest : public ::testing::Test {
protected:
    void TearDown() override { QvDropWorkAhead(); }
};

// The third piece cannot start before the oldest is finished; pieces finish
// in the order they started, on the main thread, and only once their work is
// done.
TEST_F(QvWorkAheadTest, PiecesFinishInStartOrderOnTheMainThreadAtMostTwoUnderWay) {
    Journal journal;
    std::atomic<bool> first{false};
    std::atomic<bool> second{false};
    std::atomic<bool> third{false};
    QvStartWorkAhead(Piece(&journal, "1", &first));
    QvStartWorkAhead(Piece(&journal, "2", &second));
    QvFinishReadyWorkAhead();
    EXPECT_TRUE(journal.entries.empty());
    EXPECT_FALSE(QvWaitForWorkAheadReady(20));

    second = true;  // the younger is done first: it still waits for the older
    ASSERT_TRUE(QvWaitUntil([&journal] { return journal.worked.load() == 1; }));
    QvFinishReadyWorkAhead();
    EXPECT_TRUE(journal.entries.empty());

    // The first is let go once the third is on its way in. Whenever that
    // lands, the start of the third returns only with the first finished.
    std::atomic<bool> startingThird{false};
    std::thread letFirstGo([&first, &startingThird]() {
        QvWaitUntil([&startingThird] { return startingThird.load(); });
        first = true;
    });
    startingThird = true;
    QvStartWorkAhead(Piece(&journal, "3", &third));  // waits for the first
    const std::vector<std::string> finishedBeforeTheThirdStarted = journal.entries;
    first = true;  // never leaves the first hanging, whatever happened above
    letFirstGo.join();
    EXPECT_EQ(finishedBeforeTheThirdStarted, (std::vector<std::string>{"finish 1"}));
    QvFinishReadyWorkAhead();  // the second was done already
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"finish 1", "finish 2"}));
    EXPECT_TRUE(QvWorkAheadIsPending());

    third = true;
    QvFinishAllWorkAhead();
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"finish 1", "finish 2", "finish 3"}));
    EXPECT_FALSE(QvWorkAheadIsPending());
}

// The end of the engine asks the work to give up, waits for it and drops the
// pieces: none is finished (sent) afterwards, and new pieces work again.
TEST_F(QvWorkAheadTest, DroppingStopsTheWorkAndFinishesNothing) {
    Journal journal;
    std::atomic<bool> never{false};
    QvStartWorkAhead(Piece(&journal, "1", &never));
    QvStartWorkAhead(Piece(&journal, "2", &never));
    QvDropWorkAhead();
    EXPECT_EQ(journal.worked.load(), 2);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"drop 2", "drop 1"}));
    EXPECT_FALSE(QvWorkAheadIsPending());
    QvFinishAllWorkAhead();
    EXPECT_EQ(journal.entries.size(), 2u);

    std::atomic<bool> now{true};
    QvStartWorkAhead(Piece(&journal, "3", &now));
    EXPECT_TRUE(QvWaitForWorkAheadReady(5000));
    QvFinishReadyWorkAhead();
    EXPECT_EQ(journal.entries.back(), "finish 3");
}

// Any other exit of the engine waits for the work still running before the
// process goes: the work's last step is seen on disk after the exit.
TEST_F(QvWorkAheadTest, AnExitWhileAPieceWorksWaitsForItsThread) {
    const std::string marker =
        (std::filesystem::temp_directory_path() /
         ("qvworkahead_exit_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed())))
            .string();
    std::filesystem::remove(marker);
    EXPECT_EXIT(
        {
            QvWorkAhead piece;
            piece.work = [marker](const std::atomic<bool>&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::ofstream(marker) << "done";
            };
            piece.finish = []() {};
            piece.drop = []() {};
            QvStartWorkAhead(std::move(piece));
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);
}

}  // namespace
