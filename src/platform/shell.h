// The shell facade: what command bodies and the start-up code use of the window system. Windows
// are addressed by label; events go to the pages and come back from them; the path service, the
// managed-state registry and the UI thread live here too. `HeadlessShell` implements it without a
// display; the GTK shell implements it with real windows.
//
// Threading: every public call may be made from any thread. Window changes and emitted events are
// carried out by the UI thread: made there, they run at once; made elsewhere, they are posted and
// their outcome is not looked at. Window queries wait for the UI thread's answer. Implementations
// only fill in the `ui_` hooks, which always run on the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/label_patterns.h"
#include "platform/screens.h"
#include "platform/state_registry.h"

namespace core {
class Runtime;
}

namespace platform {

class Shell;
struct CommandMessage;
class Reply;

// How a window is built. Sizes are logical pixels.
struct WindowOptions {
    std::string url;  // page of the embedded interface ("index.html", "/loading")
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<std::pair<double, double>> min_size;
    bool visible = true;
    bool focus = true;
    bool center = false;
    bool resizable = true;
    bool maximized = false;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool file_drop = true;  // dropped files go to the shell rather than to the page
    // "#rrggbb": the window is opaque in this colour from its first frame, before and behind the
    // page (a transparent window ignores it).
    std::optional<std::string> background_color;
    // What the window shows natively from its first frame until its page paints over it: the
    // background (a gradient towards `placeholder_gradient_end` at the page's 160 degrees when
    // given) and a picture of our pages (an embedded path, "logo.svg") drawn at `placeholder_logo_size`
    // and centred `placeholder_logo_lift` pixels above the middle.
    std::optional<std::string> placeholder_logo;
    std::optional<std::string> placeholder_gradient_end;
    double placeholder_logo_size = 96;
    double placeholder_logo_lift = 0;
    // The window is built (and shown when visible) without its page: no web view exists until
    // load_page() is called, so the window can show before the web engine starts.
    bool defer_page = false;
    // A script run in the top frame of every page the window loads, before the page's own scripts.
    std::string init_script{};
    // The window's pages keep no website data (storage, cookies, caches) beyond the window's life.
    bool ephemeral = false;
};

struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

// A window as it is now. Sizes and positions are physical pixels.
struct WindowState {
    std::string label;
    std::string url;
    std::string title;
    bool visible = false;
    bool focused = false;
    PhysicalSize size;
    PhysicalPosition position;
    double scale_factor = 1.0;
    bool always_on_top = false;
    bool maximized = false;
    bool fullscreen = false;
    bool minimized = false;
    double opacity = 1.0;  // 0 shows nothing, 1 is opaque
};

// What happens to a window. Handlers run on the UI thread.
enum class WindowEventKind { CloseRequested, Focused, Unfocused };

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
    // CloseRequested only: a handler sets it to keep the window open.
    bool prevent_close = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

// The menu bar. Custom items reach the menu handler with their id; standard items are the
// platform's own (their action, title and shortcut) and never reach it.
enum class StandardItem {
    Hide, HideOthers, ShowAll, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, ToggleFullScreen, Minimize, Zoom
};

struct MenuItem {
    enum class Kind { Custom, Standard, Separator };
    Kind kind = Kind::Separator;
    std::string id;     // Custom
    std::string title;  // Custom; Standard items may carry the title the platform shows
    StandardItem standard = StandardItem::Quit;

