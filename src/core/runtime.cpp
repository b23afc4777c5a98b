// The pool behind Runtime, task completion and cancellation tokens.
//
// Idle workers wait on a stack, each on its own condition variable, and new work goes to the one that
// went idle last. Handing work to the most recently used thread keeps the others idle long enough to
// time out, so after a burst the pool shrinks back even under a light steady load.
#include "core/runtime.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/logging.h"
#include "core/shutdown_hooks.h"
#include "core/timer_service.h"

namespace core {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "runtime";

// now + timeout, saturating instead of overflowing for very long time-outs.
Clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
    const auto now = Clock::now();
    if (timeout <= std::chrono::nanoseconds::zero()) {
        return now;
    }
    if (timeout >= Clock::time_point::max() - now) {
        return Clock::time_point::max();
    }
    return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

// Waits on `changed` until `done()` holds or `deadline` passes; returns done().
template <class Done>
bool wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                Clock::time_point deadline, Done done) {
    if (deadline == Clock::time_point::max()) {
        changed.wait(lock, done);
        return true;
    }
    return changed.wait_until(lock, deadline, done);
}

}  // namespace

// --- CancelToken ---

struct CancelToken::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable changed;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
    {
        const std::lock_guard lock(state_->mutex);
        state_->cancelled.store(true);
    }
    state_->changed.notify_all();
}

bool CancelToken::cancelled() const { return state_->cancelled.load(); }

bool CancelToken::wait_for(std::chrono::nanoseconds timeout) const {
    if (cancelled()) {
        return true;
    }
    std::unique_lock lock(state_->mutex);
    return wait_until(state_->changed, lock, deadline_after(timeout),
                      [this] { return state_->cancelled.load(); });
}

// --- Waiting on a task from a pool thread ---

namespace detail {

// What a pool does while one of its own threads waits for a task: the waiting thread does not
// count towards the thread limit, so the work it waits for can still get a thread.
struct PoolThreadHooks {
    virtual void begin_waiting() = 0;
    virtual void end_waiting() = 0;

protected:
    ~PoolThreadHooks() = default;
};

}  // namespace detail

namespace {

// The pool whose worker runs on this thread, if any: told when the thread waits for a task, and
// checked by shutdown, which must not wait for the thread it runs on.
thread_local detail::PoolThreadHooks* t_pool = nullptr;

// Marks the current pool thread as waiting for as long as it lives; nothing on other threads.
class WaitingScope {
public:
    WaitingScope() : pool_(t_pool) {
        if (pool_ != nullptr) pool_->begin_waiting();
    }
    ~WaitingScope() {
        if (pool_ != nullptr) pool_->end_waiting();
    }
    WaitingScope(const WaitingScope&) = delete;
    WaitingScope& operator=(const WaitingScope&) = delete;

private:
    detail::PoolThreadHooks* pool_;
};

}  // namespace

// --- TaskCore ---

namespace detail {

bool TaskCore::ready() const {
    const std::lock_guard lock(mutex_);
    return done_;
}

void TaskCore::wait() const {
    if (ready()) return;
    const WaitingScope waiting;  // taken without mutex_ held: the pool's lock is never nested in it
    std::unique_lock lock(mutex_);
    done_changed_.wait(lock, [this] { return done_; });
}

bool TaskCore::wait_for(std::chrono::nanoseconds timeout) const {
    if (ready()) return true;
    if (timeout <= std::chrono::nanoseconds::zero()) return false;
    const WaitingScope waiting;
    std::unique_lock lock(mutex_);
    return wait_until(done_changed_, lock, deadline_after(timeout), [this] { return done_; });
}

void TaskCore::rethrow_if_failed() const {
    const std::lock_guard lock(mutex_);
    if (error_) {
        std::rethrow_exception(error_);
    }
}

void TaskCore::complete(std::exception_ptr error) {
    {
        const std::lock_guard lock(mutex_);
        error_ = std::move(error);
        done_ = true;
    }
    done_changed_.notify_all();
}

void TaskCore::complete_refused() {
    complete(std::make_exception_ptr(std::runtime_error("The runtime has shut down")));
}

}  // namespace detail

// --- Runtime ---

namespace {

struct Worker {
    std::thread thread;
    std::condition_variable wake;
    detail::Job job;    // work handed to this worker while it was idle (or its first job)
    bool idle = false;  // on the idle stack
};

// Runs one job. Task jobs keep their body's exception in the task; only a detached body's
// exception gets here, and it must not end the worker.
void run_job(detail::Job& job) {
    try {
        job();
    } catch (const std::exception& e) {
        log::error(kLogTarget, std::string("A background task failed: ") + e.what());
    } catch (...) {
        log::error(kLogTarget, "A background task failed with an unknown exception");
    }
}

detail::Job take(detail::Job& slot) {
    detail::Job job = std::move(slot);
    slot = nullptr;
    return job;
}

}  // namespace

