// GtkShell: the shell with real windows, GTK 3 and WebKitGTK 4.1 on X11. Each window holds one web
// view; our pages are served from the "dozezaviv" URI scheme and talk to the native side through a
// script message handler, with a per-launch key that only our pages are given (see
// bridge_admission.h for who may say what). The GTK loop runs on the thread that built the shell.
//
//   platform::GtkShell shell(runtime, paths, {});
//   if (!shell.register_instance(documents)) return 0;  // handed to the running instance
//   shell.create_window("main", options);
//   return shell.run();
//
// No GTK header is included here, so code that only drives the shell compiles quickly.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/label_patterns.h"
#include "platform/shell.h"

namespace platform {

// The outside origins admitted by default, or DOZEZAVIV_ADMITTED_ORIGINS (bridge_admission.h).
std::vector<std::string> default_admitted_origins();

// Opens an outside http(s) address in the user's browser.
using ExternalOpener = std::function<void(const std::string& uri)>;
// The desktop's default handler for the address (gtk_show_uri_on_window).
void open_in_default_browser(const std::string& uri);

struct GtkShellOptions {
    // Names the single-instance service on the session bus.
    std::string application_id = "app.duzive.Product";
    // Which windows may talk to the native side, and which carry the menu bar; empty lists name
    // no window.
    WindowRoles roles;
    LabelPatterns menu_bar_labels;
    // Windows that show our pages stay on our origin: a link or window.open to an outside http(s)
    // address goes here instead, and every other outside address is refused.
    ExternalOpener open_external = open_in_default_browser;
    // A page whose web process ended is loaded again, at most this many times a minute.
    int crash_reloads_per_minute = 3;
    // The windows' icon: an embedded picture ("logo.svg"); none when empty.
    std::string icon;
    // Outside origins ("https://signin.duzive.app", "http://localhost") whose pages may make the
    // sign-in calls in the sign-in windows; compared by scheme, host and port. The default list
    // can be replaced with DOZEZAVIV_ADMITTED_ORIGINS (comma-separated).
    std::vector<std::string> admitted_origins = default_admitted_origins();
    // The exam backend's base URL: our pages get it as `window.__DOZEZAVIV__.backendUrl` (a JSON
    // string, frozen with the key), and its origin joins the content security policy's
    // connect-src, img-src and media-src. Only an http(s) address with a plain host is handed on;
    // anything else, or empty, gives pages null and the plain policy.
    std::string backend_url;
    // The cloud model provider's base URL for the grading screens' chat completions: our pages
    // get it as `window.__DOZEZAVIV__.cloudChatUrl`, and its origin joins connect-src; the same
    // checks as backend_url apply.
    std::string cloud_chat_url;
};

class GtkShell final : public Shell {
public:
    // Must be built on the thread that will run the loop (the main thread). Starts GTK when it has
    // not started yet; WebKit starts with the first window. Where there is no display, every window creation fails with
    // "Failed to open the display" and run() answers 1 at once.
    GtkShell(core::Runtime& runtime, PathOptions paths, GtkShellOptions options = {});
    ~GtkShell() override;

    // Starts GTK for this process (once); fails where there is no display.
    static core::Result<void> init_toolkit();

    // Makes this process the single running instance. When another instance already runs, hands it
    // `documents` (paths or URIs; it receives them as "open") or, with none, asks it to come
    // forward, and answers false: this process should then end. Answers true when this process is
    // the running instance, and when there is no session bus (it then runs as one of many).
    bool register_instance(const std::vector<std::string>& documents);

    // Runs the event loop until exit(code) is called, the last window is gone (code 0) or the
    // process gets SIGTERM, SIGINT or SIGHUP (code 0); answers the code. Message boxes still open are
    // dismissed when it returns.
    int run();

    bool on_ui_thread() const override;

    // Runs `work` on a thread of its own while this thread serves the windows (they map and
    // paint), and returns when it is done. For start-up work that must not freeze a shown window.
    // An exception `work` throws reaches the caller.
    void run_beside_windows(const std::function<void()>& work);

    // Runs `job` on the UI thread once the window `label` has drawn its first frame, so that heavy
    // UI work (starting the web engine) does not hold that frame back. At once when there is no
    // such window or it is hidden. For a window about to draw its first frame: one that has drawn
    // already runs the job at its next frame.
    void after_first_frame(const std::string& label, Job job);

    // The GtkWindow* and WebKitWebView* of a window (nullptr when there is none), for platform
    // code and tests that need the toolkit's own objects. UI thread only.
    void* native_window(const std::string& label);
    void* native_web_view(const std::string& label);

    struct Impl;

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
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
