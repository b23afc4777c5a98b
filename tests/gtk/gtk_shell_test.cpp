// The GTK shell's windows, menu bar, message boxes, loop and single instance, on a private X
// server with no window manager.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "kit/child.h"
#include "platform/gtk/gtk_shell.h"
#include "gtk_test_support.h"

namespace {

using gtktest::find_widget;
using gtktest::page_window;
using gtktest::pump_for;
using gtktest::pump_until;
using platform::MenuItem;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::StandardItem;
using platform::WindowEvent;
using platform::WindowEventKind;
using namespace std::chrono_literals;

// Each test drives the fixture's shell_ from the UI thread. Window changes take effect as events
// arrive from the X server, so checks on them poll through state_becomes or pump_until, while
// values the shell holds itself are read straight after the call.
class GtkShellTest : public gtktest::ShellTest {
protected:
    // Reads a fresh snapshot on each turn of the pump until the test accepts it. All conditions in
    // one predicate must hold in the same snapshot, and a label without a window counts as "not
    // yet", so it ends in false rather than in an empty optional being read.
    bool state_becomes(const std::string& label, const std::function<bool(const platform::WindowState&)>& test) {
        return pump_until([&] {
            const std::optional<platform::WindowState> state = shell_.window_state(label);
            return state && test(*state);
        });
    }
};

TEST_F(GtkShellTest, WindowStateFollowsTheOptionsAndTheCalls) {
    platform::WindowOptions splash = page_window("/loading");
    splash.title = "Loading Duzive";
    splash.width = 640;
    splash.height = 480;
    // Centred on 1920 × 1080, a 640 × 480 window lands at ((1920 - 640) / 2, (1080 - 480) / 2) =
    // (640, 300), the position awaited below.
    splash.center = true;
    splash.resizable = false;
    splash.decorations = false;
    splash.transparent = true;
    splash.always_on_top = true;
    splash.skip_taskbar = true;
    ASSERT_TRUE(shell_.create_window("splashscreen", splash));

    // The second argument false builds the window hidden; it appears when show is called further
    // down.
    platform::WindowOptions main = page_window("index.html", false);
    main.width = 1024;
    main.height = 700;
    main.min_size = {{800, 600}};
    main.focus = false;
    ASSERT_TRUE(shell_.create_window("main", main));
    // A label names one window at a time: the second request fails with this text and leaves the
    // first window in place.
    EXPECT_EQ(shell_.create_window("main", main).error(), "a window labelled `main` already exists");
    // Labels come in the order of creation, and the refused duplicate has added none.
    EXPECT_EQ(shell_.window_labels(), (std::vector<std::string>{"splashscreen", "main"}));

    // The splash: shown, centred on the 1920 × 1080 screen, on top, with a see-through visual.
    ASSERT_TRUE(state_becomes("splashscreen", [](const auto& s) {
        return s.visible && s.size == PhysicalSize{640, 480} && s.position == PhysicalPosition{640, 300};
    }));
    const platform::WindowState shown = *shell_.window_state("splashscreen");
    EXPECT_EQ(shown.title, "Loading Duzive");
    EXPECT_EQ(shown.url, "dozezaviv://localhost/loading");
    EXPECT_TRUE(shown.always_on_top);
    EXPECT_EQ(shown.scale_factor, 1.0);
    auto* splash_window = static_cast<GtkWindow*>(shell_.native_window("splashscreen"));
    // Depth 32 means a visual with an alpha channel: 24 bits of colour and 8 of alpha. An ordinary
    // 24-bit visual could not show what lies behind the window.
    EXPECT_EQ(gdk_visual_get_depth(gtk_widget_get_visual(GTK_WIDGET(splash_window))), 32);
    EXPECT_FALSE(gtk_window_get_decorated(splash_window));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(splash_window));

