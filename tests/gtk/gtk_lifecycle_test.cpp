// The GTK shell's life cycle and how it keeps its pages: SIGHUP, activation by a second launch,
// page scripts at document start (no context menu), navigation confined to our origin, reloads
// after a crashed web process, and an opaque menu bar. Clicks are real GDK button events sent to
// the web view, so WebKit treats them as the user's.
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "kit/child.h"
#include "main/setup_hook.h"
#include "platform/gtk/gtk_shell.h"
#include "gtk_test_support.h"

namespace {

using gtktest::page_value;
using gtktest::page_value_becomes;
using gtktest::page_window;
using gtktest::pump_for;
using gtktest::pump_until;
using namespace std::chrono_literals;

// Sends a press and a release of `button` at (x, y) of the web view, as the X server would.
void click(WebKitWebView* view, double x, double y, guint button) {
    GtkWidget* widget = GTK_WIDGET(view);
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = button;
        if (type == GDK_BUTTON_RELEASE) {
            event->button.state = button == 1 ? GDK_BUTTON1_MASK : GDK_BUTTON3_MASK;
        }
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// Sends a press and a release of the key `keyval` with `modifiers` to the web view, which has the
// keyboard focus, as the X server would.
void press_key(WebKitWebView* view, guint keyval, GdkModifierType modifiers) {
    GtkWidget* widget = GTK_WIDGET(view);
    gtk_widget_grab_focus(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
        keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = modifiers;
        event->key.keyval = keyval;
        event->key.hardware_keycode = keycode;
        gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// The centre of the page element `selector`, in the view's coordinates.
std::optional<std::pair<double, double>> centre_of(platform::GtkShell& shell, const std::string& label,
                                                  const std::string& selector) {
    const auto json = page_value(shell, label,
                                 "const r = document.querySelector(" + core::Json(selector).dump() +
                                     ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
    if (!json) return std::nullopt;
    const auto value = core::Json::parse(*json, nullptr, false);
    if (!value.is_array() || value.size() != 2) return std::nullopt;
    return std::pair<double, double>{value[0].get<double>(), value[1].get<double>()};
}

class GtkLifecycleTest : public gtktest::ShellTest {
protected:
    WebKitWebView* view(const std::string& label) {
        return static_cast<WebKitWebView*>(shell_.native_web_view(label));
    }

    // Waits until our page in `label` runs scripts and has its bridge.
    bool page_ready(const std::string& label) {
        return page_value_becomes(shell_, label, "return typeof window.__dozezaviv_deliver;", R"("function")", 30s);
    }
};

TEST_F(GtkLifecycleTest, SighupEndsTheLoopLikeSigterm) {
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    g_idle_add([](gpointer) -> gboolean {
        std::raise(SIGHUP);
        return G_SOURCE_REMOVE;
    }, nullptr);
    EXPECT_EQ(shell_.run(), 0);
}

TEST_F(GtkLifecycleTest, ASecondLaunchWithoutDocumentsAsksTheRunningInstanceToComeForward) {
    const std::string id = "app.duzive.GtkActivate" + std::to_string(::getpid());
    platform::GtkShellOptions options = gtktest::app_options();
    options.application_id = id;
    platform::GtkShell primary(runtime_, platform::PathOptions{temp_.path() / "primary", std::nullopt}, options);
    int activations = 0;
    std::vector<std::string> opened;
    primary.on_activate([&] { ++activations; });
    primary.on_open_documents([&](const std::vector<std::string>& documents) { opened = documents; });
    ASSERT_TRUE(primary.register_instance({}));

    std::atomic<bool> done = false;
    core::Result<core::ProcessOutput> second = core::fail("not run");
    std::jthread launch([&] {
        second = testkit::run_with_deadline({"/proc/self/exe", "--second-instance", id}, {}, 30s);
        done = true;
    });
    ASSERT_TRUE(pump_until([&] { return done.load() && activations > 0; }, 30s));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->exit_code, 0) << second->out << second->err;
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(opened.empty());
}

TEST_F(GtkLifecycleTest, PageScriptsRunAtDocumentStartSoNoContextMenuOpens) {
    shell_.add_page_script("window.__early = document.readyState;"
                           "window.addEventListener('contextmenu', (e) => e.preventDefault(), true);");
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(page_ready("main"));
    // Ran before the page's own scripts, while the document was still loading.
    EXPECT_EQ(page_value(shell_, "main", "return window.__early;"), R"("loading")");

    int menus = 0;
    g_signal_connect(view("main"), "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) -> gboolean {
                         ++*static_cast<int*>(data);
                         return TRUE;  // never shown here
                     }),
                     &menus);
    ASSERT_TRUE(page_value(shell_, "main",
                           "window.__seen = 0; document.addEventListener('contextmenu', () => ++window.__seen); "
                           "return 1;"));
    click(view("main"), 40, 40, 3);
    ASSERT_TRUE(page_value_becomes(shell_, "main", "return window.__seen;", "1", 30s));
    pump_for(300ms);
    EXPECT_EQ(menus, 0);
}

TEST_F(GtkLifecycleTest, OurLockDownScriptKeepsDeveloperKeysAndTheContextMenuFromOurPages) {
    shell_.add_page_script(app::page_lock_down_script());
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(page_ready("main"));
    int menus = 0;
    g_signal_connect(view("main"), "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) -> gboolean {
                         ++*static_cast<int*>(data);
                         return TRUE;  // never shown here
                     }),
                     &menus);
    // What the page's own handlers get to see.
    ASSERT_TRUE(page_value(shell_, "main",
                           "window.__keys = []; window.__menus = 0;"
                           "document.addEventListener('keydown', (e) => window.__keys.push(e.key));"
                           "document.addEventListener('contextmenu', () => ++window.__menus); return 1;"));

