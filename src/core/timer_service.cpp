// The timer service's queue and thread (see timer_service.h).
//
// The thread sleeps in poll() on two descriptors: a timerfd on CLOCK_BOOTTIME armed for the
// earliest deadline (absolute, so a late wake-up does not push later timers back), and an eventfd
// that a new earliest timer or shutdown writes to. Each time it wakes it hands every due job to
// the runtime, re-arms for the next deadline and sleeps again.
#include "core/timer_service.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/logging.h"
#include "core/runtime.h"

namespace core {

namespace {

constexpr std::string_view kLogTarget = "timers";

using Job = TimerService::Job;
using Deadline = BootClock::time_point;

// now + delay, saturating at the far future instead of overflowing.
Deadline deadline_after(std::chrono::nanoseconds delay) {
    const Deadline now = BootClock::now();
    if (delay <= std::chrono::nanoseconds::zero()) return now;
    if (delay >= Deadline::max() - now) return Deadline::max();
    return now + delay;
}

timespec to_timespec(Deadline deadline) {
    const auto since_boot = deadline.time_since_epoch();
    const auto whole = std::chrono::floor<std::chrono::seconds>(since_boot);
    timespec spec{};
    spec.tv_sec = static_cast<time_t>(whole.count());
    spec.tv_nsec = static_cast<long>((since_boot - whole).count());
    return spec;
}

// Reads away what a descriptor signalled so that poll() sleeps again.
void drain(int fd) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
    }
}

}  // namespace

BootClock::time_point BootClock::now() noexcept {
    timespec spec{};
    ::clock_gettime(CLOCK_BOOTTIME, &spec);
    return time_point(std::chrono::seconds(spec.tv_sec) + std::chrono::nanoseconds(spec.tv_nsec));
}

namespace detail {

class TimerQueue {
public:
    explicit TimerQueue(Runtime& runtime) : runtime_(runtime) {}
    ~TimerQueue() {
        shutdown();
        if (timer_fd_ >= 0) ::close(timer_fd_);
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // The new timer's id; 0 when it was refused (the job is then dropped).
    std::uint64_t add(Deadline deadline, Job job) {
        std::string error;
        std::uint64_t id = 0;
        {
            const std::lock_guard lock(mutex_);
            if (stopping_ || !start_locked(error)) {
                id = 0;
            } else {
                id = next_id_++;
                const auto [slot, inserted] = queue_.emplace(Key{deadline, id}, std::move(job));
                deadlines_.emplace(id, deadline);
                // Only a new earliest deadline changes what the thread waits for.
                if (slot == queue_.begin()) wake();
            }
        }
        if (!error.empty()) log::warn(kLogTarget, error);
        return id;
    }

    bool cancel(std::uint64_t id) {
        Job dropped;  // released outside the lock: its captures may do anything when destroyed
        {
            const std::lock_guard lock(mutex_);
            const auto found = deadlines_.find(id);
            if (found == deadlines_.end()) return false;
            const auto entry = queue_.find(Key{found->second, id});
            dropped = std::move(entry->second);
            queue_.erase(entry);
            deadlines_.erase(found);
        }
        return true;
    }

    void shutdown() {
        std::map<Key, Job> dropped;
        std::thread thread;
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            dropped.swap(queue_);
            deadlines_.clear();
            thread = std::move(thread_);
            if (thread.joinable()) wake();
        }
        if (thread.joinable()) thread.join();
    }

    std::size_t pending() const {
        const std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    // Deadline first, then the order timers were made in.
    using Key = std::pair<Deadline, std::uint64_t>;

    // Called with the lock held: makes the descriptors and the thread on first use.
    bool start_locked(std::string& error) {
        if (thread_.joinable()) return true;
        if (timer_fd_ < 0) timer_fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
        if (wake_fd_ < 0) wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (timer_fd_ < 0 || wake_fd_ < 0) {
            error = std::string("Could not start the timer thread: ") + std::strerror(errno);
            return false;
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            error = std::string("Could not start the timer thread: ") + e.what();
            return false;
        }
        return true;
    }

    void wake() const {
        const std::uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
    }

    // Called with the lock held: takes every job whose deadline is not after `now`, in order.
    std::vector<Job> take_due(Deadline now) {
        std::vector<Job> due;
        while (!queue_.empty() && queue_.begin()->first.first <= now) {
            const auto front = queue_.begin();
            due.push_back(std::move(front->second));
            deadlines_.erase(front->first.second);
            queue_.erase(front);
        }
        return due;
    }

    // Called with the lock held: sets the timerfd to the earliest deadline, or disarms it.
    void arm() const {
        itimerspec spec{};
        if (!queue_.empty()) {
            spec.it_value = to_timespec(queue_.begin()->first.first);
            // A zero value would disarm; a deadline at the clock's very start is due anyway.
            if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
        }
        if (::timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
            log::error(kLogTarget, std::string("Could not arm the timer: ") + std::strerror(errno));
        }
    }

    void run() {
        pthread_setname_np(pthread_self(), "dz-timers");
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            std::vector<Job> due = take_due(BootClock::now());
            if (!due.empty()) {
                lock.unlock();
                for (Job& job : due) runtime_.spawn_detached(std::move(job));
                due.clear();
                lock.lock();
                continue;  // more may have come due meanwhile
            }
            arm();
            lock.unlock();
            pollfd fds[2] = {{timer_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                log::error(kLogTarget, std::string("Waiting for timers failed: ") + std::strerror(errno));
            }
            drain(timer_fd_);
            drain(wake_fd_);
            lock.lock();
        }
    }

    Runtime& runtime_;
    mutable std::mutex mutex_;
    std::map<Key, Job> queue_;
    std::unordered_map<std::uint64_t, Deadline> deadlines_;  // pending timers by id, for cancel
    std::uint64_t next_id_ = 1;
    bool stopping_ = false;
    int timer_fd_ = -1;
    int wake_fd_ = -1;
    std::thread thread_;
};

}  // namespace detail

bool TimerHandle::cancel() const {
    if (id_ == 0) return false;
    const std::shared_ptr<detail::TimerQueue> queue = queue_.lock();
    return queue != nullptr && queue->cancel(id_);
}

TimerService::TimerService(Runtime& runtime) : queue_(std::make_shared<detail::TimerQueue>(runtime)) {}

TimerService::~TimerService() { shutdown(); }

TimerHandle TimerService::at(BootClock::time_point deadline, Job job) {
    const std::uint64_t id = queue_->add(deadline, std::move(job));
    if (id == 0) return {};
    return TimerHandle(queue_, id);
}

TimerHandle TimerService::after(std::chrono::nanoseconds delay, Job job) {
    return at(deadline_after(delay), std::move(job));
}

void TimerService::shutdown() { queue_->shutdown(); }

std::size_t TimerService::pending() const { return queue_->pending(); }

}  // namespace core
