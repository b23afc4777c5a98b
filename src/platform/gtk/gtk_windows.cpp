// The GTK shell's windows: building one from WindowOptions (a GtkWindow around one web view, with
// the menu bar on the main windows), the window hooks of the facade, and what the window system
// reports back (close requests, focus, state, the page's commits).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <tuple>
#include <utility>

#include <gdk/gdkx.h>

#include "core/logging.h"
#include "platform/asset_protocol.h"
#include "platform/gtk/gtk_shell_impl.h"

namespace platform {
namespace {

// True when `url` starts with a scheme ("https:", "about:"); "index.html" and "/loading" do not.
bool has_scheme(std::string_view url) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    if (url.find_first_of("/?#") < colon) return false;
    return std::ranges::all_of(url.substr(0, colon), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
    });
}

// Our pages are addressed by path; anything with a scheme is loaded as given.
std::string page_uri(std::string_view url) {
    if (has_scheme(url)) return std::string(url);
    while (url.starts_with('/')) url.remove_prefix(1);
    return std::string(kAssetOrigin) + "/" + std::string(url);
}

int logical(double pixels) { return std::max(1, static_cast<int>(std::lround(pixels))); }

int to_logical(int64_t physical, int scale) {
    return static_cast<int>(std::lround(static_cast<double>(physical) / std::max(1, scale)));
}

// Whether a window manager acts on the window state `hint` (a _NET_WM_STATE_ atom). Without one (a
// bare X server) nobody acts on maximize, fullscreen or keep-above requests; the shell then sizes
// the window itself and keeps the state as asked.
bool window_manager_supports(GtkWindow* window, const char* hint) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (!GDK_IS_X11_SCREEN(screen)) return true;
    return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern(hint, FALSE)) != FALSE;
}

bool window_manager_maximizes(GtkWindow* window) { return window_manager_supports(window, "_NET_WM_STATE_MAXIMIZED_VERT"); }

// Moves and sizes a window. GTK holds a toplevel's further requests until the window system
// confirms its last one, and under load it can be left waiting for good (a request that changes
// nothing is never confirmed); the native window is therefore also placed directly, which the X
// server or the window manager always answers, and GTK's own request asks for the same frame.
void place_window(GtkWindow* window, std::optional<GdkPoint> position, std::optional<std::pair<int, int>> size) {
    if (position) gtk_window_move(window, position->x, position->y);
    if (size) gtk_window_resize(window, size->first, size->second);
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (native == nullptr) return;
    if (position && size) {
        gdk_window_move_resize(native, position->x, position->y, size->first, size->second);
    } else if (position) {
        gdk_window_move(native, position->x, position->y);
    } else if (size) {
        gdk_window_resize(native, size->first, size->second);
    }
}

// The size the window was last asked to take, until a configure event reports it (centring uses
// it meanwhile); another size arriving first has it asked for again, twice at most.
void remember_asked_size(WindowRecord& record, int width, int height) {
    record.requested_size = std::pair{width, height};
    record.resize_retries = 2;
}

// The same for the place the window was last asked to take.
void remember_asked_position(WindowRecord& record, GdkPoint position) {
    record.requested_position = position;
    record.resize_retries = 2;
}

// Puts the window at `frame`, as when it covers an area or goes back from covering it.
void move_to_frame(WindowRecord& record, const GdkRectangle& frame) {
    place_window(record.window, GdkPoint{frame.x, frame.y}, std::pair{frame.width, frame.height});
    remember_asked_size(record, frame.width, frame.height);
    remember_asked_position(record, GdkPoint{frame.x, frame.y});
}

// A monitor in physical pixels of the desktop: GDK gives its geometry in application pixels.
Monitor describe_monitor(GdkMonitor* monitor) {
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    Monitor out;
    if (const char* model = gdk_monitor_get_model(monitor)) out.name = model;
    out.width = static_cast<uint32_t>(std::max(0, geometry.width) * scale);
    out.height = static_cast<uint32_t>(std::max(0, geometry.height) * scale);
    out.x = geometry.x * scale;
    out.y = geometry.y * scale;
    // The work area: the monitor less panels and docks, the counterpart of a visible frame.
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    out.work_x = work.x * scale;
    out.work_y = work.y * scale;
    out.work_width = static_cast<uint32_t>(std::max(0, work.width) * scale);
    out.work_height = static_cast<uint32_t>(std::max(0, work.height) * scale);
    out.scale_factor = scale;
    return out;
}