    // The main window: hidden until shown, never smaller than its minimum.
    EXPECT_FALSE(shell_.window_state("main")->visible);
    shell_.show("main");
    ASSERT_TRUE(state_becomes("main", [](const auto& s) { return s.visible && s.size == PhysicalSize{1024, 700}; }));
    // Both sides are below the minimum of 800 × 600, so each is raised to it. The next request,
    // 900 × 650, is above it and is taken as it stands.
    shell_.set_size("main", {300, 200});
    EXPECT_TRUE(state_becomes("main", [](const auto& s) { return s.size == PhysicalSize{800, 600}; }));
    shell_.set_size("main", {900, 650});
    EXPECT_TRUE(state_becomes("main", [](const auto& s) { return s.size == PhysicalSize{900, 650}; }));
    shell_.set_position("main", {10, 20});
    EXPECT_TRUE(state_becomes("main", [](const auto& s) { return s.position == PhysicalPosition{10, 20}; }));
    shell_.set_opacity("main", 0.5);
    // Read without waiting, and compared exactly because 0.5 has an exact binary form.
    EXPECT_EQ(shell_.window_state("main")->opacity, 0.5);
    // Maximizing is normally the work of a window manager, and none runs here, so the size is
    // checked along with the flag.
    shell_.maximize("main");
    EXPECT_TRUE(state_becomes("main", [](const auto& s) { return s.maximized && s.size == PhysicalSize{1920, 1080}; }));

    // A window built maximized and hidden fills the screen once shown.
    platform::WindowOptions second = page_window("index.html", false);
    second.maximized = true;
    ASSERT_TRUE(shell_.create_window("main_2", second));
    // The flag is already reported while the window is hidden; the size is looked at after show.
    EXPECT_TRUE(shell_.window_state("main_2")->maximized);
    shell_.show("main_2");
    EXPECT_TRUE(state_becomes("main_2", [](const auto& s) { return s.visible && s.size == PhysicalSize{1920, 1080}; }));

    // The splash can still be sized by the shell, and leaves the top and the screen on request.
    shell_.set_size("splashscreen", {700, 500});
    EXPECT_TRUE(state_becomes("splashscreen", [](const auto& s) { return s.size == PhysicalSize{700, 500}; }));
    shell_.set_always_on_top("splashscreen", false);
    shell_.hide("splashscreen");
    EXPECT_TRUE(state_becomes("splashscreen", [](const auto& s) { return !s.visible && !s.always_on_top; }));

    shell_.close("splashscreen");
    // No pumping between the two lines: once close returns on the UI thread, the label is gone,
    // and the others keep their order.
    EXPECT_FALSE(shell_.has_window("splashscreen"));
    EXPECT_EQ(shell_.window_labels(), (std::vector<std::string>{"main", "main_2"}));
}

TEST_F(GtkShellTest, ACloseRequestCanBeRefusedAndFocusChangesAreReported) {
    std::vector<std::string> seen;
    int close_requests = 0;
    // Registered before the window exists, so that the focus it gains on opening is not missed.
    shell_.on_window_event("main", [&](WindowEvent& event) {
        if (event.kind == WindowEventKind::CloseRequested) {
            // Counts first, then compares: the first request gives 1 == 1 and is refused, the
            // second gives 2 == 1 and goes through.
            event.prevent_close = ++close_requests == 1;  // the first request is refused
            return;
        }
        seen.push_back(event.kind == WindowEventKind::Focused ? "focused" : "unfocused");
    });
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(pump_until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0], "focused");
    EXPECT_TRUE(shell_.window_state("main")->focused);

    // The new window takes the focus, which is what makes "main" report that it lost it.
    ASSERT_TRUE(shell_.create_window("other", page_window("index.html")));
    ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen[1], "unfocused");

    // What the window manager's close button does.
    auto* window = static_cast<GtkWindow*>(shell_.native_window("main"));
    // gtk_window_close merely queues the request for the main loop, so its effect shows up after
    // pumping.
    gtk_window_close(window);
    ASSERT_TRUE(pump_until([&] { return close_requests == 1; }));
    EXPECT_TRUE(shell_.has_window("main"));
    gtk_window_close(window);
    EXPECT_TRUE(pump_until([&] { return !shell_.has_window("main"); }));
    // Two closes made exactly two requests; the one that succeeded did not ask again.
    EXPECT_EQ(close_requests, 2);
}