    static MenuItem custom(std::string id, std::string title) { return {Kind::Custom, std::move(id), std::move(title)}; }
    static MenuItem standard_item(StandardItem item, std::string title = {}) {
        return {Kind::Standard, {}, std::move(title), item};
    }
    static MenuItem separator() { return {}; }
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

struct MenuBar {
    std::vector<Submenu> submenus;
};

// A custom menu item was chosen in the window `window_label`. Runs on the UI thread.
using MenuHandler = std::function<void(const std::string& id, const std::string& window_label)>;

// A native message box with one OK button, at information level.
struct MessageDialog {
    std::string title;
    std::string message;
    std::optional<std::string> parent_label;  // the window it is attached to
};

// Files the system asks the running application to open (a second launch with a file, a file
// manager's "Open With"): each text is a "file://" URI or a plain path. Runs on the UI thread.
using OpenDocumentsHandler = std::function<void(const std::vector<std::string>& documents)>;

// The system asks the running application to come forward (a second launch without documents, the
// desktop's launcher). Runs on the UI thread.
using ActivateHandler = std::function<void()>;

// An event a page sent. The payload is the JSON text the page gave ("null" when it gave none).
struct PageEvent {
    std::string event;
    std::string window_label;
    std::string payload;
};

using EventHandler = std::function<void(const PageEvent&)>;
using ListenerId = uint64_t;

// Where the path service looks. Unset entries fall back to core::paths (data, log) or fail
// (resources).
struct PathOptions {
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> resource_dir;
};

// A window by label. It does not keep the window alive: calls on a window that is gone do nothing
// (changes) or answer nothing (queries).
class Window {
public:
    Window(Shell& shell, std::string label) : shell_(&shell), label_(std::move(label)) {}

    const std::string& label() const { return label_; }
    Shell& shell() const { return *shell_; }

    std::optional<WindowState> state() const;
    void show() const;
    void hide() const;
    void focus() const;
    void close() const;
    void evaluate_script(std::string script) const;
    void emit(std::string_view event, const core::Json& payload) const;

private:
    Shell* shell_;
    std::string label_;
};

// The running application as a command body sees it: the shell's services, the runtime and the
// managed states.
class AppHandle {
public:
    explicit AppHandle(Shell& shell) : shell_(&shell) {}

    Shell& shell() const { return *shell_; }
    core::Runtime& runtime() const;
    StateRegistry& states() const;
    template <class T>
    std::shared_ptr<T> state() const {
        return states().get<T>();
    }
    Window window(std::string label) const { return Window(*shell_, std::move(label)); }
    core::Result<std::filesystem::path> data_dir() const;

private:
    Shell* shell_;
};

class Shell {
public:
    using Job = std::move_only_function<void()>;
    // Receives every command a page invokes, on the UI thread.
    using CommandHandler = std::function<void(CommandMessage, Reply)>;

    Shell(core::Runtime& runtime, PathOptions paths);
    virtual ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    core::Runtime& runtime() const { return runtime_; }
    StateRegistry& states() { return states_; }
    AppHandle app() { return AppHandle(*this); }

    // Windows. Creating fails with "a window labelled `{label}` already exists".
    core::Result<void> create_window(const std::string& label, const WindowOptions& options);
    std::optional<WindowState> window_state(const std::string& label);
    bool has_window(const std::string& label) { return window_state(label).has_value(); }
    std::vector<std::string> window_labels();
    Window window(std::string label) { return Window(*this, std::move(label)); }
    void show(const std::string& label);
    void hide(const std::string& label);
    void focus(const std::string& label);
    void set_size(const std::string& label, PhysicalSize size);
    void set_position(const std::string& label, PhysicalPosition position);
    void close(const std::string& label);
    void evaluate_script(const std::string& label, std::string script);
    void set_always_on_top(const std::string& label, bool on_top);
    void set_opacity(const std::string& label, double opacity);
    void center(const std::string& label);
    void maximize(const std::string& label);
    void unmaximize(const std::string& label);
    void set_fullscreen(const std::string& label, bool fullscreen);
    // Minimizes the window to the taskbar or dock, or brings it back from there.
    void minimize(const std::string& label);
    void unminimize(const std::string& label);

    // Waits until the window `label` is in a state `condition` accepts, or `timeout` passes, and
    // answers whether it got there. For a caller that must not go on before the window system has
    // carried out a change (left fullscreen, unmaximized, taken a size), where a fixed pause would
    // be too short on a busy desktop or a waste on a quick one. `condition` runs on the UI thread:
    // at once, then after each change of the window that the window system reports (size,
    // position, maximized, fullscreen, minimized, kept on top, shown, hidden). It never runs after
    // the wait has ended, so it may refer to the caller's locals. A window that is or goes away
    // ends the wait with false. On the UI thread itself (which cannot wait for its own events) it
    // answers the condition at once. A window manager that never answers costs `timeout`.
    bool wait_for_window(const std::string& label, std::function<bool(const WindowState&)> condition,
                         std::chrono::milliseconds timeout);