// The monitor the window is on, else the primary or the first one; null without any.
GdkMonitor* monitor_of(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window))) {
        monitor = gdk_display_get_monitor_at_window(display, native);
    }
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

GdkRectangle work_area(GtkWindow* window) {
    GdkRectangle area{0, 0, 1280, 800};
    if (GdkMonitor* monitor = monitor_of(window)) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// --- Signal handlers --------------------------------------------------------------------------

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    // TRUE keeps the window.
    return record->impl->close_requested(*record) ? FALSE : TRUE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->impl->focus_changed(*record, true);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->impl->focus_changed(*record, false);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    const GdkWindowState now = event->new_window_state;
    if (!record->maximize_emulated) record->maximized = (now & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (!record->fullscreen_emulated) record->fullscreen = (now & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    record->minimized = (now & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // Kept on top as the window manager reports it once it has taken the window.
    if ((event->changed_mask & GDK_WINDOW_STATE_ABOVE) != 0) record->always_on_top = (now & GDK_WINDOW_STATE_ABOVE) != 0;
    // A window manager ignores sizes given to a maximized or fullscreen window.
    if ((now & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) {
        record->requested_size.reset();
        record->requested_position.reset();
    }
    record->impl->window_changed(*record);
    return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    // What was asked for and has not arrived (GDK reports logical pixels, as it was asked).
    const bool size_pending =
        record->requested_size && *record->requested_size != std::pair{event->width, event->height};
    bool position_pending = false;
    if (record->requested_position) {
        GdkPoint now{};
        gtk_window_get_position(record->window, &now.x, &now.y);
        position_pending = now.x != record->requested_position->x || now.y != record->requested_position->y;
    }
    if (!size_pending) record->requested_size.reset();
    if (!position_pending) record->requested_position.reset();
    if ((size_pending || position_pending) && record->resize_retries > 0 && !record->maximized &&
        !record->fullscreen) {
        // Another frame arrived while ours was on its way: a window manager restoring its own frame
        // after leaving maximized or fullscreen, or a request GTK held back. Ask once more.
        --record->resize_retries;
        place_window(record->window, position_pending ? record->requested_position : std::nullopt,
                     size_pending ? record->requested_size : std::nullopt);
    }
    record->impl->window_changed(*record);
    return FALSE;
}

gboolean on_map_changed(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->impl->window_changed(*record);
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->impl->forget_window(*record);
}

// A view is kept invisible over its placeholder until its page reports its first frame drawn
// (gtk_bridge.cpp): before that WebKit paints it black. A page that never reports (a script
// failed) is shown anyway a second's worth of frames after it finished loading.
gboolean reveal_after_frames(GtkWidget* view, GdkFrameClock*, gpointer data) {
    auto* frames_left = static_cast<int*>(data);
    if (--*frames_left > 0) return G_SOURCE_CONTINUE;
    gtk_widget_set_opacity(view, 1.0);
    return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) record->impl->page_committed(*record);
    if (event == WEBKIT_LOAD_FINISHED && gtk_widget_get_opacity(GTK_WIDGET(view)) < 1.0) {
        gtk_widget_add_tick_callback(GTK_WIDGET(view), reveal_after_frames, new int(60),
                                     [](gpointer frames) { delete static_cast<int*>(frames); });
    }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->impl->web_process_ended(*record, reason);
}

// "#rrggbb" (or any colour GDK reads) made opaque; nothing when it does not parse.
std::optional<GdkRGBA> opaque_colour(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    GdkRGBA colour{};
    if (gdk_rgba_parse(&colour, text->c_str()) == FALSE) return std::nullopt;
    colour.alpha = 1.0;
    return colour;
}

// Files dropped on a window that takes drops for the shell: the page gets "file-drop" with their
// paths instead of a drag-and-drop of its own.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    core::Json paths = core::Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = uris; *uri != nullptr; ++uri) {
            GFile* file = g_file_new_for_uri(*uri);
            if (gchar* path = g_file_get_path(file)) {
                paths.push_back(path);
                g_free(path);
            }
            g_object_unref(file);
        }
        g_strfreev(uris);
    }
    if (paths.empty()) return;
    core::log::info(kGtkLogTarget, std::to_string(paths.size()) + " file(s) dropped on window `" + record->label + "`");
    record->impl->emit_to_pages(&record->label, "file-drop", paths);
}

}  // namespace

// --- Building and forgetting windows ----------------------------------------------------------

