// The shell without a display (see headless_shell.h).
#include "platform/headless_shell.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <tuple>

#include "core/logging.h"
#include "platform/permission_policy.h"

namespace platform {
namespace {

// Stands in for a desktop by keeping windows as plain records that one thread of its own changes.
// Callers on other threads reach that thread through a locked queue. The `ui_` methods run there
// and touch windows, monitors and page scripts without a lock, while emitted events, dialogs and
// the exit code sit behind a second mutex so that other threads can read or wait for them. Window
// sizes asked for during a job are held back and applied once the job ends, and maximized and
// fullscreen states keep the frame to return to.
constexpr std::string_view kLogTarget = "platform::headless";

// Takes one logical pixel as one physical pixel. Halves round away from zero, so 800.5 becomes
// 801, and zero or negative input gives 0 instead of wrapping to a huge unsigned value.
uint32_t to_physical(double logical) {
    return logical <= 0 ? 0u : static_cast<uint32_t>(std::lround(logical));
}

}  // namespace

HeadlessShell::HeadlessShell(core::Runtime& runtime, PathOptions paths) : Shell(runtime, std::move(paths)) {
    // Started in the body, not in the initializer list: the loop uses members declared after
    // `ui_thread_`, such as `windows_`, which must be constructed first.
    ui_thread_ = std::thread([this] { ui_loop(); });
    ui_thread_id_ = ui_thread_.get_id();
}

// Joins while the object is still whole, because the jobs left in the queue may call any of the
// `ui_` overrides and use the members below them.
HeadlessShell::~HeadlessShell() {
    {
        const std::lock_guard lock(queue_mutex_);
        stopping_ = true;
    }
    queue_changed_.notify_all();
    ui_thread_.join();
}

void HeadlessShell::ui_loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queue_mutex_);
            // `stopping_` alone does not end the loop: it wakes the thread, which keeps taking
            // jobs until the queue is empty. Jobs posted by those last jobs are therefore still
            // run.
            queue_changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                // Stopping and drained: refuse anything posted from now on.
                stopped_ = true;
                return;
            }
            // The job is moved out so that it runs with the queue unlocked; a job that posts
            // another one would otherwise deadlock on `queue_mutex_`.
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // A failing job must not take the UI thread down with it.
        try {
            job();
        } catch (const std::exception& e) {
            core::log::error(kLogTarget, std::string("UI job failed: ") + e.what());
        } catch (...) {
            core::log::error(kLogTarget, "UI job failed with an unknown exception");
        }
        // Runs after a failed job too, so a size asked for before the exception is still taken.
        take_pending_sizes();
    }
}

bool HeadlessShell::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_id_; }

bool HeadlessShell::post_to_ui(Job job) {
    {
        const std::lock_guard lock(queue_mutex_);
        // `stopped_` is set under this same lock once the queue is found empty, so a job accepted
        // here is certain to be run, and false means it never will be.
        if (stopped_) return false;
        queue_.push_back(std::move(job));
    }
    queue_changed_.notify_one();
    return true;
}

// Success means only that the window existed at the time of the call and the invocation was handed
// over; the command's own outcome arrives through `on_reply`. The lambdas are mutable because each
// moves its captures onward, which a const call operator would turn into copies.
core::Result<void> HeadlessShell::invoke_from_page(const std::string& label, std::string name, core::Json args,
                                                   Reply::Sink on_reply) {
    if (!has_window(label)) return core::fail("window " + label + " not found");
    // The reply travels back through the UI thread, as it would to a real page, so that it never
    // overtakes an event the body emitted before answering.
    auto sink = [this, on_reply = std::move(on_reply)](ReplyValue value) mutable {
        run_on_ui([on_reply = std::move(on_reply), value = std::move(value)]() mutable { on_reply(std::move(value)); });
    };
    run_on_ui([this, label, name = std::move(name), args = std::move(args), sink = std::move(sink)]() mutable {
        deliver_page_invoke(label, std::move(name), std::move(args), Reply(std::move(sink)));
    });
    return {};
}

core::Result<void> HeadlessShell::emit_from_page(const std::string& label, std::string event, std::string payload_json) {
    if (!has_window(label)) return core::fail("window " + label + " not found");
    run_on_ui([this, page_event = PageEvent{std::move(event), label, std::move(payload_json)}] {
        deliver_page_event(page_event);
    });
    return {};
}

