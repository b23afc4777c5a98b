// The platform-neutral half of the shell facade: marshalling onto the UI thread, listeners for
// page events, the command handler, the path service and the window and app handles.
#include "platform/shell.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <future>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "platform/command_message.h"

namespace platform {

// --- Window and AppHandle -------------------------------------------------------------------

std::optional<WindowState> Window::state() const { return shell_->window_state(label_); }
void Window::show() const { shell_->show(label_); }
void Window::hide() const { shell_->hide(label_); }
void Window::focus() const { shell_->focus(label_); }
void Window::close() const { shell_->close(label_); }
void Window::evaluate_script(std::string script) const { shell_->evaluate_script(label_, std::move(script)); }
void Window::emit(std::string_view event, const core::Json& payload) const { shell_->emit_to(label_, event, payload); }

core::Runtime& AppHandle::runtime() const { return shell_->runtime(); }
StateRegistry& AppHandle::states() const { return shell_->states(); }
core::Result<std::filesystem::path> AppHandle::data_dir() const { return shell_->data_dir(); }

// --- Shell ----------------------------------------------------------------------------------

Shell::Shell(core::Runtime& runtime, PathOptions paths) : runtime_(runtime), paths_(std::move(paths)) {}

Shell::~Shell() = default;

// On the UI thread the job runs before this returns, ahead of jobs still queued. From another
// thread it runs later, so it must own what it uses and not refer to the caller's locals.
void Shell::run_on_ui(Job job) {
    if (on_ui_thread()) {
        job();
        return;
    }
    post_to_ui(std::move(job));
}

// Returns only after the job has run, here or on the UI thread. run_on_ui_sync depends on this:
// its jobs hold references to the caller's function and result slot, which would dangle if the
// wait ended early.
void Shell::run_on_ui_wait(Job job) {
    if (on_ui_thread()) {
        job();
        return;
    }
    struct Completion {
        std::mutex mutex;
        std::condition_variable done_changed;
        bool done = false;
        std::exception_ptr error;
    };
    // Owned by both sides, because the caller may wake and return while the UI thread is still
    // leaving the job; a mutex and condition on the caller's stack could be gone by then.
    auto completion = std::make_shared<Completion>();
    // The job is shared so that it can still run here when the UI thread refuses it.
    auto shared_job = std::make_shared<Job>(std::move(job));
    const bool posted = post_to_ui([completion, shared_job] {
        // An exception is carried to the waiting caller instead of escaping into the event loop.
        // Without the catch, `done` would stay false and the caller would sleep forever.
        std::exception_ptr error;
        try {
            (*shared_job)();
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard lock(completion->mutex);
        completion->error = error;
        completion->done = true;
        completion->done_changed.notify_all();
    });
    // Refused by the UI thread: the job runs on this thread, and what it throws reaches the caller
    // directly.
    if (!posted) {
        (*shared_job)();
        return;
    }
    std::unique_lock lock(completion->mutex);
    // The predicate covers a job that finished before the wait began, whose notification nobody
    // heard, as well as spurious wake-ups.
    completion->done_changed.wait(lock, [&] { return completion->done; });
    if (completion->error) std::rethrow_exception(completion->error);
}

core::Result<void> Shell::create_window(const std::string& label, const WindowOptions& options) {
    // Capturing by reference is enough for this and the other queries, since run_on_ui_sync does
    // not return before the hook has finished.
    return run_on_ui_sync([&]() { return ui_create_window(label, options); });
}

std::optional<WindowState> Shell::window_state(const std::string& label) {
    return run_on_ui_sync([&]() { return ui_window_state(label); });
}

bool Shell::grants_media_capture(const std::string& label) {
    return run_on_ui_sync([&]() { return ui_grants_media_capture(label); });
}

std::vector<std::string> Shell::window_labels() {
    return run_on_ui_sync([&]() { return ui_window_labels(); });
}

void Shell::show(const std::string& label) {
    // The label is copied because the caller may have returned before the job runs; the other
    // window changes do the same with their arguments. `this` is captured as a plain pointer, so
    // the shell has to outlive its queued jobs.
    run_on_ui([this, label] { ui_show(label); });
}

void Shell::hide(const std::string& label) {
    run_on_ui([this, label] { ui_hide(label); });
}

void Shell::focus(const std::string& label) {
    run_on_ui([this, label] { ui_focus(label); });
}

void Shell::set_size(const std::string& label, PhysicalSize size) {
    run_on_ui([this, label, size] { ui_set_size(label, size); });
}

void Shell::set_position(const std::string& label, PhysicalPosition position) {
    run_on_ui([this, label, position] { ui_set_position(label, position); });
}

void Shell::close(const std::string& label) {
    run_on_ui([this, label] { ui_close(label); });
}

void Shell::evaluate_script(const std::string& label, std::string script) {
    run_on_ui([this, label, script = std::move(script)] { ui_evaluate_script(label, script); });
}

void Shell::set_always_on_top(const std::string& label, bool on_top) {
    run_on_ui([this, label, on_top] { ui_set_always_on_top(label, on_top); });
}

void Shell::set_opacity(const std::string& label, double opacity) {
    run_on_ui([this, label, opacity] { ui_set_opacity(label, opacity); });
}

void Shell::center(const std::string& label) {
    run_on_ui([this, label] { ui_center(label); });
}

void Shell::maximize(const std::string& label) {
    run_on_ui([this, label] { ui_maximize(label); });
}

void Shell::unmaximize(const std::string& label) {
    run_on_ui([this, label] { ui_unmaximize(label); });
}

void Shell::minimize(const std::string& label) {
    run_on_ui([this, label] { ui_minimize(label); });
}

void Shell::unminimize(const std::string& label) {
    run_on_ui([this, label] { ui_unminimize(label); });
}

void Shell::set_fullscreen(const std::string& label, bool fullscreen) {
    run_on_ui([this, label, fullscreen] { ui_set_fullscreen(label, fullscreen); });
}

// One wait_for_window: the caller sleeps on `changed`; the UI thread checks `condition` under
// `mutex`, so a caller that gave up (over = true) is never called back.
struct Shell::WindowWait {
    std::string label;
    std::function<bool(const WindowState&)> condition;
    // Guards `over` and `met`. The label and condition are set before the wait is posted and not
    // changed afterwards.
    std::mutex mutex;
    std::condition_variable changed;
    bool over = false;  // the wait ended: met, the window went, or the caller gave up
    bool met = false;
};

bool Shell::wait_for_window(const std::string& label, std::function<bool(const WindowState&)> condition,
                            std::chrono::milliseconds timeout) {
    if (on_ui_thread()) {
        const std::optional<WindowState> state = ui_window_state(label);
        return state && condition(*state);
    }
    auto wait = std::make_shared<WindowWait>();
    wait->label = label;
    wait->condition = std::move(condition);
    // Fixed before posting, so time the job spends in the UI queue counts against the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Registering and the first check happen in one UI job, so no change can slip in between. A
    // condition that already holds ends the wait without any window event.
    const bool posted = post_to_ui([this, wait] {
        window_waits_.push_back(wait);
        deliver_window_changed(wait->label);
    });
    if (!posted) {
        // The UI thread has ended: nothing will change any more.
        const std::optional<WindowState> state = window_state(label);
        // window_state falls back to running the hook on this thread, and the condition runs here
        // too.
        return state && wait->condition(*state);
    }
    std::unique_lock lock(wait->mutex);
    wait->changed.wait_until(lock, deadline, [&] { return wait->over; });
    // Set under the mutex that is held while the condition runs. A check in progress therefore
    // finishes before this thread goes on, and a later one sees `over` and leaves the condition
    // alone, so the caller's locals are not touched after the return. After a timeout this is what
    // ends the wait.
    wait->over = true;
    const bool met = wait->met;
    lock.unlock();
    if (!met) {
        // Dropped from the UI thread's list; the job may find it gone already.
        post_to_ui([this, wait] { std::erase(window_waits_, wait); });
    }
    return met;
}

void Shell::deliver_window_changed(const std::string& label) {
    if (window_waits_.empty()) return;
    std::optional<WindowState> state;
    bool read = false;
    // Ended waits are erased during the walk; returning true removes an entry. The window is read
    // at the first wait with a matching label and that state serves the rest, so a change nobody
    // waits for costs no query.
    std::erase_if(window_waits_, [&](const std::shared_ptr<WindowWait>& wait) {
        if (wait->label != label) return false;
        if (!read) {
            state = ui_window_state(label);
            read = true;
        }
        const std::lock_guard lock(wait->mutex);
        // The caller gave up, so the entry goes without running its condition, whose captures may
        // no longer exist.
        if (wait->over) return true;
        // Only a living window whose condition fails keeps waiting. When the window is gone
        // `state` is empty, and the wait ends below with `met` false.
        if (state && !wait->condition(*state)) return false;
        wait->met = state.has_value();
        wait->over = true;
        wait->changed.notify_all();
        return true;
    });
}

std::optional<Monitor> Shell::current_monitor(const std::string& label) {
    return run_on_ui_sync([&]() { return ui_current_monitor(label); });
}

std::optional<Monitor> Shell::primary_monitor() {
    return run_on_ui_sync([this]() { return ui_primary_monitor(); });
}

void Shell::load_page(const std::string& label) {
    run_on_ui([this, label] { ui_load_page(label); });
}

ListenerId Shell::on_window_event(std::string label, WindowEventHandler handler) {
    const std::lock_guard lock(mutex_);
    // The counter is shared with listen and listen_window, so an id is unique across both lists
    // and unlisten can search them with it alone.
    const ListenerId id = next_listener_++;
    window_listeners_.push_back({id, std::move(label), std::make_shared<WindowEventHandler>(std::move(handler))});
    return id;
}

bool Shell::deliver_window_event(WindowEvent& event) {
    // The handlers are copied under the lock and called without it, so they may add or remove
    // listeners. One removed during the delivery can still be called this time; one added waits
    // for the next event.
    std::vector<std::shared_ptr<WindowEventHandler>> handlers;
    {
        const std::lock_guard lock(mutex_);
        for (const WindowListener& listener : window_listeners_) {
            if (listener.label == event.label) handlers.push_back(listener.handler);
        }
    }
    // They all get the same event in the order they were registered, so a later handler sees, and
    // can change, the `prevent_close` an earlier one set.
    for (const auto& handler : handlers) (*handler)(event);
    // Only a close request can be refused; for focus changes `prevent_close` has no effect and the
    // answer is true.
    return !(event.kind == WindowEventKind::CloseRequested && event.prevent_close);
}

void Shell::set_menu(MenuBar menu, MenuHandler handler) {
    const std::lock_guard lock(mutex_);
    menu_ = std::move(menu);
    menu_handler_ = std::make_shared<const MenuHandler>(std::move(handler));
}

MenuBar Shell::menu() const {
    const std::lock_guard lock(mutex_);
    return menu_;
}

void Shell::deliver_menu_event(const std::string& id, const std::string& window_label) {
    // This reference keeps the handler alive through the call even if it installs another menu.
    std::shared_ptr<const MenuHandler> handler;
    {
        const std::lock_guard lock(mutex_);
        handler = menu_handler_;
    }
    if (handler) (*handler)(id, window_label);
}

void Shell::show_message_dialog(MessageDialog dialog) {
    // Waiting here would block the very loop that has to report the dismissal, so the callback
    // does nothing.
    if (on_ui_thread()) {
        ui_show_message_dialog(dialog, [] {});
        return;
    }
    // Shared because std::function needs a copyable callback and a promise cannot be copied. The
    // hook must call it just once: a second set_value would throw.
    auto dismissed = std::make_shared<std::promise<void>>();
    auto done = dismissed->get_future();
    const bool posted = post_to_ui([this, dialog = std::move(dialog), dismissed]() mutable {
        ui_show_message_dialog(dialog, [dismissed] { dismissed->set_value(); });
    });
    // A refused job shows no dialog and would never fulfil the promise, so there is nothing to
    // wait for.
    if (posted) done.wait();
}

void Shell::exit(int code) {
    run_on_ui([this, code] { ui_exit(code); });
}

void Shell::on_open_documents(OpenDocumentsHandler handler) {
    std::vector<std::vector<std::string>> waiting;
    std::shared_ptr<const OpenDocumentsHandler> installed;
    {
        const std::lock_guard lock(mutex_);
        open_documents_handler_ = std::make_shared<const OpenDocumentsHandler>(std::move(handler));
        installed = open_documents_handler_;
        waiting.swap(waiting_documents_);
    }
    // Requests made early run on the thread that installs the handler, in the order they came, and
    // without the lock so that the handler may call the shell.
    for (const auto& documents : waiting) (*installed)(documents);
}

void Shell::deliver_open_documents(const std::vector<std::string>& documents) {
    std::shared_ptr<const OpenDocumentsHandler> handler;
    {
        const std::lock_guard lock(mutex_);
        handler = open_documents_handler_;
        // Asked before start-up installed the handler (a second launch during start-up): kept
        // for the handler rather than lost.
        if (!handler) waiting_documents_.push_back(documents);
    }
    if (handler) (*handler)(documents);
}

void Shell::on_activate(ActivateHandler handler) {
    bool waiting = false;
    std::shared_ptr<const ActivateHandler> installed;
    {
        const std::lock_guard lock(mutex_);
        activate_handler_ = std::make_shared<const ActivateHandler>(std::move(handler));
        installed = activate_handler_;
        // A flag, not a count: several requests before the handler was installed lead to one call.
        // The exchange clears it, so installing another handler later does not repeat it.
        waiting = std::exchange(activation_waiting_, false);
    }
    if (waiting) (*installed)();
}

void Shell::deliver_activate() {
    std::shared_ptr<const ActivateHandler> handler;
    {
        const std::lock_guard lock(mutex_);
        handler = activate_handler_;
        if (!handler) activation_waiting_ = true;
    }
    if (handler) (*handler)();
}

void Shell::add_page_script(std::string source) {
    run_on_ui([this, source = std::move(source)] { ui_add_page_script(source); });
}

void Shell::emit(std::string_view event, const core::Json& payload) {
    // The name is copied because a string_view may not outlive the call; the null target addresses
    // every window.
    run_on_ui([this, name = std::string(event), payload] { ui_emit(nullptr, name, payload); });
}

void Shell::emit_to(std::string_view label, std::string_view event, const core::Json& payload) {
    run_on_ui([this, target = std::string(label), name = std::string(event), payload] {
        ui_emit(&target, name, payload);
    });
}

ListenerId Shell::listen(std::string event, EventHandler handler) {
    const std::lock_guard lock(mutex_);
    const ListenerId id = next_listener_++;
    // No label means that deliver_page_event accepts the event from any window.
    listeners_.push_back(Listener{id, std::nullopt, std::move(event), std::make_shared<EventHandler>(std::move(handler))});
    return id;
}

ListenerId Shell::listen_window(std::string label, std::string event, EventHandler handler) {
    const std::lock_guard lock(mutex_);
    const ListenerId id = next_listener_++;
    listeners_.push_back(Listener{id, std::move(label), std::move(event), std::make_shared<EventHandler>(std::move(handler))});
    return id;
}

void Shell::unlisten(ListenerId id) {
    // An unknown id, or one already removed, changes nothing.
    const std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const Listener& listener) { return listener.id == id; });
    std::erase_if(window_listeners_, [id](const WindowListener& listener) { return listener.id == id; });
}

