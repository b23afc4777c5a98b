// The timer service: delayed work for the whole process, kept as a queue of deadlines on one
// thread. A pending timer holds no thread of its own; when its deadline passes, its job is handed
// to the runtime and runs there like any detached body. Deadlines are on the boot clock
// (CLOCK_BOOTTIME), which keeps counting while the machine is suspended and which setting the wall
// clock does not move: a timer due in an hour fires an hour later whatever happened in between.
//
// The runtime owns one service (Runtime::timers()); its thread starts with the first timer, and the
// runtime's shutdown shuts the service down first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

namespace core {

class Runtime;

// CLOCK_BOOTTIME as a std::chrono clock: monotonic, and counting through suspend.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

namespace detail {
class TimerQueue;
}

// One scheduled timer. Copies name the same timer; a default handle names none. It stays usable
// after the service is gone (cancel then answers false).
class TimerHandle {
public:
    TimerHandle() = default;

    // Stops the timer before its job is handed to the runtime; true when it did, so the job never
    // runs. False when it already fired, was cancelled, or the service has shut down.
    bool cancel() const;
    bool valid() const { return id_ != 0; }

private:
    friend class TimerService;
    TimerHandle(std::weak_ptr<detail::TimerQueue> queue, std::uint64_t id) : queue_(std::move(queue)), id_(id) {}

    std::weak_ptr<detail::TimerQueue> queue_;
    std::uint64_t id_ = 0;
};

class TimerService {
public:
    using Job = std::move_only_function<void()>;

    // Fired jobs go to `runtime`, which must outlive the service's shutdown.
    explicit TimerService(Runtime& runtime);
    // Same as shutdown().
    ~TimerService();
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    // Hands `job` to the runtime once `deadline` has passed (at once when it already has). Timers
    // are handed over in deadline order, those with one deadline in the order they were made. After
    // shutdown, or when the service's thread cannot start (logged), the job is dropped unrun and
    // the handle is invalid.
    TimerHandle at(BootClock::time_point deadline, Job job);
    // The same, `delay` from now; a delay too long to represent never fires.
    TimerHandle after(std::chrono::nanoseconds delay, Job job);

    // Drops every pending timer unrun (their jobs' captures are released here), refuses new ones and
    // joins the thread. Jobs already handed to the runtime are the runtime's. Idempotent.
    void shutdown();

    // Timers waiting for their deadline.
    std::size_t pending() const;

private:
    std::shared_ptr<detail::TimerQueue> queue_;
};

}  // namespace core
