// The worker threads' waits between idle passes: a worker whose idle step
// has nothing to do until a message comes waits for one, not passing idle
// again and again; a message and a stop still end the wait at once.
#include "lib/workerthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "api/base/api/apibasemultitransfer.h"
#include "qvwaituntil.h"

namespace restapipp {
namespace {

// A worker whose waits are recorded before they are waited: the passes of
// its loop are counted by what it asked to wait, not by the time it took.
class RecordingWorker : public WorkerThread {
public:
    explicit RecordingWorker(int64_t idleWait) : WorkerThread(1, 1000), idleWait_(idleWait) {}
    ~RecordingWorker() override { StopThread(); }

    bool ProcessIdle(uint32_t /*threadId*/) override {
        ++idlePasses;
        return true;
    }
    bool ProcessMsg(ThreadMsg* /*message*/) override {
        ++messages;
        return true;
    }
    int64_t IdleWaitMillis(uint32_t /*threadId*/) override { return idleWait_; }
    std::vector<int64_t> Waits() {
        std::lock_guard<std::mutex> lock(waitsMutex_);
        return waits_;
    }

    std::atomic<int> idlePasses{0};
    std::atomic<int> messages{0};

protected:
    void Pause(int64_t milliseconds) override {
        {
            std::lock_guard<std::mutex> lock(waitsMutex_);
            waits_.push_back(milliseconds);
        }
        WorkerThread::Pause(milliseconds);
    }

private:
    const int64_t idleWait_;
    std::mutex waitsMutex_;
    std::vector<int64_t> waits_;
};

TEST(WorkerThreadTest, AnIdleWorkerWaitsForWorkAndAMessageOrAStopEndsTheWait) {
    RecordingWorker worker(WorkerThread::kUntilWork);
    worker.StartThread("idle test");
    ASSERT_TRUE(QvWaitUntil([&] { return !worker.Waits().empty(); }, 30));
    // One idle pass, then a wait that only work or a stop ends.
    EXPECT_EQ(worker.idlePasses.load(), 1);
    EXPECT_EQ(worker.Waits(), std::vector<int64_t>({WorkerThread::kUntilWork}));

    worker.PostMsg(kThreadMsgWork, nullptr);
    ASSERT_TRUE(QvWaitUntil([&] { return worker.messages.load() == 1 && worker.Waits().size() >= 3; }, 30));
    // The message, the short pause after it, one idle pass and the wait again.
    EXPECT_EQ(worker.idlePasses.load(), 2);
    const std::vector<int64_t> waits = worker.Waits();
    EXPECT_EQ(waits.back(), WorkerThread::kUntilWork);

    worker.StopThread();  // returns only once the waiting thread has ended
    EXPECT_EQ(worker.RunningThreadCount(), 0u);
}

TEST(WorkerThreadTest, OnlyWorkersWithIdleWorkPassIdleOnTheirOwn) {
    WorkerThread plain(1, 1000);
    EXPECT_EQ(plain.IdleWaitMillis(0), 100);
    ApiBaseMultiTransfer transfers;
    EXPECT_EQ(transfers.IdleWaitMillis(0), WorkerThread::kUntilWork);
}

}  // namespace
}  // namespace restapipp