// Returns a copy, so the caller can walk it while the UI thread goes on recording.
std::vector<HeadlessShell::EmittedEvent> HeadlessShell::emitted() {
    // Let events posted before this call land first.
    run_on_ui_sync([] {});
    const std::lock_guard lock(events_mutex_);
    return emitted_;
}

void HeadlessShell::clear_emitted() {
    // Without this wait, an event posted earlier could be recorded just after the clear and show
    // up as a new one.
    run_on_ui_sync([] {});
    const std::lock_guard lock(events_mutex_);
    emitted_.clear();
}

std::optional<HeadlessShell::EmittedEvent> HeadlessShell::wait_for_emitted(std::string_view event,
                                                                            std::chrono::milliseconds timeout) {
    std::unique_lock lock(events_mutex_);
    std::optional<EmittedEvent> found;
    // The predicate is tested before the first wait, so an event already recorded returns at once.
    // The search starts from the oldest entry: to wait for a second event of the same name, call
    // `clear_emitted` in between. Don't wait on the UI thread, since that is where events are
    // recorded.
    events_changed_.wait_for(lock, timeout, [&] {
        const auto it = std::ranges::find(emitted_, event, &EmittedEvent::event);
        if (it == emitted_.end()) return false;
        found = *it;
        return true;
    });
    return found;
}

std::vector<std::string> HeadlessShell::evaluated_scripts(const std::string& label) {
    // The scripts are copied on the UI thread, which owns the records. An unknown label gives an
    // empty list, the same as a window with no scripts.
    return run_on_ui_sync([&]() -> std::vector<std::string> {
        const WindowRecord* window = find_window(label);
        return window != nullptr ? window->scripts : std::vector<std::string>{};
    });
}

std::vector<std::string> HeadlessShell::page_scripts() {
    return run_on_ui_sync([&] { return page_scripts_; });
}

void HeadlessShell::ui_add_page_script(const std::string& source) { page_scripts_.push_back(source); }