TEST_F(GtkShellTest, MenuItemsReachTheHandlerOrDoTheirOwnThing) {
    std::vector<std::string> chosen;
    // Set before the windows are made. Below, "main" and "main_2" each have a menu item of their
    // own, while "splashscreen" has none.
    shell_.set_menu(platform::MenuBar{{
                        {"App",
                         {MenuItem::custom("about", "About Duzive v1.5.212"), MenuItem::separator(),
                          MenuItem::standard_item(StandardItem::Quit, "Quit DozezaViv")}},
                        {"Edit", {MenuItem::standard_item(StandardItem::Undo), MenuItem::standard_item(StandardItem::SelectAll)}},
                    }},
                    [&](const std::string& id, const std::string& label) { chosen.push_back(id + "@" + label); });
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html", false)));
    ASSERT_TRUE(shell_.create_window("main_2", page_window("index.html", false)));
    ASSERT_TRUE(shell_.create_window("splashscreen", page_window("/loading", false)));

    auto* main = static_cast<GtkWidget*>(shell_.native_window("main"));
    GtkWidget* about = find_widget(main, "menu:about");
    ASSERT_NE(about, nullptr);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(about)), "About Duzive v1.5.212");
    EXPECT_NE(find_widget(static_cast<GtkWidget*>(shell_.native_window("main_2")), "menu:about"), nullptr);
    EXPECT_EQ(find_widget(static_cast<GtkWidget*>(shell_.native_window("splashscreen")), "menu:about"), nullptr);

    gtk_menu_item_activate(GTK_MENU_ITEM(about));
    gtk_menu_item_activate(GTK_MENU_ITEM(find_widget(main, "menu:standard:select-all")));
    // The handler gets the item's id and the label of the window whose menu was used. Select All
    // was activated too but left no entry: standard items act by themselves.
    EXPECT_EQ(chosen, std::vector<std::string>{"about@main"});

    // The standard Quit ends the loop without passing through the handler.
    GtkWidget* quit = find_widget(main, "menu:standard:quit");
    ASSERT_NE(quit, nullptr);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(quit)), "Quit DozezaViv");
    // run() blocks this thread, so the activation is queued to happen inside the loop. The lambda
    // captures nothing, as a C callback requires, and receives the item as its data pointer.
    g_idle_add(
        [](gpointer item) -> gboolean {
            gtk_menu_item_activate(GTK_MENU_ITEM(item));
            return G_SOURCE_REMOVE;
        },
        quit);
    EXPECT_EQ(shell_.run(), 0);
    EXPECT_EQ(chosen.size(), 1u);
}

TEST_F(GtkShellTest, AMessageBoxIsAttachedToItsWindowAndWaitsForTheUser) {
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    // Declared before the thread, which writes to it: locals are destroyed in reverse order, so
    // the flag outlives the join.
    std::atomic<bool> returned = false;
    // show_message_dialog waits for the user's answer. On a thread of its own it leaves this one
    // free to draw the box and to answer it.
    std::jthread about([&] {
        shell_.show_message_dialog({"About Duzive", "DozezaViv\nVersion: 1.5.212", "main"});
        returned = true;
    });
    const auto open_box = [] {
        GtkWidget* found = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item != nullptr; item = item->next) {
            if (GTK_IS_MESSAGE_DIALOG(item->data)) found = GTK_WIDGET(item->data);
        }
        // The list belongs to the caller and is freed here; the widgets in it do not.
        g_list_free(toplevels);
        return found;
    };
    // Whatever happens below, the waiting thread is let go before it is joined.
    struct LetGo {
        std::function<void()> fn;
        ~LetGo() { fn(); }
    } let_go{[&] {
        pump_until([&] {
            // Looked for on every turn, because after an early failure the box may not have opened
            // yet.
            if (GtkWidget* box = open_box()) gtk_widget_destroy(box);
            return returned.load();
        });
    }};

    ASSERT_TRUE(pump_until([&] { return open_box() != nullptr; }));
    GtkWidget* box = open_box();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "About Duzive");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), shell_.native_window("main"));
    EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(box)));
    // Gives the call time to return too early, if it were going to, before the flag is checked.
    pump_for(100ms);
    EXPECT_FALSE(returned);

    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    EXPECT_TRUE(pump_until([&] { return returned.load(); }));
}

TEST_F(GtkShellTest, RunEndsWithTheCodeGivenToExitFromAnyThread) {
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html", false)));
    // Joined before run() starts, so the exit comes first and its code has to be kept until then.
    // The UI thread sits in join meanwhile, so exit may not wait for it.
    std::thread([this] { shell_.exit(7); }).join();
    EXPECT_EQ(shell_.run(), 7);
    // Once the loop has ended, calls from other threads neither block nor reach the windows.
    std::thread([this] {
        // The UI thread is again waiting in join and serves nothing: a call that waited for it
        // would hang here. The state comes back empty although the window was not closed.
        EXPECT_FALSE(shell_.window_state("main"));
        shell_.show("main");
    }).join();
}