    // The developer tools' keys never reach the page; an ordinary key does (it comes last, so
    // once it has arrived every key before it has been handled).
    struct Key {
        guint keyval;
        GdkModifierType modifiers;
    };
    const auto ctrl = GDK_CONTROL_MASK;
    const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    const Key keys[] = {{GDK_KEY_F12, GdkModifierType{}}, {GDK_KEY_I, ctrl_shift}, {GDK_KEY_J, ctrl_shift},
                        {GDK_KEY_C, ctrl_shift},          {GDK_KEY_u, ctrl},        {GDK_KEY_a, GdkModifierType{}}};
    for (const Key& key : keys) press_key(view("main"), key.keyval, key.modifiers);
    EXPECT_TRUE(page_value_becomes(shell_, "main", "return window.__keys;", R"(["a"])", 30s));

    // A right click: the page hears of it, and WebKit opens no menu.
    click(view("main"), 40, 40, 3);
    ASSERT_TRUE(page_value_becomes(shell_, "main", "return window.__menus;", "1", 30s));
    pump_for(300ms);
    EXPECT_EQ(menus, 0);
}

TEST_F(GtkLifecycleTest, AWindowWithoutThePageScriptWouldOpenAContextMenu) {
    // The control for the test above: the same click reaches WebKit's menu without the script.
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(page_ready("main"));
    int menus = 0;
    g_signal_connect(view("main"), "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) -> gboolean {
                         ++*static_cast<int*>(data);
                         return TRUE;
                     }),
                     &menus);
    click(view("main"), 40, 40, 3);
    EXPECT_TRUE(pump_until([&] { return menus == 1; }, 30s));
}