void paint_background(GtkWidget* widget, const GdkRGBA& colour) {
    gchar* text = gdk_rgba_to_string(&colour);
    const std::string css = std::string("* { background-color: ") + text + "; background-image: none; }";
    g_free(text);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

core::Result<void> GtkShell::Impl::create_window(const std::string& label, const WindowOptions& options) {
    if (!toolkit_error.empty()) return core::fail(toolkit_error);
    if (!on_ui() || destroying) return core::fail("The window system has stopped");
    if (windows.contains(label)) return core::fail("a window labelled `" + label + "` already exists");

    auto owned = std::make_unique<WindowRecord>();
    WindowRecord& record = *owned;
    record.impl = this;
    record.label = label;
    record.created = windows_created++;
    record.resizable = options.resizable;
    record.file_drop = options.file_drop;
    record.always_on_top = options.always_on_top;
    record.options = options;

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    record.window = GTK_WINDOW(widget);
    gtk_window_set_title(record.window, options.title.c_str());
    gtk_window_set_default_size(record.window, logical(options.width), logical(options.height));
    if (options.min_size) {
        GdkGeometry hints{};
        hints.min_width = logical(options.min_size->first);
        hints.min_height = logical(options.min_size->second);
        gtk_window_set_geometry_hints(record.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(record.window, options.resizable ? TRUE : FALSE);
    if (options.center) gtk_window_set_position(record.window, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(record.window, options.decorations ? TRUE : FALSE);
    gtk_window_set_keep_above(record.window, options.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(record.window, options.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_skip_pager_hint(record.window, options.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_focus_on_map(record.window, options.focus ? TRUE : FALSE);
    if (GdkPixbuf* icon = window_icon(shell_options.icon)) gtk_window_set_icon(record.window, icon);
    // The menu bar is opaque whatever the window is: the window's colour, else white.
    GdkRGBA bar_colour{1, 1, 1, 1};
    if (options.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
            gtk_widget_set_visual(widget, visual);
        }
        gtk_widget_set_app_paintable(widget, TRUE);
    } else if (const std::optional<GdkRGBA> colour = opaque_colour(options.background_color)) {
        // The window shows the page's colour from the first frame, before the page paints, so
        // nothing black or white flashes.
        paint_background(widget, *colour);
        bar_colour = *colour;
    }

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (shell_options.menu_bar_labels.matches(label)) add_menu_bar(record, GTK_BOX(box), bar_colour);
    record.page_parent = box;
    if (options.placeholder_logo && !options.transparent) {
        // The page's picture, drawn natively under the page until the page paints over it.
        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), placeholder_widget(options));
        gtk_box_pack_start(GTK_BOX(box), overlay, TRUE, TRUE, 0);
        record.page_parent = overlay;
    }
    // A window that cannot be resized takes its content's size, so the content asks for it.
    if (!options.resizable) {
        gtk_widget_set_size_request(record.page_parent, logical(options.width), logical(options.height));
    }
    gtk_container_add(GTK_CONTAINER(widget), box);

    if (options.file_drop) {
        // Drops land on the window rather than on the page.
        gtk_drag_dest_set(widget, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
        gtk_drag_dest_add_uri_targets(widget);
        g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), &record);
    }

    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), &record);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), &record);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), &record);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), &record);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), &record);
    g_signal_connect(widget, "map-event", G_CALLBACK(on_map_changed), &record);
    g_signal_connect(widget, "unmap-event", G_CALLBACK(on_map_changed), &record);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), &record);

    windows.emplace(label, std::move(owned));

    if (options.maximized) set_maximized(record, true);
    gtk_widget_show_all(box);
    if (!options.defer_page) load_page(record);
    if (options.visible) {
        gtk_widget_show(widget);
        if (options.focus) gtk_window_present(record.window);
    }
    return {};
}