// The pointer stays valid while other windows are added or removed, as `std::map` does not move
// its nodes, but it dangles once this window is closed.
HeadlessShell::WindowRecord* HeadlessShell::find_window(const std::string& label) {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

core::Result<void> HeadlessShell::ui_create_window(const std::string& label, const WindowOptions& options) {
    if (windows_.contains(label)) return core::fail("a window labelled `" + label + "` already exists");
    WindowRecord record;
    record.state.label = label;
    record.state.url = options.url;
    record.state.title = options.title;
    record.state.visible = options.visible;
    record.state.size = PhysicalSize{to_physical(options.width), to_physical(options.height)};
    record.created = windows_created_++;
    record.state.always_on_top = options.always_on_top;
    if (options.min_size) {
        record.min_size = PhysicalSize{to_physical(options.min_size->first), to_physical(options.min_size->second)};
        // The minimum raises each side separately: 300x500 with a minimum of 400x300 starts as
        // 400x500.
        record.state.size.width = std::max(record.state.size.width, record.min_size->width);
        record.state.size.height = std::max(record.state.size.height, record.min_size->height);
    }
    record.page_loaded = !options.defer_page;
    // Must come before the calls below, which look the window up by label. Centring precedes
    // maximizing so that the frame saved for unmaximize is the centred one.
    windows_.emplace(label, std::move(record));
    if (options.center) ui_center(label);
    if (options.maximized) ui_maximize(label);
    if (options.visible && options.focus) ui_focus(label);
    return {};
}

std::optional<WindowState> HeadlessShell::ui_window_state(const std::string& label) {
    const WindowRecord* window = find_window(label);
    if (window == nullptr) return std::nullopt;
    return window->state;
}

std::vector<std::string> HeadlessShell::ui_window_labels() {
    std::vector<const WindowRecord*> records;
    for (const auto& [label, record] : windows_) records.push_back(&record);
    // The map iterates in label order, so creation order has to be restored: "b" made before "a"
    // is listed as "b", "a".
    std::ranges::sort(records, {}, &WindowRecord::created);
    std::vector<std::string> labels;
    for (const WindowRecord* record : records) labels.push_back(record->state.label);
    return labels;
}

void HeadlessShell::ui_show(const std::string& label) {
    if (WindowRecord* window = find_window(label)) window->state.visible = true;
    deliver_window_changed(label);
}

void HeadlessShell::ui_hide(const std::string& label) {
    if (WindowRecord* window = find_window(label)) {
        window->state.visible = false;
        window->state.focused = false;
    }
    deliver_window_changed(label);
}

void HeadlessShell::ui_focus(const std::string& label) {
    // An unknown label leaves the present focus alone; the loop below would otherwise take it from
    // all windows.
    if (find_window(label) == nullptr) return;
    for (auto& [other, record] : windows_) record.state.focused = (other == label);
}

PhysicalSize HeadlessShell::coming_size(const WindowRecord& window) {
    return window.pending_size.value_or(window.state.size);
}

// Records a wish only; `state.size` keeps its old value until the pending size is taken. Requests
// to a maximized or fullscreen window are dropped, not saved for later.
void HeadlessShell::ui_set_size(const std::string& label, PhysicalSize size) {
    WindowRecord* window = find_window(label);
    if (window == nullptr || window->state.maximized || window->state.fullscreen) return;
    if (window->min_size) {
        size.width = std::max(size.width, window->min_size->width);
        size.height = std::max(size.height, window->min_size->height);
    }
    // Taken when this turn of the UI thread ends (take_pending_sizes); the last size asked for wins.
    window->pending_size = size;
}

void HeadlessShell::take_pending_size(WindowRecord& window) {
    if (!window.pending_size) return;
    window.state.size = *window.pending_size;
    // Cleared before the change is delivered, so that a new size asked for in response is not
    // wiped out.
    window.pending_size.reset();
    deliver_window_changed(window.state.label);
}

void HeadlessShell::take_pending_sizes() {
    for (auto& [label, window] : windows_) take_pending_size(window);
}

void HeadlessShell::ui_set_position(const std::string& label, PhysicalPosition position) {
    WindowRecord* window = find_window(label);
    if (window == nullptr || window->state.maximized || window->state.fullscreen) return;
    window->state.position = position;
    deliver_window_changed(label);
}

void HeadlessShell::ui_close(const std::string& label) {
    // Erased first, so whoever looks the window up on hearing of the change finds it gone.
    windows_.erase(label);
    deliver_window_changed(label);
}

void HeadlessShell::ui_evaluate_script(const std::string& label, const std::string& script) {
    if (WindowRecord* window = find_window(label)) window->scripts.push_back(script);
}

void HeadlessShell::ui_emit(const std::string* target, const std::string& event, const core::Json& payload) {
    EmittedEvent emitted{target != nullptr ? std::optional<std::string>(*target) : std::nullopt, event, payload};
    std::function<void(const EmittedEvent&)> listener;
    {
        const std::lock_guard lock(events_mutex_);
        emitted_.push_back(emitted);
        // The listener is copied under the lock and called after it is released, so it may itself
        // call `on_emit` or `dialogs`, which take the same mutex.
        listener = emit_listener_;
    }
    events_changed_.notify_all();
    if (listener) listener(emitted);
}

// Replaces the previous listener, and an empty function turns listening off. A call whose copy was
// already taken in `ui_emit` can still run after this returns.
void HeadlessShell::on_emit(std::function<void(const EmittedEvent&)> listener) {
    const std::lock_guard lock(events_mutex_);
    emit_listener_ = std::move(listener);
}

void HeadlessShell::ui_set_always_on_top(const std::string& label, bool on_top) {
    if (WindowRecord* window = find_window(label)) window->state.always_on_top = on_top;
    deliver_window_changed(label);
}

void HeadlessShell::ui_set_opacity(const std::string& label, double opacity) {
    if (WindowRecord* window = find_window(label)) window->state.opacity = opacity;
}

void HeadlessShell::ui_center(const std::string& label) {
    WindowRecord* window = find_window(label);
    if (window == nullptr || window->state.maximized || window->state.fullscreen) return;
    const std::optional<Monitor> monitor = ui_current_monitor(label);
    if (!monitor) return;
    // Widened to signed 64 bits because the window may be larger than the monitor: from 0, 1920
    // and 800 the start is 560, while 1000 and 1200 give -100, where unsigned subtraction would
    // wrap.
    const auto middle = [](int32_t start, uint32_t outer, uint32_t inner) {
        return static_cast<int32_t>(start + (static_cast<int64_t>(outer) - static_cast<int64_t>(inner)) / 2);
    };
    // A resize in this same job is still pending, so centring by `state.size` would leave the
    // window off centre once the new size is taken.
    const PhysicalSize size = coming_size(*window);
    window->state.position = {middle(monitor->x, monitor->width, size.width),
                              middle(monitor->y, monitor->height, size.height)};
    deliver_window_changed(label);
}

// Replaces the whole list. Windows already placed keep their frames until something next moves
// them.
void HeadlessShell::set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary) {
    run_on_ui_sync([&] {
        monitors_ = std::move(monitors);
        primary_monitor_ = primary;
    });
}