TEST_F(GtkLifecycleTest, OutsideLinksOpenInTheBrowserAndThePageStays) {
    std::vector<std::string> opened;
    platform::GtkShellOptions options = gtktest::app_options();
    options.open_external = [&opened](const std::string& uri) { opened.push_back(uri); };
    platform::GtkShell shell(runtime_, platform::PathOptions{temp_.path() / "main", std::nullopt}, options);
    ASSERT_TRUE(shell.create_window("main", page_window("index.html")));
    ASSERT_TRUE(page_value_becomes(shell, "main", "return typeof window.__dozezaviv_deliver;", R"("function")", 30s));
    ASSERT_TRUE(page_value(shell, "main", R"(
        window.__marker = "still here";
        for (const [id, href, target] of [["out", "https://outside.invalid/lesson?x=1", ""],
                                          ["blank", "http://outside.invalid/new", "_blank"],
                                          ["file", "file:///etc/passwd", ""]]) {
          const a = document.createElement("a");
          a.id = id; a.href = href; a.target = target; a.textContent = id;
          a.style = "position:fixed;left:0;top:" + (20 + 40 * document.links.length) + "px;font-size:30px";
          document.body.append(a);
        }
        return 1;)"));
    auto* main_view = static_cast<WebKitWebView*>(shell.native_web_view("main"));
    for (const char* id : {"#out", "#blank", "#file"}) {
        const auto at = centre_of(shell, "main", id);
        ASSERT_TRUE(at) << id;
        click(main_view, at->first, at->second, 1);
    }
    ASSERT_TRUE(pump_until([&] { return opened.size() >= 2; }, 30s));
    pump_for(300ms);  // the file: link was the last click; nothing more may come of it
    EXPECT_EQ(opened, (std::vector<std::string>{"https://outside.invalid/lesson?x=1", "http://outside.invalid/new"}));
    EXPECT_EQ(page_value(shell, "main", "return window.__marker;"), R"("still here")");
    EXPECT_EQ(page_value(shell, "main", "return location.href;"), R"("dozezaviv://localhost/index.html")");

    // Within our origin the window goes where it is sent.
    ASSERT_TRUE(page_value(shell, "main", R"(location.href = "/loading"; return 1;)"));
    EXPECT_TRUE(page_value_becomes(shell, "main", "return location.pathname;", R"("/loading")", 30s));
}

TEST_F(GtkLifecycleTest, ACrashedPageIsReloadedAtMostThreeTimesAMinute) {
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(page_ready("main"));
    int ended = 0;
    g_signal_connect(view("main"), "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         ++*static_cast<int*>(data);
                     }),
                     &ended);
    for (int crash = 1; crash <= 4; ++crash) {
        ASSERT_TRUE(page_value(shell_, "main", "window.__marker = 1; return 1;")) << "crash " << crash;
        const std::set<pid_t> pids = gtktest::web_processes();
        ASSERT_FALSE(pids.empty());
        for (const pid_t pid : pids) ::kill(pid, SIGKILL);
        ASSERT_TRUE(pump_until([&] { return ended == crash; }, 30s)) << "crash " << crash;
        if (crash <= 3) {
            // Loaded again: a fresh page without the marker, and with its bridge.
            EXPECT_TRUE(page_value_becomes(shell_, "main", "return [typeof window.__marker, typeof window.__dozezaviv_deliver];",
                                           R"(["undefined","function"])", 30s))
                << "crash " << crash;
        }
    }
    // The fourth crash within the minute leaves the page as it is.
    pump_for(1s);
    EXPECT_FALSE(page_value(shell_, "main", "return 1;", 1s).has_value());
}

TEST_F(GtkLifecycleTest, TheMenuBarIsOpaqueOnASeeThroughWindow) {
    shell_.set_menu(platform::MenuBar{{{"App", {platform::MenuItem::custom("about", "About")}}}}, {});
    platform::WindowOptions options = page_window("index.html");
    options.transparent = true;
    options.decorations = false;
    ASSERT_TRUE(shell_.create_window("main", options));
    ASSERT_TRUE(page_ready("main"));
    auto* window = static_cast<GtkWindow*>(shell_.native_window("main"));
    GtkWidget* bar = gtktest::find_widget(GTK_WIDGET(window), "menu-bar");
    ASSERT_NE(bar, nullptr);

    // A pixel of the bar right of its only item, read back from the X server.
    auto pixel = [&]() -> std::optional<std::array<guchar, 3>> {
        GtkAllocation area;
        gtk_widget_get_allocation(bar, &area);
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
        if (native == nullptr || area.width < 20) return std::nullopt;
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(native, area.x + area.width - 10, area.y + area.height / 2, 1, 1);
        if (shot == nullptr) return std::nullopt;
        const guchar* p = gdk_pixbuf_get_pixels(shot);
        std::array<guchar, 3> rgb{p[0], p[1], p[2]};
        g_object_unref(shot);
        return rgb;
    };
    const std::array<guchar, 3> white{255, 255, 255};
    EXPECT_TRUE(pump_until([&] { return pixel() == white; }, 30s))
        << "menu bar pixel " << (pixel() ? std::to_string((*pixel())[0]) + "," + std::to_string((*pixel())[1]) + "," +
                                               std::to_string((*pixel())[2])
                                         : std::string("unreadable"));
}

TEST_F(GtkLifecycleTest, WindowsAndMessageBoxesCarryTheAppIcon) {
    platform::GtkShellOptions options = gtktest::app_options();
    options.icon = "logo.svg";
    platform::GtkShell shell(runtime_, platform::PathOptions{temp_.path() / "icon", std::nullopt}, options);
    ASSERT_TRUE(shell.create_window("main", page_window("index.html")));
    GdkPixbuf* icon = gtk_window_get_icon(static_cast<GtkWindow*>(shell.native_window("main")));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 128);
    GList* defaults = gtk_window_get_default_icon_list();
    EXPECT_NE(defaults, nullptr);
    g_list_free(defaults);
}

}  // namespace