    // Monitors: the one the window `label` is on (the one holding most of it), and the primary
    // one. Nothing when there is no such window or the monitor cannot be read.
    std::optional<Monitor> current_monitor(const std::string& label);
    std::optional<Monitor> primary_monitor();

    // Builds the page of a window made with defer_page and loads it; nothing when it has one.
    void load_page(const std::string& label);

    // Whether the page of window `label` may use the camera and microphone: granted to windows
    // that show our own pages, refused to every other (permission_policy.h); false when there is
    // no such window. What the window's page is then told when it asks.
    bool grants_media_capture(const std::string& label);

    // Close requests and focus changes of the window `label`. After the handlers of a close
    // request, the window closes unless one of them set `prevent_close`.
    ListenerId on_window_event(std::string label, WindowEventHandler handler);

    // The menu bar of the main windows and the handler of its custom items; set once at start.
    void set_menu(MenuBar menu, MenuHandler handler);
    MenuBar menu() const;

    // Shows a message box. Called off the UI thread it waits until the user dismisses it; called
    // on the UI thread it shows it and returns at once.
    void show_message_dialog(MessageDialog dialog);

    // Ends the event loop; the process then exits with `code`.
    void exit(int code);

    // The handler of documents the system asks the running application to open. Documents asked
    // for before a handler was installed reach it when it is installed.
    void on_open_documents(OpenDocumentsHandler handler);
    // The handler of the system's requests to come forward; a request made before it was
    // installed reaches it when it is installed.
    void on_activate(ActivateHandler handler);

    // A script that each of our pages runs at document start, before its own scripts, in every
    // window (those created later too; pages already shown get it at their next load).
    void add_page_script(std::string source);

    // Events to the pages: every window, or the window with one label.
    void emit(std::string_view event, const core::Json& payload);
    void emit_to(std::string_view label, std::string_view event, const core::Json& payload);

    // Events from the pages: from any window, or only from the window with `label`. Handlers run
    // on the UI thread.
    ListenerId listen(std::string event, EventHandler handler);
    ListenerId listen_window(std::string label, std::string event, EventHandler handler);
    void unlisten(ListenerId id);

    // The path service. Data: the override, else core::paths::data_dir(). Logs: core::paths
    // ("Failed to get log directory"). Resources: the override, else "Failed to get resource
    // directory". Temp: the system's temp folder.
    core::Result<std::filesystem::path> data_dir() const;
    core::Result<std::filesystem::path> log_dir() const;
    core::Result<std::filesystem::path> resource_dir() const;
    core::Result<std::filesystem::path> temp_dir() const;

    // Installed once when the shell is built; without one every command is "not found".
    void set_command_handler(CommandHandler handler);

    // The UI thread. run_on_ui posts; run_on_ui_sync waits for the answer (an exception thrown by
    // `fn` reaches the caller). Called on the UI thread, both run `fn` at once, so a synchronous
    // command body that asks for UI work never deadlocks. Once the UI thread has ended, run_on_ui
    // drops the job and run_on_ui_sync runs `fn` on the calling thread.
    virtual bool on_ui_thread() const = 0;
    void run_on_ui(Job job);
    template <class F>
    std::invoke_result_t<F&> run_on_ui_sync(F&& fn);

protected:
    // Queues `job` for the UI thread; false when the UI thread no longer runs.
    virtual bool post_to_ui(Job job) = 0;