void Shell::deliver_page_event(const PageEvent& event) {
    // Handlers run without the lock, so they may listen and unlisten themselves.
    std::vector<std::shared_ptr<EventHandler>> handlers;
    {
        const std::lock_guard lock(mutex_);
        for (const Listener& listener : listeners_) {
            if (listener.event != event.event) continue;
            if (listener.label && *listener.label != event.window_label) continue;
            handlers.push_back(listener.handler);
        }
    }
    for (const auto& handler : handlers) (*handler)(event);
}

void Shell::set_command_handler(CommandHandler handler) {
    const std::lock_guard lock(mutex_);
    command_handler_ = std::make_shared<const CommandHandler>(std::move(handler));
}

void Shell::deliver_page_invoke(const std::string& label, std::string name, core::Json args, Reply reply) {
    std::shared_ptr<const CommandHandler> handler;
    {
        const std::lock_guard lock(mutex_);
        handler = command_handler_;
    }
    // Rejected rather than dropped, so the page's call gets an answer.
    if (!handler) {
        reply.reject("command " + name + " not found");
        return;
    }
    (*handler)(CommandMessage{std::move(name), std::move(args), Window(*this, label)}, std::move(reply));
}

core::Result<std::filesystem::path> Shell::data_dir() const {
    // `paths_` is const after construction, so it is read without the lock.
    if (paths_.data_dir) return *paths_.data_dir;
    return core::paths::data_dir();
}

core::Result<std::filesystem::path> Shell::log_dir() const {
    if (std::optional<std::filesystem::path> dir = core::paths::log_dir()) return *dir;
    return core::fail("Failed to get log directory");
}

core::Result<std::filesystem::path> Shell::resource_dir() const {
    if (paths_.resource_dir) return *paths_.resource_dir;
    return core::fail("Failed to get resource directory");
}

core::Result<std::filesystem::path> Shell::temp_dir() const {
    std::error_code ec;
    // The error_code overload reports a missing or unusable folder through `ec` instead of
    // throwing, so it becomes a failed result like those of the other path calls.
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return core::fail("Failed to get temp directory: " + ec.message());
    return dir;
}

}  // namespace platform
