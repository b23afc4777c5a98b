// Tests for core::Runtime: results and exceptions through task handles, growth under blocking work,
// the thread limit and its queue, shrinking after the idle time-out, cancellation, and shutdown.
#include "core/runtime.h"
#include "core/shutdown_hooks.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using core::CancelToken;
using core::Runtime;
using core::RuntimeOptions;
using core::Task;

// Polls `done` until it holds or five seconds pass.
template <class Done>
bool eventually(Done done) {
    // The steady clock cannot be set back or forward, so a change of the system time does not
    // alter the five seconds. `done` is tested before the deadline, so a condition that already
    // holds returns true without sleeping.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Counts bodies running at once and remembers the most seen; bodies hold until `gate` opens.
struct Crowd {
    // One token serves every body, so a single cancel() releases the whole crowd.
    CancelToken gate;
    std::atomic<int> running{0};
    std::atomic<int> peak{0};

    void hold() {
        const int now = ++running;
        int seen = peak.load();
        // A failed exchange reloads `seen` with the current peak, so the loop ends once this
        // thread has stored its count or another has stored one at least as high. With now 5 and
        // seen 3, if another thread stores 6 first, the exchange fails, seen becomes 6 and the
        // loop stops.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // The ten-second bound lets the bodies finish even if a test never opens the gate.
        gate.wait_for(10s);
        --running;
    }
};

// The bodies keep a reference to `crowd`. The tests declare it after the runtime, so it is
// destroyed first; they must therefore get() every task before leaving their scope.
std::vector<Task<void>> spawn_crowd(Runtime& runtime, Crowd& crowd, int count) {
    std::vector<Task<void>> tasks;
    for (int i = 0; i < count; ++i) {
        tasks.push_back(runtime.spawn([&crowd] { crowd.hold(); }));
    }
    return tasks;
}

TEST(RuntimeTest, ReturnsValuesAndVoidOnNamedWorkers) {
    Runtime runtime;
    Task<int> number = runtime.spawn([] { return 42; });
    Task<std::string> with_token = runtime.spawn_blocking(
        [](CancelToken token) { return std::string(token.cancelled() ? "cancelled" : "running"); });
    Task<std::unique_ptr<int>> move_only = runtime.spawn([] { return std::make_unique<int>(7); });
    std::atomic<bool> ran{false};
    Task<void> nothing = runtime.spawn([&ran] { ran = true; });
    Task<std::string> thread_name = runtime.spawn([] {
        // Linux limits a thread name to 16 bytes, the closing null included.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name);
    });

    EXPECT_EQ(number.get(), 42);
    EXPECT_EQ(with_token.get(), "running");
    EXPECT_EQ(*move_only.get(), 7);
    // get() returns only after the body has finished, so `ran` is settled when it is read next.
    nothing.get();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(nothing.ready());
    EXPECT_EQ(thread_name.get(), "dz-worker");
}

TEST(RuntimeTest, ExceptionReachesGetAndThePoolKeepsWorking) {
    // With one thread allowed, the three tasks of this test must share it, so the last one can
    // only succeed if the thread outlived both throws.
    Runtime runtime(RuntimeOptions{.core_threads = 1, .max_threads = 1});
    Task<int> failing = runtime.spawn([]() -> int { throw std::runtime_error("disk full"); });
    // No handle exists to carry this exception to a caller. If it escaped the thread's function,
    // the C++ runtime would end the process.
    runtime.spawn_detached([] { throw std::logic_error("detached failure"); });
    try {
        failing.get();
        FAIL() << "get() should rethrow";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }

    // The single thread survived both exceptions.
    EXPECT_EQ(runtime.spawn([] { return 1; }).get(), 1);
    EXPECT_EQ(runtime.thread_count(), 1u);
}

TEST(RuntimeTest, GrowsPastCoreThreadsWhileAllAreBlocked) {
    Runtime runtime;
    Crowd crowd;
    auto tasks = spawn_crowd(runtime, crowd, 20);

    // Every body runs at once, though only four threads existed at the start.
    EXPECT_TRUE(eventually([&] { return crowd.running == 20; }));
    // Each waiting body occupies a thread, so 20 running bodies need exactly 20 threads and leave
    // none idle.
    EXPECT_EQ(runtime.thread_count(), 20u);
    EXPECT_EQ(runtime.idle_count(), 0u);
    crowd.gate.cancel();
    for (auto& task : tasks) {
        task.get();
    }
}

TEST(RuntimeTest, NeverExceedsMaxThreadsAndQueuedWorkCompletes) {
    Runtime runtime(RuntimeOptions{.core_threads = 2, .max_threads = 6});
    Crowd crowd;
    auto tasks = spawn_crowd(runtime, crowd, 20);

    // The six bodies hold their threads until the gate opens, so the other 14 have to stay queued.
    EXPECT_TRUE(eventually([&] { return crowd.running == 6; }));
    EXPECT_EQ(runtime.thread_count(), 6u);
    crowd.gate.cancel();
    for (auto& task : tasks) {
        task.get();
    }
    // The peak covers all 20 bodies, including those that started after the gate opened, so a
    // brief overshoot would show here too.
    EXPECT_EQ(crowd.peak, 6);
    EXPECT_EQ(runtime.thread_count(), 6u);
}

TEST(RuntimeTest, QueuedWorkRunsInSubmissionOrder) {
    Runtime runtime(RuntimeOptions{.core_threads = 1, .max_threads = 1});
    CancelToken gate;
    // The blocker takes the only thread, so all ten tasks are queued before the first can run. It
    // needs no get() of its own: the tasks behind it can finish only after it has returned the
    // thread.
    Task<void> blocker = runtime.spawn([&gate] { gate.wait_for(10s); });
    std::mutex mutex;
    std::vector<int> order;
    std::vector<Task<void>> tasks;
    for (int i = 0; i < 10; ++i) {
        // `i` is captured by value because the loop changes it before the body runs; the mutex and
        // the vector are shared by reference.
        tasks.push_back(runtime.spawn([&, i] {
            const std::lock_guard lock(mutex);
            order.push_back(i);
        }));
    }
    gate.cancel();
    for (auto& task : tasks) {
        task.get();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Every body first holds a thread until all of them have one, so the pool is at its limit with
// nothing idle; then each spawns a chain of `depth` tasks, each waiting for the next. The inner
// tasks need threads beyond the limit while the ones that spawned them wait.
TEST(RuntimeTest, BodiesWaitingForTasksTheySpawnedAtTheThreadLimitAllFinish) {
    struct Case {
        std::size_t max_threads;
        int depth;
        bool timed;  // wait with wait_for instead of get
    };
    // Depth counts the nested tasks below each outer body. With {2, 3, false}, two outer bodies
    // each have up to three tasks below them, so as many as 8 bodies can be unfinished at once
    // with a limit of 2.
    const Case cases[] = {{512, 1, false}, {512, 1, true}, {2, 1, false}, {2, 3, false}, {1, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("max_threads " + std::to_string(c.max_threads) + ", depth " + std::to_string(c.depth));
        // The minimum keeps the core count from exceeding the limit in the cases that allow only
        // one or two threads.
        Runtime runtime(RuntimeOptions{.core_threads = std::min<std::size_t>(4, c.max_threads),
                                       .max_threads = c.max_threads,
                                       .idle_timeout = 100ms});
        // Each level adds one to the result of the level below, so chain(3) gives 0 + 1 + 1 + 1 =
        // 3, the depth. The function captures itself by reference and must outlive every task of
        // the chain.
        std::function<int(int)> chain = [&](int level) {
            if (level == 0) return 0;
            Task<int> inner = runtime.spawn([&chain, level] { return chain(level - 1); });
            // A time-out at any level still shows at the top: at most four levels add one each, so
            // the result stays far below zero and cannot equal the depth.
            if (c.timed && !inner.wait_for(120s)) return -1000;
            return inner.get() + 1;
        };
        std::latch all_running(static_cast<std::ptrdiff_t>(c.max_threads));
        std::vector<Task<int>> outer;
        for (std::size_t i = 0; i < c.max_threads; ++i) {
            outer.push_back(runtime.spawn([&] {
                // No body goes on to spawn until `max_threads` bodies have arrived here, which
                // guarantees that the pool is full first.
                all_running.arrive_and_wait();
                return chain(c.depth);
            }));
        }
        for (Task<int>& task : outer) {
            if (!task.wait_for(120s)) {
                // The pool is deadlocked; destroying it would wait for ever.
                ADD_FAILURE() << "a body waiting for its own task never finished";
                // _Exit does not flush the stdio buffers, so without this the failure message
                // could be lost.
                std::fflush(stdout);
                std::_Exit(1);
            }
            EXPECT_EQ(task.get(), c.depth);
        }
        // The threads started beyond the limit leave again.
        EXPECT_TRUE(eventually([&] { return runtime.thread_count() <= c.max_threads; }));
    }
}

TEST(RuntimeTest, ExtraThreadsLeaveAfterIdleTimeoutAndCoreThreadsStay) {
    Runtime runtime(RuntimeOptions{.core_threads = 4, .max_threads = 16, .idle_timeout = 100ms});
    EXPECT_EQ(runtime.thread_count(), 4u);
    Crowd crowd;
    auto tasks = spawn_crowd(runtime, crowd, 10);
    // Ten lies between the 4 core threads and the limit of 16, so every body gets a thread and six
    // of them are extra.
    EXPECT_TRUE(eventually([&] { return crowd.running == 10; }));
    EXPECT_EQ(runtime.thread_count(), 10u);
    crowd.gate.cancel();
    for (auto& task : tasks) {
        task.get();
    }

    EXPECT_TRUE(eventually([&] { return runtime.thread_count() == 4; }));
    // Several time-outs later the core threads are still there, idle.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(runtime.thread_count(), 4u);
    EXPECT_EQ(runtime.idle_count(), 4u);
    EXPECT_EQ(runtime.spawn([] { return 5; }).get(), 5);
}

TEST(RuntimeTest, BodySeesCancellation) {
    Runtime runtime;
    Task<int> loop = runtime.spawn([](const CancelToken& token) {
        int rounds = 0;
        while (!token.wait_for(30s)) {
            ++rounds;
        }
        return rounds;
    });
    EXPECT_FALSE(loop.wait_for(20ms));
    EXPECT_FALSE(loop.ready());

    // The body waits in steps of 30 s, so finishing within 5 s shows that cancelling wakes the
    // wait instead of letting it run out.
    const auto started = std::chrono::steady_clock::now();
    loop.cancel();
    ASSERT_TRUE(loop.wait_for(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // Zero rounds means the very first wait ended through the cancellation.
    EXPECT_EQ(loop.get(), 0);
    EXPECT_TRUE(loop.token().cancelled());
}

TEST(RuntimeTest, CancelTokenWaitForTimesOutOrEndsEarly) {
    CancelToken token;
    // Copies share one state: cancelling through this copy, even a const one, is seen through
    // `token`.
    const CancelToken copy = token;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(token.wait_for(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);

    copy.cancel();
    EXPECT_TRUE(token.cancelled());
    // The token is already cancelled, so even a wait of a million hours, 3.6e18 ns, has to return
    // at once.
    EXPECT_TRUE(token.wait_for(std::chrono::hours(1'000'000)));
    EXPECT_FALSE(CancelToken().cancelled());
}

TEST(RuntimeTest, ShutdownHooksEndALoopThatWouldRunOnAndRunOnce) {
    std::atomic<int> hook_runs{0};
    // The handle is declared outside the block and so outlives the runtime that fills it.
    Task<void> loop;
    {
        Runtime runtime;
        loop = runtime.spawn([](const CancelToken& token) {
            while (!token.wait_for(30s)) {
            }
        });
        // The loop ends only when its token is cancelled, and shutdown waits for running bodies,
        // so this hook is what lets shutdown() return. The hook holds its own copy of the token.
        core::on_shutdown(runtime, [&hook_runs, token = loop.token()] {
            ++hook_runs;
            token.cancel();
        });
        const auto started = std::chrono::steady_clock::now();
        runtime.shutdown();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_TRUE(loop.ready());
        // Added after shutdown began: runs at once.
        core::on_shutdown(runtime, [&hook_runs] { ++hook_runs; });
        EXPECT_EQ(hook_runs, 2);
    }
    EXPECT_EQ(hook_runs, 2) << "the destructor's shutdown runs no hook again";
}

TEST(RuntimeTest, DestructionWaitsForQueuedWorkAndShutdownRefusesMore) {
    std::atomic<int> done{0};
    {
        Runtime runtime(RuntimeOptions{.core_threads = 1, .max_threads = 2});
        for (int i = 0; i < 2; ++i) {
            runtime.spawn_detached([&done] {
                // Nobody else holds this new token, so the wait is simply a 50 ms sleep.
                CancelToken().wait_for(50ms);  // holds both threads while the rest queues
                ++done;
            });
        }
        for (int i = 0; i < 10; ++i) {
            runtime.spawn_detached([&done] { ++done; });
        }
    }
    // Detached work has no handle to wait on; the destructor at the end of the block is what
    // guarantees that all 2 + 10 bodies have run.
    EXPECT_EQ(done, 12);

    Runtime runtime;
    runtime.shutdown();
    EXPECT_EQ(runtime.thread_count(), 0u);
    // A refused spawn does not throw itself. It returns a handle that is ready at once and holds
    // the error, which get() then throws.
    Task<int> refused = runtime.spawn([] { return 1; });
    EXPECT_TRUE(refused.ready());
    EXPECT_THROW(refused.get(), std::runtime_error);
}

}  // namespace
