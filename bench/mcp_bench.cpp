// An AI app's tool list answered by our page, on a display (scripts/bench gives it Xvfb): the
// official MCP client SDK (tests/mcp_sdk, one session kept open) asks the endpoint for
// "tools/list", the endpoint forwards it to the main page as "mcp-request", the page works out the
// role and the list and answers with `mcp_reply`. Anchor: "ping" on the same endpoint and session,
// which the native side answers by itself. Each figure is the client's own time for one request.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench_main.h"
#include "core/atomic_file.h"
#include "core/json.h"
#include "core/process.h"
#include "core/runtime.h"
#include "db/store.h"
#include "main/dispatcher.h"
#include "main/feature_wiring.h"
#include "platform/command_message.h"
#include "page_driver.h"
#include "platform/gtk/gtk_shell.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPatience = bench::kPagePatience;

using bench::pump_until;
using bench::run_in_page;

// The main page wired to the product's dispatcher and features on a store of its own, the MCP
// server switched on by the page, and the SDK client connected to it.
struct Session {
    bench::TempFolder folder;
    core::Runtime runtime;
    platform::GtkShell shell{runtime, platform::PathOptions{folder.path() / "data", std::nullopt}, bench::app_shell_options()};
    app::Dispatcher dispatcher{app::product_commands(), runtime};
    std::optional<core::Child> client;
    std::string error;

    Session() {
        ::setenv("DOZEZAVIV_DATA_DIR", (folder.path() / "data").c_str(), 1);
        std::filesystem::create_directories(folder.path() / "data" / "mcp");
        const core::Json config = {{"enabled", false}, {"port", 0}, {"token", std::string(48, 'b')}};
        if (auto written = core::write_file_atomic(folder.path() / "data" / "mcp" / "config.json", config.dump()); !written) {
            error = "cannot write the MCP configuration: " + written.error();
            return;
        }
        auto pool = db::open_startup_store(folder.path() / "data", [](std::string_view) {});
        if (!pool) {
            error = "cannot open the store: " + pool.error();
            return;
        }
        app::wire_features(shell, std::move(*pool), app::headless_services());
        shell.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            dispatcher.dispatch(std::move(message), std::move(reply));
        });
        auto* view = bench::open_main_window(shell, "index.html", error);
        if (view == nullptr) return;
        std::optional<std::string> status;
        pump_until([&] {
            status = run_in_page(view, R"(if (typeof window.__duziveMcpUnlisten !== "function") return null;
                const bridge = await import("./bridge.js");
                const status = await bridge.invoke("mcp_set_enabled", { enabled: true });
                return [status.url, status.token];)");
            return status && *status != "null";
        });
        if (!status || *status == "null") {
            error = "the page did not switch the MCP server on";
            return;
        }
        const core::Json endpoint = core::Json::parse(*status);
        auto started = core::Child::spawn({.argv = {"node", std::string(DZ_BENCH_MCP_SDK_DIR) + "/client.mjs", "http",
                                                    endpoint[0].get<std::string>(), endpoint[1].get<std::string>(), "bench"},
                                           .cwd = std::filesystem::path(DZ_BENCH_MCP_SDK_DIR)});
        if (!started) {
            error = "cannot start the client: " + started.error();
            return;
        }
        client = std::move(*started);
        if (next_line() != "ready") error = "the client did not connect";
    }

    ~Session() {
        if (client) {
            client->close_stdin();
            (void)client->wait(10s);
        }
        (void)run_in_page(static_cast<WebKitWebView*>(shell.native_web_view("main")),
                          R"(await (await import("./bridge.js")).invoke("mcp_set_enabled", { enabled: false }); return true;)");
    }

    // The client's next line, with the page's loop turning while it waits; empty when none came.
    std::string next_line() {
        auto line = std::async(std::launch::async, [this] { return client->read_line(kPatience); });
        pump_until([&] { return line.wait_for(0s) == std::future_status::ready; }, kPatience + 5s);
        if (line.wait_for(0s) != std::future_status::ready) return {};
        auto read = line.get();
        return read && *read ? **read : std::string();
    }
};

Session* session(benchmark::State& state) { return bench::made_once<Session>(state); }

void time_requests(benchmark::State& state, const std::string& request) {
    Session* the_session = session(state);
    if (the_session == nullptr) return;
    for (auto _ : state) {
        if (!the_session->client->write_stdin(request + "\n")) {
            state.SkipWithError("the client is gone");
            break;
        }
        const std::string took = the_session->next_line();
        if (took.empty()) {
            state.SkipWithError("the request was not answered");
            break;
        }
        state.SetIterationTime(std::stod(took) / 1000.0);
    }
}

void BM_McpPing(benchmark::State& state) { time_requests(state, "ping"); }
void BM_McpToolsListByPage(benchmark::State& state) { time_requests(state, "list"); }

}  // namespace

BENCHMARK(BM_McpPing)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpToolsListByPage)->UseManualTime()->Unit(benchmark::kMillisecond);
DZ_BENCH_ANCHOR(BM_McpToolsListByPage, BM_McpPing);