void GtkShell::Impl::load_page(WindowRecord& record) {
    if (record.view != nullptr || destroying) return;
    ensure_bridge();
    const WindowOptions& options = record.options;
    record.content = webkit_user_content_manager_new();
    add_user_scripts(record);
    if (!options.init_script.empty()) {
        WebKitUserScript* init =
            webkit_user_script_new(options.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(record.content, init);
        webkit_user_script_unref(init);
    }
    record.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                               record.content, "is-ephemeral", options.ephemeral ? TRUE : FALSE,
                                               nullptr));
    if (!gpu_render_node_present()) {
        // Software rendering paints sooner than WebKit's GL path emulated on the processor.
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(record.view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    const GdkRGBA clear{0, 0, 0, 0};
    if (GTK_IS_OVERLAY(record.page_parent)) {
        // Over the placeholder: invisible until its page has painted (on_load_changed), and
        // see-through where the page paints nothing.
        gtk_widget_set_opacity(GTK_WIDGET(record.view), 0.0);
        webkit_web_view_set_background_color(record.view, &clear);
    } else if (options.transparent) {
        webkit_web_view_set_background_color(record.view, &clear);
    } else if (const std::optional<GdkRGBA> colour = opaque_colour(options.background_color)) {
        webkit_web_view_set_background_color(record.view, &*colour);
    }
    if (options.file_drop) gtk_drag_dest_unset(GTK_WIDGET(record.view));
    if (GTK_IS_OVERLAY(record.page_parent)) {
        gtk_overlay_add_overlay(GTK_OVERLAY(record.page_parent), GTK_WIDGET(record.view));
    } else {
        gtk_box_pack_start(GTK_BOX(record.page_parent), GTK_WIDGET(record.view), TRUE, TRUE, 0);
    }
    g_signal_connect(record.view, "load-changed", G_CALLBACK(on_load_changed), &record);
    g_signal_connect(record.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &record);
    record.confined = !has_scheme(options.url);
    watch_navigation(record);
    gtk_widget_show(GTK_WIDGET(record.view));
    webkit_web_view_load_uri(record.view, page_uri(options.url).c_str());
}

void GtkShell::Impl::forget_window(WindowRecord& record) {
    if (record.content != nullptr) {
        g_signal_handlers_disconnect_by_data(record.content, &record);
        g_signal_handlers_disconnect_by_data(record.view, &record);
        webkit_user_content_manager_unregister_script_message_handler(record.content, "dozezaviv");
        g_object_unref(record.content);
    }
    const auto it = windows.find(record.label);
    if (it == windows.end() || it->second.get() != &record) return;
    const std::string label = record.label;
    windows.erase(it);  // `record` is gone from here on
    if (!destroying) shell.deliver_window_changed(label);
    // The last window closed by the user (or the window manager) ends the application.
    if (!destroying && windows.empty() && loop != nullptr) quit_loop(0);
}

void GtkShell::Impl::window_changed(const WindowRecord& record) {
    if (destroying) return;
    shell.deliver_window_changed(record.label);
}

void GtkShell::Impl::page_committed(WindowRecord& record) {
    ++record.page_generation;
    const gchar* uri = webkit_web_view_get_uri(record.view);
    record.committed_uri = uri != nullptr ? uri : "";
}

bool GtkShell::Impl::close_requested(WindowRecord& record) {
    if (destroying) return true;
    WindowEvent event{record.label, WindowEventKind::CloseRequested};
    return shell.deliver_window_event(event);
}

void GtkShell::Impl::focus_changed(WindowRecord& record, bool focused) {
    if (destroying) return;
    WindowEvent event{record.label, focused ? WindowEventKind::Focused : WindowEventKind::Unfocused};
    shell.deliver_window_event(event);
}

std::optional<WindowState> GtkShell::Impl::window_state(const WindowRecord& record) const {
    GtkWidget* widget = GTK_WIDGET(record.window);
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    WindowState state;
    state.label = record.label;
    const gchar* uri = record.view != nullptr ? webkit_web_view_get_uri(record.view) : nullptr;
    state.url = uri != nullptr ? uri : "";
    const gchar* title = gtk_window_get_title(record.window);
    state.title = title != nullptr ? title : "";
    state.visible = gtk_widget_get_visible(widget) != FALSE;
    state.focused = gtk_window_is_active(record.window) != FALSE;
    int width = 0;
    int height = 0;
    gtk_window_get_size(record.window, &width, &height);
    state.size = PhysicalSize{static_cast<uint32_t>(std::max(0, width * scale)),
                              static_cast<uint32_t>(std::max(0, height * scale))};
    int x = 0;
    int y = 0;
    gtk_window_get_position(record.window, &x, &y);
    state.position = PhysicalPosition{x * scale, y * scale};
    state.scale_factor = scale;
    state.always_on_top = record.always_on_top;
    state.maximized = record.maximized;
    state.fullscreen = record.fullscreen;
    state.minimized = record.minimized;
    state.opacity = record.opacity;
    return state;
}

void GtkShell::Impl::set_maximized(WindowRecord& record, bool maximized) {
    if (window_manager_maximizes(record.window)) {
        if (maximized) {
            gtk_window_maximize(record.window);
        } else {
            gtk_window_unmaximize(record.window);
        }
        return;
    }
    if (maximized == record.maximize_emulated) return;
    if (maximized) {
        record.restore_geometry = coming_geometry(record);
        move_to_frame(record, work_area(record.window));
    } else {
        move_to_frame(record, record.restore_geometry);
    }
    record.maximize_emulated = maximized;
    record.maximized = maximized;
}

void GtkShell::Impl::leave_emulated_states(WindowRecord& record) {
    // Without a window manager a window given a size or position is no longer maximized or
    // fullscreen: it is where it was put.
    if (record.maximize_emulated) {
        record.maximize_emulated = false;
        record.maximized = false;
    }
    if (record.fullscreen_emulated) {
        record.fullscreen_emulated = false;
        record.fullscreen = false;
    }
}

void GtkShell::Impl::set_fullscreen(WindowRecord& record, bool fullscreen) {
    if (window_manager_supports(record.window, "_NET_WM_STATE_FULLSCREEN")) {
        if (fullscreen) {
            gtk_window_fullscreen(record.window);
        } else {
            gtk_window_unfullscreen(record.window);
        }
        return;
    }
    // Without a window manager: the window covers its whole monitor itself, and goes back after.
    if (fullscreen == record.fullscreen_emulated) return;
    if (fullscreen) {
        record.fullscreen_restore = coming_geometry(record);
        GdkRectangle area{0, 0, 1280, 800};
        if (GdkMonitor* monitor = monitor_of(record.window)) gdk_monitor_get_geometry(monitor, &area);
        move_to_frame(record, area);
    } else {
        move_to_frame(record, record.fullscreen_restore);
    }
    record.fullscreen_emulated = fullscreen;
    record.fullscreen = fullscreen;
}

GdkRectangle GtkShell::Impl::coming_geometry(const WindowRecord& record) {
    GdkRectangle geometry{};
    gtk_window_get_position(record.window, &geometry.x, &geometry.y);
    gtk_window_get_size(record.window, &geometry.width, &geometry.height);
    if (record.requested_size) std::tie(geometry.width, geometry.height) = *record.requested_size;
    if (record.requested_position) std::tie(geometry.x, geometry.y) = std::pair{record.requested_position->x, record.requested_position->y};
    return geometry;
}

// --- The facade's window hooks ----------------------------------------------------------------

core::Result<void> GtkShell::ui_create_window(const std::string& label, const WindowOptions& options) {
    return impl_->create_window(label, options);
}

std::optional<WindowState> GtkShell::ui_window_state(const std::string& label) {
    const WindowRecord* record = impl_->find(label);
    if (record == nullptr) return std::nullopt;
    return impl_->window_state(*record);
}

std::vector<std::string> GtkShell::ui_window_labels() {
    std::vector<const WindowRecord*> records;
    if (impl_->on_ui() && !impl_->destroying) {
        for (const auto& [label, record] : impl_->windows) records.push_back(record.get());
    }
    std::ranges::sort(records, {}, &WindowRecord::created);
    std::vector<std::string> labels;
    for (const WindowRecord* record : records) labels.push_back(record->label);
    return labels;
}

void GtkShell::ui_show(const std::string& label) {
    if (WindowRecord* record = impl_->find(label)) {
        gtk_widget_show(GTK_WIDGET(record->window));
        gtk_window_deiconify(record->window);
        impl_->window_changed(*record);
    }
}

void GtkShell::ui_hide(const std::string& label) {
    if (WindowRecord* record = impl_->find(label)) {
        gtk_widget_hide(GTK_WIDGET(record->window));
        impl_->window_changed(*record);
    }
}

void GtkShell::ui_focus(const std::string& label) {
    if (WindowRecord* record = impl_->find(label)) gtk_window_present(record->window);
}

void GtkShell::ui_set_size(const std::string& label, PhysicalSize size) {
    WindowRecord* record = impl_->find(label);
    if (record == nullptr) return;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(record->window));
    int width = std::max(1, to_logical(size.width, scale));
    int height = std::max(1, to_logical(size.height, scale));
    if (!record->resizable) gtk_widget_set_size_request(record->page_parent, width, height);
    impl_->leave_emulated_states(*record);
    // The window never takes less than its minimum.
    if (const auto& minimum = record->options.min_size) {
        width = std::max(width, logical(minimum->first));
        height = std::max(height, logical(minimum->second));
    }
    place_window(record->window, std::nullopt, std::pair{width, height});
    // A window manager ignores the size of a maximized or fullscreen window.
    if (!record->maximized && !record->fullscreen) remember_asked_size(*record, width, height);
}

