// The async runtime: a fixed pool of worker threads for task commands and a
// separate, growing pool for jobs that block (HTTP, keyring, locks).
//
// Tasks must not wait for long on a worker: a task that needs blocking work
// hands it to the blocking pool. Waiting on a blocking job's future from a
// task is allowed (the blocking pool grows, so the job always gets a
// thread); waiting on anything from the GUI thread is not.
#pragma once

#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace shell {

// Why a blocking job produced no value.
enum class JobError {
    // The job ended by an exception; nothing was returned.
    Aborted,
    // The runtime shut down before the job ran.
    Cancelled,
};

template <class T>
using JobResult = std::expected<T, JobError>;

class Runtime {
public:
    // `workers` threads for tasks (0: one per core, at least 2, at most 8).
    // No thread starts before the first spawn.
    explicit Runtime(std::size_t workers = 0);
    // Stops the pools: queued work is dropped (blocking futures then hold
    // JobError::Cancelled), running work is waited for.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a worker thread, detached. Callable from any thread;
    // never blocks the caller.
    void spawn(std::move_only_function<void()> task);

    // Runs `job` on the blocking pool; the future holds its value, or
    // the reason it has none. Callable from any thread; never blocks the
    // caller.
    template <class F>
    [[nodiscard]] auto spawn_blocking(F job) -> std::future<JobResult<std::invoke_result_t<F&>>>;

    // Runs `job` on the blocking pool and then `then(result)` as a task on
    // a worker, so that no worker waits while the job runs.
    template <class F, class Then>
    void spawn_blocking_then(F job, Then then);

    [[nodiscard]] std::size_t worker_count() const;

private:
    void post_blocking(std::move_only_function<void(bool run)> job);
    struct Pools;
    std::unique_ptr<Pools> pools_;
};

// ---- implementation of the templates ----

template <class F>
auto Runtime::spawn_blocking(F job) -> std::future<JobResult<std::invoke_result_t<F&>>> {
    using R = std::invoke_result_t<F&>;
    std::promise<JobResult<R>> promise;
    auto future = promise.get_future();
    post_blocking([job = std::move(job), promise = std::move(promise)](bool run) mutable {
        if (!run) {
            promise.set_value(std::unexpected(JobError::Cancelled));
            return;
        }
        try {
            if constexpr (std::is_void_v<R>) {
                job();
                promise.set_value(JobResult<R>{});
            } else {
                promise.set_value(JobResult<R>(job()));
            }
        } catch (...) {
            promise.set_value(std::unexpected(JobError::Aborted));
        }
    });
    return future;
}

template <class F, class Then>
void Runtime::spawn_blocking_then(F job, Then then) {
    using R = std::invoke_result_t<F&>;
    post_blocking([this, job = std::move(job), then = std::move(then)](bool run) mutable {
        JobResult<R> result = std::unexpected(JobError::Cancelled);
        if (run) {
            try {
                if constexpr (std::is_void_v<R>) {
                    job();
                    result = JobResult<R>{};
                } else {
                    result = JobResult<R>(job());
                }
            } catch (...) {
                result = std::unexpected(JobError::Aborted);
            }
        }
        if (!run) {
            then(std::move(result));
            return;
        }
        spawn([then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); });
    });
}

}  // namespace shell