namespace {

// A signal stack of the worker's own, so that a fatal signal caused by a stack overflow can
// still run the crash report (which asks for the alternate stack).
class AltSignalStack {
public:
    AltSignalStack() : memory_(new char[kSize]) {
        stack_t alt{};
        alt.ss_sp = memory_.get();
        alt.ss_size = kSize;
        installed_ = sigaltstack(&alt, nullptr) == 0;
    }
    ~AltSignalStack() {
        if (!installed_) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
    AltSignalStack(const AltSignalStack&) = delete;
    AltSignalStack& operator=(const AltSignalStack&) = delete;

private:
    static constexpr size_t kSize = 64 * 1024;
    std::unique_ptr<char[]> memory_;
    bool installed_ = false;
};

}  // namespace

struct Runtime::Impl final : detail::PoolThreadHooks {
    explicit Impl(RuntimeOptions opts);

    bool submit(detail::Job job);
    void shutdown();

    // A thread that waits for a task no longer counts towards max_threads; while queued work
    // has no thread, one is started beyond the limit, so bodies waiting for the work they
    // spawned cannot hold every thread and wait for ever.
    void begin_waiting() override;
    void end_waiting() override;
    // Threads that count towards max_threads: all but those waiting for a task.
    std::size_t counted_threads() const { return workers.size() - waiting; }

    bool start_worker(detail::Job first_job, std::string& error);
    void worker_main(Worker& self);
    detail::Job next_job(Worker& self, std::unique_lock<std::mutex>& lock);
    void leave(Worker& self, std::unique_lock<std::mutex>& lock);
    void remove_idle(Worker& self);

