// HeadlessShell: the shell with no display, for tests, benchmarks and the invoke tool. Windows are
// records of their state, emitted events and evaluated scripts are kept for inspection, and a UI
// thread of its own carries out window work, page events and command delivery, so the threading
// rules hold as they do in the real shell.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/command_message.h"
#include "platform/shell.h"

namespace platform {

class HeadlessShell final : public Shell {
public:
    struct EmittedEvent {
        std::optional<std::string> target;  // nothing: sent to every window
        std::string event;
        core::Json payload;
    };

    HeadlessShell(core::Runtime& runtime, PathOptions paths = {});
    // Runs what is still queued for the UI thread, then ends it.
    ~HeadlessShell() override;

    bool on_ui_thread() const override;

    // What a page does. Both fail with "window {label} not found" when no such window exists.
    // The reply reaches `on_reply` on the UI thread.
    core::Result<void> invoke_from_page(const std::string& label, std::string name, core::Json args,
                                        Reply::Sink on_reply);
    core::Result<void> emit_from_page(const std::string& label, std::string event, std::string payload_json);

    // Inspection.
    std::vector<EmittedEvent> emitted();
    // Called on the UI thread with each event as it is emitted, after it is recorded.
    void on_emit(std::function<void(const EmittedEvent&)> listener);
    void clear_emitted();
    // The first emitted event named `event` (kept), waiting up to `timeout` for it.
    std::optional<EmittedEvent> wait_for_emitted(std::string_view event, std::chrono::milliseconds timeout);
    std::vector<std::string> evaluated_scripts(const std::string& label);
    // The scripts given to add_page_script, in order.
    std::vector<std::string> page_scripts();
    // Whether the window's page has been asked for (always, unless it was made with defer_page).
    bool page_loaded(const std::string& label);

    // What the user or the system does, carried out on the UI thread. request_close answers
    // whether the window closed.
    bool request_close(const std::string& label);
    void change_focus(const std::string& label, bool focused);
    void choose_menu_item(const std::string& id, const std::string& label);
    void open_documents(std::vector<std::string> documents);
    void activate();

    // The scripted monitors, in desktop coordinates (none at first: every monitor query answers
    // nothing). A window is on the monitor that holds its centre, else on the first one;
    // `primary` indexes the primary monitor, nothing making that query answer nothing. With
    // monitors, center() places a window in the middle of its monitor, maximize() gives it the
    // monitor's work area and fullscreen the whole monitor; leaving either puts back the frame it
    // had before.
    //
    // The windows behave as under a window manager, so that what passes here holds on a desktop:
    // a size is taken when the UI thread's current job ends, as a window system answers a resize
    // after the toolkit's turn (a query posted after the change sees it; center() in the same job
    // centres the size asked for), never below the window's minimum size; a maximized or
    // fullscreen window ignores sizes and positions it is given.
    void set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary = 0);

    // Message boxes shown so far (each is dismissed at once), and the code exit() was given.
    std::vector<MessageDialog> dialogs();
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

protected:
    bool post_to_ui(Job job) override;
    core::Result<void> ui_create_window(const std::string& label, const WindowOptions& options) override;
    std::optional<WindowState> ui_window_state(const std::string& label) override;
    std::vector<std::string> ui_window_labels() override;
    void ui_show(const std::string& label) override;
    void ui_hide(const std::string& label) override;
    void ui_focus(const std::string& label) override;
    void ui_set_size(const std::string& label, PhysicalSize size) override;
    void ui_set_position(const std::string& label, PhysicalPosition position) override;
    void ui_close(const std::string& label) override;
    void ui_evaluate_script(const std::string& label, const std::string& script) override;
    void ui_emit(const std::string* target, const std::string& event, const core::Json& payload) override;
    void ui_set_always_on_top(const std::string& label, bool on_top) override;
    void ui_set_opacity(const std::string& label, double opacity) override;
    void ui_center(const std::string& label) override;
    void ui_maximize(const std::string& label) override;
    void ui_unmaximize(const std::string& label) override;
    void ui_set_fullscreen(const std::string& label, bool fullscreen) override;
    void ui_minimize(const std::string& label) override;
    void ui_unminimize(const std::string& label) override;
    std::optional<Monitor> ui_current_monitor(const std::string& label) override;
    std::optional<Monitor> ui_primary_monitor() override;
    void ui_load_page(const std::string& label) override;
    bool ui_grants_media_capture(const std::string& label) override;
    void ui_show_message_dialog(const MessageDialog& dialog, std::function<void()> dismissed) override;
    void ui_exit(int code) override;
    void ui_add_page_script(const std::string& source) override;

private:
    struct WindowRecord {
        WindowState state;
        std::optional<PhysicalSize> min_size;
        // The size last asked for, until the window has taken it.
        std::optional<PhysicalSize> pending_size;
        // Where leaving maximized or fullscreen state returns to.
        std::optional<std::pair<PhysicalPosition, PhysicalSize>> before_maximize;
        std::optional<std::pair<PhysicalPosition, PhysicalSize>> before_fullscreen;
        std::vector<std::string> scripts;
        bool page_loaded = true;
        uint64_t created = 0;  // creation order, for listing
    };

    void ui_loop();
    WindowRecord* find_window(const std::string& label);
    // The size the window has or is about to take.
    static PhysicalSize coming_size(const WindowRecord& window);
    // The window system's answer to the sizes asked for: at the end of each turn of the UI thread,
    // and before a window is maximized or made fullscreen.
    void take_pending_size(WindowRecord& window);
    void take_pending_sizes();
    // Gives a maximized window its monitor's work area (nothing without monitors).
    void fill_work_area(WindowRecord& window, const std::string& label);

    // The UI thread's queue.
    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    bool stopped_ = false;
    std::thread ui_thread_;
    std::thread::id ui_thread_id_;

    // Touched on the UI thread only.
    std::map<std::string, WindowRecord, std::less<>> windows_;
    uint64_t windows_created_ = 0;
    std::vector<std::string> page_scripts_;
    std::vector<Monitor> monitors_;
    std::optional<size_t> primary_monitor_;

    // Written on the UI thread, read from anywhere.
    std::mutex events_mutex_;
    std::condition_variable events_changed_;
    std::function<void(const EmittedEvent&)> emit_listener_;  // guarded by events_mutex_
    std::vector<EmittedEvent> emitted_;
    std::vector<MessageDialog> dialogs_;
    std::optional<int> exit_code_;
};

}  // namespace platform