void GtkShell::ui_set_position(const std::string& label, PhysicalPosition position) {
    WindowRecord* record = impl_->find(label);
    if (record == nullptr) return;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(record->window));
    impl_->leave_emulated_states(*record);
    const GdkPoint place{to_logical(position.x, scale), to_logical(position.y, scale)};
    place_window(record->window, place, std::nullopt);
    if (!record->maximized && !record->fullscreen) remember_asked_position(*record, place);
}

void GtkShell::ui_close(const std::string& label) {
    if (WindowRecord* record = impl_->find(label)) gtk_widget_destroy(GTK_WIDGET(record->window));
}

void GtkShell::ui_evaluate_script(const std::string& label, const std::string& script) {
    if (WindowRecord* record = impl_->find(label)) impl_->evaluate(*record, script);
}

void GtkShell::ui_emit(const std::string* target, const std::string& event, const core::Json& payload) {
    impl_->emit_to_pages(target, event, payload);
}

void GtkShell::ui_set_always_on_top(const std::string& label, bool on_top) {
    WindowRecord* record = impl_->find(label);
    if (record == nullptr) return;
    gtk_window_set_keep_above(record->window, on_top ? TRUE : FALSE);
    // A window manager reports the state it gave a shown window (on_window_state).
    if (!gtk_widget_get_mapped(GTK_WIDGET(record->window)) ||
        !window_manager_supports(record->window, "_NET_WM_STATE_ABOVE")) {
        record->always_on_top = on_top;
        impl_->window_changed(*record);
    }
}

