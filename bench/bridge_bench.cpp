// A bridge round trip in a real WebKit page on a display (scripts/bench gives it Xvfb): our page
// invokes a trivial command through bridge.js, the GTK shell reads and admits the message, the
// dispatcher runs the command, and the reply settles the page's promise by script evaluation.
// Anchor: an empty WebKit script-message round trip in the same page (the page posts an empty
// message to a handler of its own, which answers by evaluating a call that resolves it).
// Each iteration is 100 round trips, run one after the other by the page.
// Also: a sheet's ten 1.5 MB page images loaded by the page through `ase_get_image_base64`, all
// asked at once as the grading run asks them (BM_SheetImagesThroughBridge); anchor: reading the
// same ten files and base64-encoding them in this process (BM_SheetImagesReadAndEncodedInProcess).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench_main.h"
#include "page_driver.h"
#include "core/base64.h"
#include "core/runtime.h"
#include "core/whole_file.h"
#include "main/dispatcher.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"

namespace {

using bench::pump_until;
using bench::run_in_page;

constexpr int kRoundTrips = 100;
constexpr int kSheetPages = 10;
constexpr std::size_t kPageBytes = 1'500'000;

// The anchor's native half: answers each empty message by resolving the page's waiting promise.
void on_echo_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer view) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "window.__bench_echo()", -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

struct Page {
    bench::TempFolder folder;
    core::Runtime runtime;
    platform::GtkShell shell{runtime, platform::PathOptions{folder.path() / "data", std::nullopt}, bench::app_shell_options()};
    app::Dispatcher dispatcher{app::product_commands(), runtime};
    WebKitWebView* view = nullptr;
    std::string error;

    Page() {
        shell.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            dispatcher.dispatch(std::move(message), std::move(reply));
        });
        view = bench::open_main_window(shell, "index.html", error);
        if (view == nullptr) return;
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
        g_signal_connect(content, "script-message-received::bench_echo", G_CALLBACK(on_echo_message), view);
        webkit_user_content_manager_register_script_message_handler(content, "bench_echo");
        // Ready once bridge.js has loaded and the page's own first call has been answered.
        const bool ready = pump_until([&] {
            const auto state = run_in_page(view, R"(window.__bench_bridge = await import("./bridge.js");
                return document.getElementById("data-dir").textContent.startsWith("/");)");
            return state == "true";
        });
        if (!ready) error = "the page did not load";
    }
};

// The page, made on first use on this (the UI) thread; nothing when there is no display.
Page* page(benchmark::State& state) { return bench::made_once<Page>(state); }

void run_round_trips(benchmark::State& state, const std::string& body) {
    Page* the_page = page(state);
    if (the_page == nullptr) return;
    if (run_in_page(the_page->view, body) != "true") {
        state.SkipWithError("the round trips did not complete");
        return;
    }
    for (auto _ : state) {
        if (run_in_page(the_page->view, body) != "true") {
            state.SkipWithError("the round trips did not complete");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

void BM_EmptyScriptMessageRoundTrip(benchmark::State& state) {
    run_round_trips(state, "const handler = window.webkit.messageHandlers.bench_echo;"
                           "for (let i = 0; i < " + std::to_string(kRoundTrips) + "; i++) {"
                           "  await new Promise((resolve) => { window.__bench_echo = resolve; handler.postMessage(''); });"
                           "}"
                           "return true;");
}

void BM_BridgeRoundTrip(benchmark::State& state) {
    run_round_trips(state, "const bridge = window.__bench_bridge;"
                           "for (let i = 0; i < " + std::to_string(kRoundTrips) + "; i++) {"
                           "  if (!(await bridge.invoke('get_app_data_dir')).startsWith('/')) return false;"
                           "}"
                           "return true;");
}

// The ten page files under the data folder's answer-sheet folder, made once: random bytes behind a
// JPEG signature, so base64 has no easy runs. Answers their paths relative to the data folder.
std::vector<std::string> sheet_pages(Page& the_page) {
    static std::vector<std::string> paths;
    if (!paths.empty()) return paths;
    const std::filesystem::path data = the_page.folder.path() / "data";
    std::filesystem::create_directories(data / "answer_sheet_eval" / "bench");
    std::mt19937 random(53);
    for (int i = 0; i < kSheetPages; ++i) {
        std::string bytes(kPageBytes, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
        bytes[0] = static_cast<char>(0xff);
        bytes[1] = static_cast<char>(0xd8);
        bytes[2] = static_cast<char>(0xff);
        const std::string name = "answer_sheet_eval/bench/page_" + std::to_string(i + 1) + ".jpg";
        std::ofstream(data / name, std::ios::binary) << bytes;
        paths.push_back(name);
    }
    return paths;
}

void BM_SheetImagesThroughBridge(benchmark::State& state) {
    Page* the_page = page(state);
    if (the_page == nullptr) return;
    std::string list = "[";
    for (const std::string& path : sheet_pages(*the_page)) list += (list.size() > 1 ? ",\"" : "\"") + path + "\"";
    list += "]";
    const std::string body = "const pages = await Promise.all(" + list +
                             ".map((path) => window.__bench_bridge.invoke('ase_get_image_base64', { path })));"
                             "return pages.every(([mime, data]) => mime === 'image/jpeg' && data.length === " +
                             std::to_string((kPageBytes + 2) / 3 * 4) + ");";
    for (auto _ : state) {
        if (run_in_page(the_page->view, body) != "true") {
            state.SkipWithError("the pages did not load");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kSheetPages * static_cast<int64_t>(kPageBytes));
}

void BM_SheetImagesReadAndEncodedInProcess(benchmark::State& state) {
    Page* the_page = page(state);
    if (the_page == nullptr) return;
    const std::filesystem::path data = the_page->folder.path() / "data";
    const std::vector<std::string> paths = sheet_pages(*the_page);
    for (auto _ : state) {
        std::size_t total = 0;
        for (const std::string& path : paths) {
            const core::Result<std::string> bytes = core::read_whole_file(data / path);
            if (!bytes) {
                state.SkipWithError("a page could not be read");
                return;
            }
            std::string text = core::base64_encode(*bytes);
            benchmark::DoNotOptimize(text);
            total += text.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * kSheetPages * static_cast<int64_t>(kPageBytes));
}

}  // namespace

BENCHMARK(BM_SheetImagesThroughBridge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SheetImagesReadAndEncodedInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
DZ_BENCH_ANCHOR(BM_SheetImagesThroughBridge, BM_SheetImagesReadAndEncodedInProcess);
BENCHMARK(BM_EmptyScriptMessageRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
DZ_BENCH_ANCHOR(BM_BridgeRoundTrip, BM_EmptyScriptMessageRoundTrip);
