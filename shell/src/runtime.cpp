/*
 * Runs short tasks on a fixed set of workers and blocking jobs on a second set that grows with
 * demand. Both sets share the mutex and the stopping flag in Pools, and no task or job runs with
 * the mutex held. Threads start on the first spawn or post_blocking and end in the destructor. A
 * task left over at shutdown is destroyed unrun, while a job left over is called with false.
 */
#include "shell/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

namespace {

constexpr std::size_t kMinWorkers = 2;
constexpr std::size_t kMaxWorkers = 8;
// A ceiling on blocking threads, so that a flood of jobs queues instead of
// exhausting the process's threads.
constexpr std::size_t kMaxBlockingThreads = 256;

// hardware_concurrency may return 0 when the count is unknown, which gives 2 workers here; 16
// cores give 8.
std::size_t default_workers() {
    std::size_t cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, kMinWorkers, kMaxWorkers);
}

}  // namespace

struct Runtime::Pools {
    std::size_t worker_target;

    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable blocking_ready;
    bool stopping = false;

    std::deque<std::move_only_function<void()>> tasks;
    std::vector<std::thread> workers;

    std::deque<std::move_only_function<void(bool)>> jobs;
    std::vector<std::thread> blocking;
    // Threads now inside a job. It changes only under the mutex, so post_blocking can subtract it
    // from the thread count.
    std::size_t busy_blocking = 0;

    void worker_loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            work_ready.wait(lock, [&] { return stopping || !tasks.empty(); });
            // Stopping wins over queued work: the destructor has already taken what was left.
            if (stopping) return;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
                // A task owns its own reply; dropping it here answers the page.
            }
            // What the task captured is destroyed before the lock is taken again, since a
            // destructor that calls spawn would otherwise lock the mutex twice.
            task = nullptr;
            lock.lock();
        }
    }

    void blocking_loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            blocking_ready.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (stopping) return;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            ++busy_blocking;
            lock.unlock();
            // Nothing catches here, so a job must not throw: an exception leaving the thread
            // function ends the process.
            job(true);
            job = nullptr;
            lock.lock();
            --busy_blocking;
        }
    }
};

Runtime::Runtime(std::size_t workers) : pools_(std::make_unique<Pools>()) {
    pools_->worker_target = workers == 0 ? default_workers() : workers;
}

Runtime::~Runtime() {
    std::deque<std::move_only_function<void()>> tasks;
    std::deque<std::move_only_function<void(bool)>> jobs;
    {
        std::lock_guard lock(pools_->mutex);
        pools_->stopping = true;
        // Taken out under the lock but answered and destroyed after it is released, once the
        // threads are joined.
        tasks.swap(pools_->tasks);
        jobs.swap(pools_->jobs);
    }
    pools_->work_ready.notify_all();
    pools_->blocking_ready.notify_all();
    for (auto& t : pools_->workers) t.join();
    for (auto& t : pools_->blocking) t.join();
    for (auto& job : jobs) job(false);
    tasks.clear();
}

void Runtime::spawn(std::move_only_function<void()> task) {
    {
        std::lock_guard lock(pools_->mutex);
        if (pools_->stopping) return;
        pools_->tasks.push_back(std::move(task));
        // The pool starts on first use.
        while (pools_->workers.size() < pools_->worker_target)
            pools_->workers.emplace_back([p = pools_.get()] { p->worker_loop(); });
    }
    pools_->work_ready.notify_one();
}

void Runtime::post_blocking(std::move_only_function<void(bool run)> job) {
    {
        std::unique_lock lock(pools_->mutex);
        if (pools_->stopping) {
            lock.unlock();
            job(false);
            return;
        }
        // Queued before the test below, so it counts itself. With 3 threads, 2 of them busy, a
        // first waiting job finds 1 < 1 false and adds none; a second finds 1 < 2 and starts a
        // thread.
        pools_->jobs.push_back(std::move(job));
        // Grow while every thread is busy, so that a job never waits behind
        // a long one (a task may be waiting for it).
        if (pools_->blocking.size() - pools_->busy_blocking < pools_->jobs.size() &&
            pools_->blocking.size() < kMaxBlockingThreads)
            pools_->blocking.emplace_back([p = pools_.get()] { p->blocking_loop(); });
    }
    pools_->blocking_ready.notify_one();
}

std::size_t Runtime::worker_count() const { return pools_->worker_target; }

}  // namespace shell
