// The GTK shell's insides, shared by its source files: the window records, the loop, the bridge
// state, and the lifeline that jobs and replies posted from other threads hold on to.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/bridge_admission.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"

namespace platform {

inline constexpr std::string_view kGtkLogTarget = "platform::gtk";

// What outlives the shell: the queue of jobs for the UI thread, which other threads, replies still
// held by tasks and the log forwarder post to.
struct Lifeline {
    std::thread::id ui_thread;
    std::mutex mutex;
    std::deque<Shell::Job> queue;
    bool accepting = true;  // posts are taken; false once the loop has ended or the shell is going
    bool scheduled = false;  // an idle source of the default main context will run the queue
    bool alive = true;       // the shell exists; written and read on the UI thread only
};

// Queues `job` for the UI thread unless the lifeline no longer accepts work.
bool post_job(const std::shared_ptr<Lifeline>& lifeline, Shell::Job job);
// Runs every queued job now (and what they queue in turn). UI thread only.
void run_queued_jobs(Lifeline& lifeline);

struct WindowRecord {
    GtkShell::Impl* impl = nullptr;
    std::string label;
    WindowOptions options;  // as built; the page is made from them, perhaps later
    GtkWindow* window = nullptr;
    GtkWidget* page_parent = nullptr;  // the box or overlay the web view goes into
    // Null until the page is made (WindowOptions::defer_page).
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;  // our reference, released when the window goes
    uint64_t created = 0;
    bool resizable = true;
    bool file_drop = true;
    bool always_on_top = false;
    double opacity = 1.0;  // as asked; the toolkit keeps it in steps of 1/255
    bool fullscreen = false;
    bool minimized = false;  // iconified, as the window manager reports it
    bool maximized = false;  // as the window manager reports it, or as we emulate it without one
    GdkRectangle restore_geometry{};  // where an emulated maximize returns to
    bool maximize_emulated = false;
    // Fullscreen emulated without a window manager, and where it returns to.
    bool fullscreen_emulated = false;
    GdkRectangle fullscreen_restore{};
    // The size (logical pixels) last asked for, until a configure event reports it: GTK answers the
    // old size until then, and centring must use the coming one.
    std::optional<std::pair<int, int>> requested_size;
    // The place (logical pixels) last asked for, until the window is there: a window manager may
    // restore its own frame after ours was asked for.
    std::optional<GdkPoint> requested_position;
    // Times the frame asked for is asked again when the window system reports another one.
    int resize_retries = 0;
    // The document now shown: its URI as of its commit, and a count of commits (a reply meant for
    // an earlier document is dropped).
    std::string committed_uri;
    uint64_t page_generation = 0;
    // The window shows our pages, and stays on our origin (gtk_navigation.cpp).
    bool confined = false;
    // When the page was loaded again after its web process ended, within the last minute.
    std::deque<std::chrono::steady_clock::time_point> crash_reloads;
};

struct GtkShell::Impl {
    Impl(GtkShell& owner, GtkShellOptions options_given);

    GtkShell& shell;
    GtkShellOptions shell_options;
    // Built once at start from shell_options.backend_url.
    std::string content_policy;
    std::string page_backend_url;  // JSON: the address, or null
    std::string page_cloud_url;    // JSON: the cloud model provider's address, or null
    std::shared_ptr<Lifeline> lifeline = std::make_shared<Lifeline>();
    std::string toolkit_error;  // why GTK could not start; empty when it runs

    // The bridge, started with the first window so that no WebKit object exists before.
    std::string launch_key;
    AdmissionPolicy policy;
    WebKitWebContext* context = nullptr;
    // Scripts our pages run at document start (Shell::add_page_script).
    std::vector<std::string> page_scripts;

    std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows;
    uint64_t windows_created = 0;
    bool destroying = false;

    GMainLoop* loop = nullptr;
    std::vector<guint> signal_sources;  // SIGTERM, SIGINT, SIGHUP
    std::optional<int> exit_code;
    GApplication* application = nullptr;

    struct OpenDialog {
        GtkWidget* widget = nullptr;
        std::function<void()> dismissed;
    };
    std::vector<std::unique_ptr<OpenDialog>> dialogs;

    bool on_ui() const;
    WindowRecord* find(std::string_view label);
    void quit_loop(int code);
    void dismiss_dialogs();
    void deliver_open_documents(const std::vector<std::string>& documents);
    void deliver_activate();

    // gtk_windows.cpp
    core::Result<void> create_window(const std::string& label, const WindowOptions& options);
    void load_page(WindowRecord& record);
    std::optional<WindowState> window_state(const WindowRecord& record) const;
    void set_maximized(WindowRecord& record, bool maximized);
    void set_fullscreen(WindowRecord& record, bool fullscreen);
    void leave_emulated_states(WindowRecord& record);
    // Where the window is and the size it has or is about to take (logical pixels).
    static GdkRectangle coming_geometry(const WindowRecord& record);
    // Wakes the shell's waits on the window (Shell::wait_for_window).
    void window_changed(const WindowRecord& record);
    void forget_window(WindowRecord& record);
    void page_committed(WindowRecord& record);
    bool close_requested(WindowRecord& record);
    void focus_changed(WindowRecord& record, bool focused);

    // gtk_bridge.cpp
    void ensure_bridge();
    void stop_bridge();
    void add_user_scripts(WindowRecord& record);
    void add_page_script(WindowRecord& record, const std::string& source);
    void on_script_message(WindowRecord& record, std::string_view text);
    void settle(const std::string& label, uint64_t generation, uint64_t callback, ReplyValue value);
    void emit_to_pages(const std::string* target, std::string_view event, const core::Json& payload);
    void evaluate(WindowRecord& record, const std::string& script);
    // Calls `body` as an async function in the page with `arguments` (a{sv}, kept by the caller)
    // as its parameters.
    void call(WindowRecord& record, std::string_view body, GVariant* arguments);

    // gtk_navigation.cpp: keeps a confined window on our origin and answers every page's
    // permission requests.
    void watch_navigation(WindowRecord& record);
    void web_process_ended(WindowRecord& record, WebKitWebProcessTerminationReason reason);

    // gtk_menu.cpp
    void add_menu_bar(WindowRecord& record, GtkBox* box, const GdkRGBA& background);
    void menu_item_chosen(const std::string& label, const MenuItem& item);
};

// Gives `widget` (itself, not its children) this background colour.
void paint_background(GtkWidget* widget, const GdkRGBA& colour);

// gtk_placeholder.cpp: what a window shows natively before its page (WindowOptions), the windows'
// icon (null when there is none), and whether the machine has a GPU render node.
GtkWidget* placeholder_widget(const WindowOptions& options);
GdkPixbuf* window_icon(const std::string& asset);
bool gpu_render_node_present();

}  // namespace platform
