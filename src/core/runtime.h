// Runtime: the application's one elastic thread pool. Command bodies, background tasks and blocking
// work (HTTP, SQLite, child processes) all run here as plain blocking code. The pool keeps a few core
// threads and starts another whenever work arrives and none is idle, so a body that blocks does not
// starve the others; threads above the core count leave after a while without work. A pool thread
// that waits for another task (Task::wait, wait_for, get) does not count towards the limit, so
// bodies that wait for work they spawned cannot starve the pool even when every thread does so.
// Work that waits for a time goes through the runtime's timer service instead of a sleeping body.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace core {

class TimerService;

struct RuntimeOptions {
    std::size_t core_threads = 4;      // started at construction, never leave
    std::size_t max_threads = 512;     // beyond this, work waits in a FIFO queue (threads waiting
                                       // for a task do not count)
    std::chrono::milliseconds idle_timeout{10000};  // how long a thread above the core count may idle
};

// A shared cancellation flag; copies share it. Long loops check `cancelled()` or use `wait_for` as
// a sleep that ends early on cancellation.
class CancelToken {
public:
    CancelToken();

    void cancel() const;
    bool cancelled() const;
    // Sleeps until the token is cancelled or `timeout` passes; true if it was cancelled.
    bool wait_for(std::chrono::nanoseconds timeout) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

namespace detail {

using Job = std::move_only_function<void()>;

// The completion a task's handle and the job running its body share.
class TaskCore {
public:
    const CancelToken& token() const { return token_; }
    bool ready() const;
    void wait() const;
    bool wait_for(std::chrono::nanoseconds timeout) const;
    void rethrow_if_failed() const;

    // Marks the task done (with the body's exception, if any) and wakes its waiters.
    void complete(std::exception_ptr error);
    // Completes a task the runtime refused because it is shutting down.
    void complete_refused();

private:
    CancelToken token_;
    mutable std::mutex mutex_;
    mutable std::condition_variable done_changed_;
    bool done_ = false;
    std::exception_ptr error_;
};

template <class T>
struct TaskState : TaskCore {
    std::optional<T> value;
};

template <>
struct TaskState<void> : TaskCore {};

// A body may take the task's token; otherwise it is called with no arguments.
template <class Fn>
inline constexpr bool kTakesToken = std::is_invocable_v<Fn, CancelToken&>;

template <class F, class Fn = std::decay_t<F>>
using BodyValue = std::remove_cvref_t<typename std::conditional_t<
    kTakesToken<Fn>, std::invoke_result<Fn, CancelToken&>, std::invoke_result<Fn>>::type>;

template <class Fn>
decltype(auto) invoke_body(Fn& body, CancelToken& token) {
    if constexpr (kTakesToken<Fn>) {
        return std::invoke(std::move(body), token);
    } else {
        return std::invoke(std::move(body));
    }
}

template <class T, class Fn>
void run_task(TaskState<T>& state, Fn& fn) {
    std::exception_ptr error;
    try {
        CancelToken token = state.token();
        // Moved into this scope so the body's captures are released before waiters wake.
        Fn body = std::move(fn);
        if constexpr (std::is_void_v<T>) {
            invoke_body(body, token);
        } else {
            state.value.emplace(invoke_body(body, token));
        }
    } catch (...) {
        error = std::current_exception();
    }
    state.complete(std::move(error));
}

}  // namespace detail

// The handle of one spawned body. Dropping it does not cancel or wait for the body.
template <class T>
class Task {
public:
    Task() = default;

    bool valid() const { return state_ != nullptr; }
    bool ready() const { return state_->ready(); }
    void wait() const { state_->wait(); }
    // True if the body finished within `timeout`.
    bool wait_for(std::chrono::nanoseconds timeout) const { return state_->wait_for(timeout); }

    // Waits, then hands over the body's value (call it once) or rethrows the body's exception.
    T get() {
        state_->wait();
        state_->rethrow_if_failed();
        if constexpr (std::is_void_v<T>) {
            return;
        } else {
            return std::move(*state_->value);
        }
    }

    CancelToken token() const { return state_->token(); }
    // Sets the token; a running body sees it when it next checks.
    void cancel() const { state_->token().cancel(); }

private:
    friend class Runtime;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::TaskState<T>> state_;
};

class Runtime {
public:
    // Throws std::runtime_error ("Could not start a worker thread: ...") when the core threads
    // cannot all be started.
    explicit Runtime(RuntimeOptions options = {});
    // Same as shutdown(). Must not run on one of this runtime's own threads.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `body` on the pool. Work spawned after shutdown never runs: its task fails with
    // std::runtime_error.
    template <class F>
    Task<detail::BodyValue<F>> spawn(F&& body);

    // For bodies that block on I/O; the same pool, which grows while every thread is busy.
    template <class F>
    Task<detail::BodyValue<F>> spawn_blocking(F&& body) {
        return spawn(std::forward<F>(body));
    }

    // Fire and forget: an exception escaping `body` is logged.
    template <class F>
    void spawn_detached(F&& body);

    // The process's delayed work (core/timer_service.h): timers whose jobs run on this pool.
    TimerService& timers();

    // Drops the pending timers, then stops accepting work, lets running and queued work finish
    // and joins every thread.
    void shutdown();

    std::size_t thread_count() const;
    std::size_t idle_count() const;

private:
    // False when the runtime no longer accepts work; `job` is then dropped unrun.
    bool submit(detail::Job job);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<TimerService> timers_;
};

template <class F>
Task<detail::BodyValue<F>> Runtime::spawn(F&& body) {
    using T = detail::BodyValue<F>;
    using Fn = std::decay_t<F>;
    auto state = std::make_shared<detail::TaskState<T>>();
    const bool accepted = submit(detail::Job([state, fn = Fn(std::forward<F>(body))]() mutable {
        detail::run_task(*state, fn);
    }));
    if (!accepted) {
        state->complete_refused();
    }
    return Task<T>(std::move(state));
}

template <class F>
void Runtime::spawn_detached(F&& body) {
    using Fn = std::decay_t<F>;
    submit(detail::Job([fn = Fn(std::forward<F>(body))]() mutable {
        if constexpr (detail::kTakesToken<Fn>) {
            CancelToken token;  // nobody holds it, so it is never cancelled
            std::invoke(std::move(fn), token);
        } else {
            std::invoke(std::move(fn));
        }
    }));
}

}  // namespace core