void GtkShell::ui_set_opacity(const std::string& label, double opacity) {
    if (WindowRecord* record = impl_->find(label)) {
        record->opacity = std::clamp(opacity, 0.0, 1.0);
        gtk_widget_set_opacity(GTK_WIDGET(record->window), record->opacity);
    }
}

void GtkShell::ui_center(const std::string& label) {
    WindowRecord* record = impl_->find(label);
    if (record == nullptr) return;
    if (!gtk_widget_get_realized(GTK_WIDGET(record->window))) {
        gtk_window_set_position(record->window, GTK_WIN_POS_CENTER);
        return;
    }
    // Centred on the size it is about to take when a resize is still on its way.
    const GdkRectangle area = work_area(record->window);
    const GdkRectangle coming = GtkShell::Impl::coming_geometry(*record);
    const GdkPoint place{area.x + (area.width - coming.width) / 2, area.y + (area.height - coming.height) / 2};
    place_window(record->window, place, std::nullopt);
    if (!record->maximized && !record->fullscreen) remember_asked_position(*record, place);
}

void GtkShell::ui_load_page(const std::string& label) {
    if (WindowRecord* record = impl_->find(label)) impl_->load_page(*record);
}

void GtkShell::ui_maximize(const std::string& label) {
    if (WindowRecord* record = impl_->find(label)) {
        impl_->set_maximized(*record, true);
        impl_->window_changed(*record);
    }
}

void GtkShell::ui_unmaximize(const std::string& label) {
    if (WindowRecord* record = impl_->find(label)) {
        impl_->set_maximized(*record, false);
        impl_->window_changed(*record);
    }
}

void GtkShell::ui_minimize(const std::string& label) {
    if (WindowRecord* record = impl_->find(label)) gtk_window_iconify(record->window);
}

void GtkShell::ui_unminimize(const std::string& label) {
    if (WindowRecord* record = impl_->find(label)) gtk_window_deiconify(record->window);
}

void GtkShell::ui_set_fullscreen(const std::string& label, bool fullscreen) {
    WindowRecord* record = impl_->find(label);
    if (record == nullptr) return;
    impl_->set_fullscreen(*record, fullscreen);
    impl_->window_changed(*record);
}

std::optional<Monitor> GtkShell::ui_current_monitor(const std::string& label) {
    WindowRecord* record = impl_->find(label);
    if (record == nullptr) return std::nullopt;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(record->window));
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(record->window))) {
        monitor = gdk_display_get_monitor_at_window(display, native);
    } else {
        // Not realized yet: the monitor under the position the window will take.
        int x = 0;
        int y = 0;
        gtk_window_get_position(record->window, &x, &y);
        monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (monitor == nullptr) return std::nullopt;
    return describe_monitor(monitor);
}

std::optional<Monitor> GtkShell::ui_primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) return std::nullopt;
    return describe_monitor(monitor);
}

}  // namespace platform