    const RuntimeOptions options;
    mutable std::mutex mutex;
    std::condition_variable all_left;   // signalled when the last worker leaves
    std::list<Worker> workers;          // live threads
    std::list<Worker> finished;         // threads that left and still need joining
    std::vector<Worker*> idle;          // most recently idle last
    std::deque<detail::Job> queue;      // only non-empty while no thread is idle
    std::size_t waiting = 0;            // workers blocked in Task::wait, wait_for or get
    bool stopping = false;
};

namespace {

RuntimeOptions sanitized(RuntimeOptions options) {
    options.max_threads = std::max<std::size_t>(options.max_threads, 1);
    options.core_threads = std::min(options.core_threads, options.max_threads);
    options.idle_timeout = std::max(options.idle_timeout, std::chrono::milliseconds::zero());
    return options;
}

}  // namespace

Runtime::Impl::Impl(RuntimeOptions opts) : options(sanitized(opts)) {}

bool Runtime::Impl::submit(detail::Job job) {
    std::string error;
    bool accepted = false;
    {
        const std::lock_guard lock(mutex);
        if (stopping) {
            error = "Work refused: the runtime has shut down";
        } else if (!idle.empty()) {
            Worker* worker = idle.back();
            idle.pop_back();
            worker->idle = false;
            worker->job = std::move(job);
            worker->wake.notify_one();
            accepted = true;
        } else if (counted_threads() < options.max_threads) {
            start_worker(std::move(job), error);  // queues the job if no thread can start
            accepted = true;
        } else {
            queue.push_back(std::move(job));
            accepted = true;
        }
    }
    if (!error.empty()) {
        log::warn(kLogTarget, error);
    }
    return accepted;
}

// Called with `mutex` held. Starts a thread that runs `first_job` first; a thread started without
// work counts as idle at once, so work submitted before it gets going is handed to it rather than
// starting yet another thread. When the system refuses another thread, `first_job` goes to the end
// of the queue for a running thread to find.
bool Runtime::Impl::start_worker(detail::Job first_job, std::string& error) {
    Worker& worker = workers.emplace_back();
    worker.job = std::move(first_job);
    try {
        // The new thread locks `mutex` before touching `worker`, so it sees these assignments.
        worker.thread = std::thread([this, &worker] { worker_main(worker); });
        if (!worker.job) {
            idle.push_back(&worker);
            worker.idle = true;
        }
        return true;
    } catch (const std::system_error& e) {
        if (worker.job) {
            queue.push_back(take(worker.job));
        }
        workers.pop_back();
        error = std::string("Could not start a worker thread: ") + e.what();
        return false;
    }
}

void Runtime::Impl::worker_main(Worker& self) {
    pthread_setname_np(pthread_self(), "dz-worker");
    const AltSignalStack alt_stack;
    t_pool = this;
    std::unique_lock lock(mutex);
    for (;;) {
        detail::Job job = next_job(self, lock);
        if (!job) {
            break;
        }
        lock.unlock();
        run_job(job);
        job = nullptr;  // release the job's captures before taking the lock again
        lock.lock();
    }
    leave(self, lock);
}

// Called with `lock` held. Returns the next job, waiting for one while idle; an empty job means
// this thread should leave.
detail::Job Runtime::Impl::next_job(Worker& self, std::unique_lock<std::mutex>& lock) {
    const auto deadline = Clock::now() + options.idle_timeout;
    bool may_time_out = true;  // false once this thread stays on as one of the core threads
    for (;;) {
        if (self.job) {
            return take(self.job);  // submit() already took this worker off the idle stack
        }
        if (!queue.empty()) {
            detail::Job job = std::move(queue.front());
            queue.pop_front();
            return job;
        }
        if (stopping) {
            remove_idle(self);
            return {};
        }
        if (!self.idle) {
            idle.push_back(&self);
            self.idle = true;
        }
        if (!may_time_out) {
            self.wake.wait(lock);
            continue;
        }
        if (self.wake.wait_until(lock, deadline) == std::cv_status::no_timeout || self.job ||
            stopping) {
            continue;
        }
        if (workers.size() > options.core_threads) {
            remove_idle(self);
            return {};
        }
        // Within the core count: wait without a time-out until work comes. A thread that runs
        // work waits with a time-out again afterwards, so the pool still shrinks back to the core
        // count after a burst.
        may_time_out = false;
    }
}

void Runtime::Impl::begin_waiting() {
    std::string error;
    {
        const std::lock_guard lock(mutex);
        ++waiting;
        // The queue holds work only while no thread is idle; hand its oldest job a new thread.
        if (!queue.empty() && counted_threads() < options.max_threads) {
            detail::Job job = std::move(queue.front());
            queue.pop_front();
            start_worker(std::move(job), error);  // back to the queue if no thread can start
        }
    }
    if (!error.empty()) {
        log::warn(kLogTarget, error);
    }
}

void Runtime::Impl::end_waiting() {
    const std::lock_guard lock(mutex);
    --waiting;
}

void Runtime::Impl::remove_idle(Worker& self) {
    if (!self.idle) {
        return;
    }
    idle.erase(std::find(idle.begin(), idle.end(), &self));
    self.idle = false;
}

// Moves this worker to `finished` for someone to join, and joins the threads that left before it.
void Runtime::Impl::leave(Worker& self, std::unique_lock<std::mutex>& lock) {
    std::list<Worker> earlier;
    earlier.swap(finished);
    const auto it = std::find_if(workers.begin(), workers.end(),
                                 [&self](const Worker& w) { return &w == &self; });
    finished.splice(finished.end(), workers, it);
    if (workers.empty()) {
        all_left.notify_all();
    }
    lock.unlock();
    for (Worker& worker : earlier) {
        worker.thread.join();
    }
}

void Runtime::Impl::shutdown() {
    if (t_pool == this) {
        // Waiting here would wait for this very thread to finish.
        throw std::logic_error("Runtime::shutdown called from one of its own threads");
    }
    std::unique_lock lock(mutex);
    stopping = true;
    for (Worker* worker : idle) {
        worker->wake.notify_one();
    }
    all_left.wait(lock, [this] { return workers.empty(); });
    std::list<Worker> to_join;
    to_join.swap(finished);
    lock.unlock();
    for (Worker& worker : to_join) {
        worker.thread.join();
    }
}

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {
    std::string error;
    {
        const std::lock_guard lock(impl_->mutex);
        for (std::size_t i = 0; i < impl_->options.core_threads && error.empty(); ++i) {
            impl_->start_worker({}, error);
        }
    }
    if (!error.empty()) {
        // A runtime without its core threads would leave work waiting with nothing to run it.
        impl_->shutdown();
        throw std::runtime_error(error);
    }
    timers_ = std::make_unique<TimerService>(*this);
}

Runtime::~Runtime() {
    shutdown();
    forget_shutdown_hooks(*this);
}

TimerService& Runtime::timers() { return *timers_; }

void Runtime::shutdown() {
    // Bodies that would run on until cancelled are told to end before the wait for running work.
    run_shutdown_hooks(*this);
    // Timers first: a timer firing during the pool's shutdown would find its work refused.
    timers_->shutdown();
    impl_->shutdown();
}

bool Runtime::submit(detail::Job job) { return impl_->submit(std::move(job)); }

std::size_t Runtime::thread_count() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->workers.size();
}

std::size_t Runtime::idle_count() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->idle.size();
}

}  // namespace core