std::optional<Monitor> HeadlessShell::ui_current_monitor(const std::string& label) {
    const WindowRecord* window = find_window(label);
    if (window == nullptr || monitors_.empty()) return std::nullopt;
    // The centre is computed in 64 bits so that extreme coordinates cannot overflow. Right and
    // bottom edges are exclusive: with two monitors 1920 wide side by side, a centre at x 1920
    // belongs to the second, and a window at 1500 that is 800 wide, centre 1900, to the first.
    const int64_t cx = int64_t{window->state.position.x} + window->state.size.width / 2;
    const int64_t cy = int64_t{window->state.position.y} + window->state.size.height / 2;
    for (const Monitor& monitor : monitors_) {
        if (cx >= monitor.x && cx < int64_t{monitor.x} + monitor.width && cy >= monitor.y &&
            cy < int64_t{monitor.y} + monitor.height) {
            return monitor;
        }
    }
    return monitors_.front();
}

std::optional<Monitor> HeadlessShell::ui_primary_monitor() {
    // The index is checked at query time because it may not fit the list, as with the default
    // primary 0 and no monitors.
    if (!primary_monitor_ || *primary_monitor_ >= monitors_.size()) return std::nullopt;
    return monitors_[*primary_monitor_];
}

void HeadlessShell::ui_unmaximize(const std::string& label) {
    WindowRecord* window = find_window(label);
    if (window == nullptr || !window->state.maximized) return;
    window->state.maximized = false;
    if (window->state.fullscreen) {
        // Still fullscreen, so the visible frame stays. The normal frame is handed over instead: a
        // window of 800x600 that was maximized, made fullscreen and then unmaximized returns to
        // 800x600 when it leaves fullscreen.
        window->before_fullscreen = window->before_maximize;
    } else if (window->before_maximize) {
        std::tie(window->state.position, window->state.size) = *window->before_maximize;
    }
    window->before_maximize.reset();
    deliver_window_changed(label);
}

void HeadlessShell::ui_set_fullscreen(const std::string& label, bool fullscreen) {
    WindowRecord* window = find_window(label);
    if (window == nullptr || window->state.fullscreen == fullscreen) return;
    // Settles the size asked for earlier in this job, so the frame saved below includes it.
    take_pending_size(*window);
    window->state.fullscreen = fullscreen;
    if (fullscreen) {
        if (const std::optional<Monitor> monitor = ui_current_monitor(label)) {
            // A maximized window now has the work area as its frame, which is not worth saving;
            // its normal frame is already in `before_maximize`.
            if (!window->state.maximized) window->before_fullscreen = std::pair{window->state.position, coming_size(*window)};
            window->pending_size.reset();
            window->state.position = {monitor->x, monitor->y};
            window->state.size = {monitor->width, monitor->height};
        }
    } else if (window->state.maximized) {
        // The work area is computed afresh, so it follows monitors changed in the meantime, and
        // `before_maximize` stays in place for a later unmaximize.
        fill_work_area(*window, label);
    } else if (window->before_fullscreen) {
        std::tie(window->state.position, window->state.size) = *window->before_fullscreen;
        window->before_fullscreen.reset();
    }
    deliver_window_changed(label);
}

void HeadlessShell::ui_minimize(const std::string& label) {
    if (WindowRecord* window = find_window(label)) window->state.minimized = true;
    deliver_window_changed(label);
}

void HeadlessShell::ui_unminimize(const std::string& label) {
    if (WindowRecord* window = find_window(label)) window->state.minimized = false;
    deliver_window_changed(label);
}

void HeadlessShell::ui_load_page(const std::string& label) {
    if (WindowRecord* window = find_window(label)) window->page_loaded = true;
}