TEST_F(GtkShellTest, ClosingTheLastWindowEndsTheLoop) {
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    // Queued for the same reason as the Quit above: the window has to close while run() is
    // running.
    g_idle_add(
        [](gpointer window) -> gboolean {
            gtk_window_close(GTK_WINDOW(window));
            return G_SOURCE_REMOVE;
        },
        shell_.native_window("main"));
    // No exit code was given, so the loop ends with 0.
    EXPECT_EQ(shell_.run(), 0);
    EXPECT_FALSE(shell_.has_window("main"));
}

TEST_F(GtkShellTest, ASecondLaunchHandsItsDocumentsToTheRunningInstance) {
    // An id of this test run's own, so that no other instance on the private bus answers.
    const std::string id = "app.duzive.GtkTest" + std::to_string(::getpid());
    platform::GtkShellOptions options;
    options.application_id = id;
    // A second shell beside the fixture's, with the test's own application id and a folder of its
    // own.
    platform::GtkShell primary(runtime_, platform::PathOptions{temp_.path() / "primary", std::nullopt}, options);
    std::vector<std::string> opened;
    primary.on_open_documents([&](const std::vector<std::string>& documents) { opened = documents; });
    // Has to succeed before the launch below, which would otherwise find no running instance to
    // hand its document to.
    ASSERT_TRUE(primary.register_instance({}));

    const std::string project = (temp_.path() / "My Project.vrq").string();
    std::atomic<bool> done = false;
    // Starts as a failure, so that the ASSERT below has a text to print if no result was stored.
    // The thread writes it before it sets done, and this thread reads it after seeing done, so the
    // two do not overlap.
    core::Result<core::ProcessOutput> second = core::fail("not run");
    // The second launch waits on the primary's answers over the bus, so this thread runs the loop.
    std::jthread launch([&] {
        // /proc/self/exe is this test program itself, started again with arguments that make it
        // the second instance.
        second = testkit::run_with_deadline({"/proc/self/exe", "--second-instance", id, project}, {},
                                            gtktest::kPatience);
        done = true;
    });
    // Waits for both, as the child's end and the arrival of the document may come in either order.
    // The limit is ten seconds longer than the child's own deadline, so a child that hangs is
    // reported through second.
    ASSERT_TRUE(pump_until([&] { return done.load() && !opened.empty(); }, gtktest::kPatience + 10s));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->exit_code, 0) << second->out << second->err;
    // Documents arrive as file URIs, not plain paths, so the space in "My Project.vrq" becomes
    // %20. The string is the caller's to free.
    gchar* uri = g_filename_to_uri(project.c_str(), nullptr, nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{uri});
    EXPECT_NE(opened[0].find("My%20Project.vrq"), std::string::npos);
    g_free(uri);
}

}  // namespace

namespace {

TEST_F(GtkShellTest, MonitorsAreReadFromTheDisplayInPhysicalPixels) {
    // With no window of that label there is no monitor to name, and the answer is empty.
    EXPECT_FALSE(shell_.current_monitor("main").has_value());
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(state_becomes("main", [](const auto& s) { return s.visible; }));
    const std::optional<platform::Monitor> current = shell_.current_monitor("main");
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->width, 1920u);
    EXPECT_EQ(current->height, 1080u);
    EXPECT_EQ(current->x, 0);
    EXPECT_EQ(current->y, 0);
    // At scale 1.0 logical and physical pixels are the same, so 1920 × 1080 is the plain screen
    // size.
    EXPECT_EQ(current->scale_factor, 1.0);
    // No panel on the private X server: the work area is the whole monitor.
    EXPECT_EQ(current->work_x, 0);
    EXPECT_EQ(current->work_y, 0);
    EXPECT_EQ(current->work_width, 1920u);
    EXPECT_EQ(current->work_height, 1080u);
    // The private X server may name no primary monitor; when it does, it is the only one.
    if (const std::optional<platform::Monitor> primary = shell_.primary_monitor()) {
        EXPECT_EQ(primary->width, 1920u);
        EXPECT_EQ(primary->height, 1080u);
    }
}

}  // namespace
