// What the benchmarks that drive a real WebKit page share: running the GTK loop until something
// holds, and running a piece of script in the page and reading back the JSON text of its value.
// They run on the benchmark's thread, which is the shell's UI thread.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench_main.h"
#include "main/shell_config.h"
#include "platform/gtk/gtk_shell.h"

namespace bench {

inline constexpr std::chrono::seconds kPagePatience{60};

// Runs the GTK loop until `done` holds or `timeout` passes; answers `done`'s last answer.
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds timeout = kPagePatience) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = done();
    while (!ok && Clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        ok = done();
    }
    g_source_remove(tick);
    return ok;
}

// Runs `body` (the body of an async function) in the page and answers the JSON text of its value;
// nothing when it throws or does not answer in time.
inline std::optional<std::string> run_in_page(WebKitWebView* view, const std::string& body) {
    struct Outcome {
        bool done = false;
        std::optional<std::string> json;
    };
    auto outcome = std::make_shared<Outcome>();
    const std::string wrapped = "return JSON.stringify(await (async () => { " + body + " })());";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            Outcome& out = **held;
            out.done = true;
            if (value != nullptr && jsc_value_is_string(value)) {
                gchar* text = jsc_value_to_string(value);
                out.json = text;
                g_free(text);
            }
            if (value != nullptr) g_object_unref(value);
        },
        new std::shared_ptr<Outcome>(outcome));
    pump_until([&] { return outcome->done; });
    return outcome->json;
}

// The shell options the application gives its windows: their roles and the menu bar's labels.
inline platform::GtkShellOptions app_shell_options() {
    platform::GtkShellOptions options;
    options.roles = app::window_roles();
    options.menu_bar_labels = app::menu_bar_labels();
    return options;
}

// Opens the window "main" on `url` (one of our pages) as the app does; answers its web view, or
// nothing with `error` set.
inline WebKitWebView* open_main_window(platform::GtkShell& shell, const std::string& url, std::string& error,
                                       int width = 800, int height = 600) {
    platform::WindowOptions options;
    options.url = url;
    options.title = "Duzive";
    options.width = width;
    options.height = height;
    if (auto made = shell.create_window("main", options); !made) {
        error = "cannot open the page: " + made.error();
        return nullptr;
    }
    return static_cast<WebKitWebView*>(shell.native_web_view("main"));
}

// The one `Made` of a benchmark program (a page, or a session around one), made on first use on
// this (the UI) thread and deleted when the benchmarks finish. Nothing, with the benchmark
// skipped, when there is no display or making it failed (its `error` says why).
template <class Made>
Made* made_once(benchmark::State& state) {
    static Made* made = nullptr;
    static std::string failure;
    if (made == nullptr && failure.empty()) {
        ::setenv("NO_AT_BRIDGE", "1", 0);
        ::setenv("GDK_BACKEND", "x11", 0);
        if (auto started = platform::GtkShell::init_toolkit(); !started) {
            failure = "no display (scripts/bench runs this under Xvfb): " + started.error();
        } else {
            made = new Made();
            at_finish([] { delete made; });
            if (!made->error.empty()) failure = made->error;
        }
    }
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return nullptr;
    }
    return made;
}

// Times `body` run in the page of the one `Made` (see made_once), once per iteration; the
// benchmark is skipped when a round does not answer true.
template <class Made>
void time_page_rounds(benchmark::State& state, const std::string& body) {
    Made* made = made_once<Made>(state);
    if (made == nullptr) return;
    for (auto _ : state) {
        if (run_in_page(made->view, body) != "true") {
            state.SkipWithError("the round did not complete");
            break;
        }
    }
}

}  // namespace bench