bool HeadlessShell::ui_grants_media_capture(const std::string& label) {
    // A window made with one of our page addresses stays on our pages, as in the GTK shell.
    const WindowRecord* window = find_window(label);
    // `state.url` is set at creation and not changed afterwards by this class, so the answer is
    // fixed for the window's life. An unknown label is refused.
    return window != nullptr && is_own_page_address(window->state.url);
}

bool HeadlessShell::page_loaded(const std::string& label) {
    return run_on_ui_sync([&] {
        const WindowRecord* window = find_window(label);
        return window != nullptr && window->page_loaded;
    });
}

void HeadlessShell::ui_maximize(const std::string& label) {
    WindowRecord* window = find_window(label);
    if (window == nullptr || window->state.maximized) return;
    take_pending_size(*window);
    window->state.maximized = true;
    if (window->state.fullscreen) {
        // Maximized behind fullscreen: the frame to return to is the one before fullscreen.
        window->before_maximize = window->before_fullscreen;
        // Leaving fullscreen will now go to the work area, and the normal frame is kept in one
        // place only, for `ui_unmaximize`.
        window->before_fullscreen.reset();
    } else {
        // Must be saved before `fill_work_area` overwrites position and size.
        window->before_maximize = std::pair{window->state.position, coming_size(*window)};
        fill_work_area(*window, label);
    }
    deliver_window_changed(label);
}

void HeadlessShell::fill_work_area(WindowRecord& window, const std::string& label) {
    const std::optional<Monitor> monitor = ui_current_monitor(label);
    if (!monitor) return;
    // A size left pending would replace the work area at the end of the turn.
    window.pending_size.reset();
    // A `work_width` of 0 counts as no work area given, and the whole monitor is used.
    const bool whole = monitor->work_width == 0;
    window.state.position = whole ? PhysicalPosition{monitor->x, monitor->y} : PhysicalPosition{monitor->work_x, monitor->work_y};
    window.state.size = whole ? PhysicalSize{monitor->width, monitor->height}
                              : PhysicalSize{monitor->work_width, monitor->work_height};
}

void HeadlessShell::ui_show_message_dialog(const MessageDialog& dialog, std::function<void()> dismissed) {
    {
        const std::lock_guard lock(events_mutex_);
        dialogs_.push_back(dialog);
    }
    events_changed_.notify_all();
    // Called directly, after the dialog is recorded and with the mutex released, so the callback
    // can already see it through `dialogs`.
    dismissed();
}

void HeadlessShell::ui_exit(int code) {
    {
        const std::lock_guard lock(events_mutex_);
        // The first code wins: exit with 3 and then 0 reports 3. The UI thread keeps running; only
        // the destructor ends it.
        if (!exit_code_) exit_code_ = code;
    }
    // Waiters for events and for the exit code share this condition variable, so all are woken and
    // each tests its own condition.
    events_changed_.notify_all();
}

bool HeadlessShell::request_close(const std::string& label) {
    return run_on_ui_sync([&] {
        if (find_window(label) == nullptr) return false;
        WindowEvent event{label, WindowEventKind::CloseRequested};
        // False from delivery keeps the window open. The caller gets the same false for an unknown
        // label.
        if (!deliver_window_event(event)) return false;
        ui_close(label);
        return true;
    });
}

void HeadlessShell::change_focus(const std::string& label, bool focused) {
    run_on_ui_sync([&] {
        WindowEvent event{label, focused ? WindowEventKind::Focused : WindowEventKind::Unfocused};
        deliver_window_event(event);
    });
}

void HeadlessShell::choose_menu_item(const std::string& id, const std::string& label) {
    run_on_ui_sync([&] { deliver_menu_event(id, label); });
}

void HeadlessShell::open_documents(std::vector<std::string> documents) {
    run_on_ui_sync([&] { deliver_open_documents(documents); });
}

void HeadlessShell::activate() {
    run_on_ui_sync([&] { deliver_activate(); });
}

// Unlike `emitted`, this does not wait for the UI thread, so a dialog whose job is still queued is
// not in the list.
std::vector<MessageDialog> HeadlessShell::dialogs() {
    const std::lock_guard lock(events_mutex_);
    return dialogs_;
}

std::optional<int> HeadlessShell::wait_for_exit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(events_mutex_);
    // On timeout the code is still unset, so the result is empty. An exit that came before the
    // call is returned without waiting.
    events_changed_.wait_for(lock, timeout, [this] { return exit_code_.has_value(); });
    return exit_code_;
}

}  // namespace platform
