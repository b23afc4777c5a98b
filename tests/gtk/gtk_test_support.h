// What the GTK shell's tests share: running the GTK loop on the test's thread until something
// happens (with a deadline), reading a value out of a page, a barrier that lets everything already
// under way arrive, and a fixture with a fresh shell.
// The tests run on the main thread, which is the shell's UI thread; environment_test.cpp starts
// the private X server and session bus they run on.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/runtime.h"
#include "kit/temp_dir.h"
#include "platform/gtk/gtk_shell.h"

namespace gtktest {

using namespace std::chrono_literals;

// How long a test waits for something that should happen. Generous, because WebKit pages load
// slowly on a busy machine; a wait ends as soon as its condition holds, so it costs nothing then.
constexpr std::chrono::milliseconds kPatience = 30s;

// Runs the loop until `done` answers true or `timeout` passes; answers `done`'s last answer.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A tick wakes the loop now and then, so that the deadline is seen when nothing else happens.
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        ok = done();
    }
    g_source_remove(tick);
    return ok;
}

// Runs the loop for `duration`: for checking that something does not happen where no barrier
// (see settle) can tell that it would have happened by now.
inline void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

// The JSON text of what `body` (the body of an async function) answers in the page of window
// `label`; nothing when it throws or does not answer within the timeout.
inline std::optional<std::string> page_value(platform::GtkShell& shell, const std::string& label,
                                             const std::string& body, std::chrono::milliseconds timeout = kPatience) {
    auto* view = static_cast<WebKitWebView*>(shell.native_web_view(label));
    if (view == nullptr) return std::nullopt;
    struct Outcome {
        bool done = false;
        std::optional<std::string> json;
    };
    // Shared with the callback, which may come after this function has given up.
    auto outcome = std::make_shared<Outcome>();
    const std::string wrapped = "return JSON.stringify(await (async () => { " + body + " })());";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            Outcome& out = **held;
            out.done = true;
            if (value != nullptr && jsc_value_is_string(value)) {
                gchar* text = jsc_value_to_string(value);
                out.json = text;
                g_free(text);
            }
            if (value != nullptr) g_object_unref(value);
            g_clear_error(&error);
        },
        new std::shared_ptr<Outcome>(outcome));
    pump_until([&] { return outcome->done; }, timeout);
    return outcome->json;
}

// Asks the page again and again until it answers `expected` (JSON text) or `timeout` passes.
inline bool page_value_becomes(platform::GtkShell& shell, const std::string& label, const std::string& body,
                               const std::string& expected, std::chrono::milliseconds timeout = kPatience) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::optional<std::string> last;
    while (Clock::now() < deadline) {
        // One question waits at most a while, so that a question lost to a page change is asked again.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        last = page_value(shell, label, body, std::min<std::chrono::milliseconds>(left, 10s));
        if (last == expected) return true;
        pump_for(20ms);  // the pause between two questions, not a wait for readiness
    }
    ADD_FAILURE() << "the page answered " << last.value_or("nothing") << ", expected " << expected;
    return false;
}

// A barrier: returns once every job already posted to the UI thread (replies and events from other
// threads) has run, and the page of each window in `labels` has answered a question, which it
// does only after every message it posted before it. After it, what has not arrived will not.
inline bool settle(platform::GtkShell& shell, std::initializer_list<std::string> labels) {
    // Posted from another thread, the job queues behind those already posted (on the UI thread it
    // would run at once).
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::thread([&] { shell.run_on_ui([ran] { *ran = true; }); }).join();
    if (!pump_until([&] { return ran->load(); })) return false;
    for (const std::string& label : labels) {
        if (page_value(shell, label, "return true;") != "true") return false;
    }
    return true;
}

// The WebKit web processes this test process started.
inline std::set<pid_t> web_processes() {
    std::set<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return pids;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...
        const size_t open = line.find('(');
        const size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == ::getpid() && comm.starts_with("WebKitWebProces") && state != 'Z') pids.insert(pid);
    }
    ::closedir(proc);
    return pids;
}

// The first widget named `name` under `widget`, looking into submenus too.
inline GtkWidget* find_widget(GtkWidget* widget, const std::string& name) {
    if (widget == nullptr) return nullptr;
    if (name == gtk_widget_get_name(widget)) return widget;
    if (GTK_IS_MENU_ITEM(widget)) {
        if (GtkWidget* found = find_widget(gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)), name)) return found;
    }
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
        found = find_widget(GTK_WIDGET(child->data), name);
    }
    g_list_free(children);
    return found;
}

inline platform::WindowOptions page_window(std::string url, bool visible = true) {
    platform::WindowOptions options;
    options.url = std::move(url);
    options.title = "Duzive";
    options.width = 800;
    options.height = 600;
    options.visible = visible;
    return options;
}

// The options the application gives the shell: the parts its windows play, by label.
inline platform::GtkShellOptions app_options() {
    platform::GtkShellOptions options;
    options.roles.own_pages = {{"main", "main_*", "splashscreen", "splashscreen_*", "taskbar", "velnor-signin", "velnor-signin-*"}};
    options.roles.signin = {{"velnor-signin", "velnor-signin-*"}};
    options.menu_bar_labels = {{"main", "main_*"}};
    return options;
}

// A fresh shell with its data folder in a temp folder.
class ShellTest : public ::testing::Test {
protected:
    explicit ShellTest(platform::GtkShellOptions options = app_options())
        : shell_(runtime_, platform::PathOptions{temp_.path() / "data", std::nullopt}, std::move(options)) {}

    testkit::TempDir temp_;
    core::Runtime runtime_;
    platform::GtkShell shell_;
};

}  // namespace gtktest
