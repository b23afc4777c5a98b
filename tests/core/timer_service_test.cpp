// Tests for core::TimerService: jobs run on the runtime in deadline order, a cancelled timer never
// runs, thousands of pending timers share one thread, and shutdown drops what is pending at once.
#include "core/timer_service.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime.h"

namespace {

using namespace std::chrono_literals;

// Polls `done` until it holds or thirty seconds pass.
template <class Done>
bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::size_t threads_of_this_process() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

std::string thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// The names of the timers that ran, in the order they ran.
struct Log {
    std::mutex mutex;
    std::vector<std::string> ran;

    core::TimerService::Job job(std::string name) {
        return [this, name = std::move(name)] {
            const std::lock_guard lock(mutex);
            ran.push_back(name);
        };
    }
    std::vector<std::string> snapshot() {
        const std::lock_guard lock(mutex);
        return ran;
    }
};

TEST(TimerServiceTest, RunsJobsOnTheRuntimeInDeadlineOrder) {
    // One pool thread, so jobs run in the order they are handed over.
    core::Runtime runtime(core::RuntimeOptions{.core_threads = 1, .max_threads = 1});
    Log log;
    core::TimerService& timers = runtime.timers();
    // Deadlines from one reading of the clock, so a slow test thread cannot reorder them.
    const core::BootClock::time_point start = core::BootClock::now();
    timers.at(start + 600ms, log.job("third"));
    timers.at(start + 200ms, log.job("first"));
    timers.at(start + 400ms, log.job("second"));
    timers.at(start - 5s, log.job("overdue"));  // a deadline already passed fires at once
    std::atomic<bool> on_worker{false};
    timers.at(start + 800ms, [&] { on_worker = thread_name() == "dz-worker"; });
    ASSERT_TRUE(eventually([&] { return timers.pending() == 0 && log.snapshot().size() == 4; }));
    EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"overdue", "first", "second", "third"}));
    ASSERT_TRUE(eventually([&] { return on_worker.load(); }));
}

TEST(TimerServiceTest, ACancelledTimerNeverRuns) {
    core::Runtime runtime;
    Log log;
    core::TimerService& timers = runtime.timers();
    const core::TimerHandle gone = timers.after(500ms, log.job("gone"));
    const core::TimerHandle marker = timers.after(600ms, log.job("marker"));
    EXPECT_TRUE(gone.cancel());
    EXPECT_FALSE(gone.cancel());  // once only
    ASSERT_TRUE(eventually([&] { return !log.snapshot().empty(); }));
    EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"marker"}));
    EXPECT_FALSE(marker.cancel());  // fired already
    EXPECT_FALSE(core::TimerHandle().cancel());
}

TEST(TimerServiceTest, TenThousandPendingTimersShareOneThreadAndShutdownDropsThem) {
    auto runtime = std::make_unique<core::Runtime>();
    const std::size_t before = threads_of_this_process();
    auto captured = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    for (int i = 0; i < 10'000; ++i) runtime->timers().after(1h + std::chrono::seconds(i), [captured, &ran] { ++ran; });
    EXPECT_EQ(runtime->timers().pending(), 10'000u);
    EXPECT_EQ(threads_of_this_process(), before + 1);  // the timer thread, started with the first timer
    EXPECT_EQ(captured.use_count(), 10'001);

    runtime->shutdown();  // returns without waiting for any deadline
    EXPECT_EQ(runtime->timers().pending(), 0u);
    EXPECT_EQ(captured.use_count(), 1);  // the pending jobs were released unrun
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(runtime->timers().after(0ms, [&ran] { ++ran; }).valid());  // refused after shutdown
    runtime.reset();
    EXPECT_EQ(ran.load(), 0);
}

TEST(TimerServiceTest, AHandleOutlivesItsService) {
    core::TimerHandle handle;
    {
        core::Runtime runtime;
        handle = runtime.timers().after(1h, [] {});
        EXPECT_TRUE(handle.valid());
    }
    EXPECT_FALSE(handle.cancel());
}

}  // namespace