    // The hooks below run on the UI thread only.
    virtual core::Result<void> ui_create_window(const std::string& label, const WindowOptions& options) = 0;
    virtual std::optional<WindowState> ui_window_state(const std::string& label) = 0;
    virtual std::vector<std::string> ui_window_labels() = 0;
    virtual void ui_show(const std::string& label) = 0;
    virtual void ui_hide(const std::string& label) = 0;
    virtual void ui_focus(const std::string& label) = 0;
    virtual void ui_set_size(const std::string& label, PhysicalSize size) = 0;
    virtual void ui_set_position(const std::string& label, PhysicalPosition position) = 0;
    virtual void ui_close(const std::string& label) = 0;
    virtual void ui_evaluate_script(const std::string& label, const std::string& script) = 0;
    // `target` is null for an event to every window.
    virtual void ui_emit(const std::string* target, const std::string& event, const core::Json& payload) = 0;
    virtual void ui_set_always_on_top(const std::string& label, bool on_top) = 0;
    virtual void ui_set_opacity(const std::string& label, double opacity) = 0;
    virtual void ui_center(const std::string& label) = 0;
    virtual void ui_maximize(const std::string& label) = 0;
    // Shells that cannot leave maximized or fullscreen state, or read monitors, keep these.
    virtual void ui_unmaximize(const std::string& /*label*/) {}
    virtual void ui_set_fullscreen(const std::string& /*label*/, bool /*fullscreen*/) {}
    virtual void ui_minimize(const std::string& /*label*/) {}
    virtual void ui_unminimize(const std::string& /*label*/) {}
    virtual std::optional<Monitor> ui_current_monitor(const std::string& /*label*/) { return std::nullopt; }
    virtual std::optional<Monitor> ui_primary_monitor() { return std::nullopt; }
    virtual void ui_load_page(const std::string& label) = 0;
    // Shells without pages that can capture grant nothing.
    virtual bool ui_grants_media_capture(const std::string& /*label*/) { return false; }
    // Shows the box and calls `dismissed` (on the UI thread) when the user closes it.
    virtual void ui_show_message_dialog(const MessageDialog& dialog, std::function<void()> dismissed) = 0;
    virtual void ui_exit(int code) = 0;
    virtual void ui_add_page_script(const std::string& source) = 0;

    // Implementations call these on the UI thread for what a page sends.
    void deliver_page_event(const PageEvent& event);
    void deliver_page_invoke(const std::string& label, std::string name, core::Json args, Reply reply);
    // ... and for what the window system reports. deliver_window_event answers whether a close
    // request may go ahead.
    bool deliver_window_event(WindowEvent& event);
    void deliver_menu_event(const std::string& id, const std::string& window_label);
    void deliver_open_documents(const std::vector<std::string>& documents);
    void deliver_activate();
    // ... and whenever the window `label` may have changed (its size, position or state, shown or
    // hidden, gone): wakes the waits of wait_for_window whose condition now holds.
    void deliver_window_changed(const std::string& label);

private:
    void run_on_ui_wait(Job job);

    struct WindowWait;
    // Waits of wait_for_window not yet over; touched on the UI thread only.
    std::vector<std::shared_ptr<WindowWait>> window_waits_;

    struct Listener {
        ListenerId id;
        std::optional<std::string> label;
        std::string event;
        std::shared_ptr<EventHandler> handler;
    };

    core::Runtime& runtime_;
    const PathOptions paths_;
    StateRegistry states_;

    struct WindowListener {
        ListenerId id;
        std::string label;
        std::shared_ptr<WindowEventHandler> handler;
    };

    mutable std::mutex mutex_;  // guards the listeners, handlers and the menu
    std::vector<Listener> listeners_;
    std::vector<WindowListener> window_listeners_;
    MenuBar menu_;
    std::shared_ptr<const MenuHandler> menu_handler_;
    std::shared_ptr<const OpenDocumentsHandler> open_documents_handler_;
    std::shared_ptr<const ActivateHandler> activate_handler_;
    // What the system asked before the handlers were installed, for them.
    std::vector<std::vector<std::string>> waiting_documents_;
    bool activation_waiting_ = false;
    ListenerId next_listener_ = 1;
    std::shared_ptr<const CommandHandler> command_handler_;
};

template <class F>
std::invoke_result_t<F&> Shell::run_on_ui_sync(F&& fn) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        run_on_ui_wait([&fn] { fn(); });
    } else {
        std::optional<R> out;
        run_on_ui_wait([&fn, &out] { out.emplace(fn()); });
        return std::move(*out);
    }
}

}  // namespace platform
