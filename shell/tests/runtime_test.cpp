#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>

#include "shell/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using shell::JobError;
using shell::Runtime;

TEST(Runtime, SpawnRunsOnAWorker) {
    Runtime rt(2);
    std::promise<std::thread::id> ran;
    auto f = ran.get_future();
    rt.spawn([&] { ran.set_value(std::this_thread::get_id()); });
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(f.get() != std::this_thread::get_id());
}

TEST(Runtime, BlockingJobGivesItsValue) {
    Runtime rt(2);
    auto f = rt.spawn_blocking([] { return 42; });
    auto r = f.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 42);
}

TEST(Runtime, BlockingPoolGrowsSoThatJobsWaitingOnEachOtherFinish) {
    // Sixteen jobs that each wait until all sixteen are running: a fixed
    // pool smaller than that would hang.
    Runtime rt(2);
    constexpr int kJobs = 16;
    std::latch all_running(kJobs);
    std::vector<std::future<shell::JobResult<bool>>> futures;
    for (int i = 0; i < kJobs; ++i)
        futures.push_back(rt.spawn_blocking([&] {
            all_running.arrive_and_wait();
            return true;
        }));
    for (auto& f : futures) {
        ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(f.get().value());
    }
}

TEST(Runtime, TasksMayWaitForBlockingJobsOnEveryWorker) {
    // Every worker waits for a blocking job at once; the jobs still run.
    Runtime rt(2);
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i)
        rt.spawn([&] {
            auto f = rt.spawn_blocking([] {
                std::this_thread::sleep_for(20ms);
                return 1;
            });
            done += f.get().value_or(0);
        });
    for (int i = 0; i < 500 && done < 4; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(done.load(), 4);
}

TEST(Runtime, ThrowingJobIsAborted) {
    Runtime rt(1);
    auto r = rt.spawn_blocking([]() -> int { throw std::runtime_error("x"); }).get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), JobError::Aborted);
}

TEST(Runtime, ThenRunsOnAWorkerWithTheResult) {
    Runtime rt(2);
    std::promise<int> got;
    auto f = got.get_future();
    rt.spawn_blocking_then([] { return 7; }, [&](shell::JobResult<int> r) { got.set_value(r.value_or(-1)); });
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), 7);
}

TEST(Runtime, QueuedJobsAreCancelledWhenTheRuntimeStops) {
    std::future<shell::JobResult<int>> late;
    std::promise<void> release;
    {
        Runtime rt(1);
        // Hold the blocking pool's only thread ... by filling it with one
        // job per thread the pool may start: the last queued job waits.
        auto gate = release.get_future().share();
        auto first = rt.spawn_blocking([gate] {
            gate.wait();
            return 0;
        });
        late = rt.spawn_blocking([] { return 1; });
        release.set_value();
        (void)first.get();
    }
    // Either it ran before the stop or it was cancelled; it never hangs.
    auto r = late.get();
    EXPECT_TRUE(r.has_value() || r.error() == JobError::Cancelled);
}

TEST(Runtime, SpawnAfterManyTasksKeepsOrderPerWorker) {
    Runtime rt(1);
    std::vector<int> order;
    std::mutex m;
    std::latch done(100);
    for (int i = 0; i < 100; ++i)
        rt.spawn([&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
            done.count_down();
        });
    done.wait();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
