// HeadlessApp: the application without a display — the runtime, the store, the headless shell with
// its two start-up windows, the features wired as start-up wires them (headless services unless
// told otherwise), and the dispatcher — for tests, benchmarks and the dozezaviv-invoke tool.
// A call goes the way a page's call goes: into the shell, onto its UI thread, through the
// dispatcher, and back as one reply.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "main/dispatcher.h"
#include "main/feature_wiring.h"
#include "platform/headless_shell.h"

namespace app {

// Opens and migrates the store under `data_dir`, wires the features on its start-up pool with
// `services` and fills the process-wide pool, as start-up and the setup hook do: what a shell
// needs before a dispatcher serves it (HeadlessApp, and display tests that run the real commands
// in a GTK shell). Throws std::runtime_error when the store cannot be opened.
void open_app_store(platform::Shell& shell, const std::filesystem::path& data_dir, const FeatureServices& services);

struct HeadlessAppOptions {
    std::filesystem::path data_dir;  // the application data directory; created if missing
    std::optional<std::filesystem::path> resource_dir;
    // The command table; product_commands() when not given.
    std::optional<std::vector<CommandEntry>> commands;
    core::RuntimeOptions runtime;
    // What the features are wired with (feature_wiring.h); headless_services() when not given.
    std::optional<FeatureServices> services;
    // The owner hooks commands reach (upload_bundle's indexer); product_owner_hooks() when not
    // given. Hooks later handed to setup replace them.
    std::optional<OwnerHooks> hooks;
};

class HeadlessApp {
public:
    explicit HeadlessApp(HeadlessAppOptions options);
    // Lets running tasks finish (they may still use the shell), then ends the UI thread.
    ~HeadlessApp();
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;

    static constexpr std::chrono::milliseconds kReplyTimeout{30000};

    // Calls `name` as the page of window `label` would and waits for the reply: the resolved
    // value, or the rejection text. Must not be called on the shell's UI thread.
    core::Result<core::Json> invoke(std::string name, core::Json args, const std::string& label = "main",
                                    std::chrono::milliseconds timeout = kReplyTimeout);

    core::Runtime& runtime() { return runtime_; }
    platform::HeadlessShell& shell() { return shell_; }
    platform::AppHandle app() { return shell_.app(); }
    const Dispatcher& dispatcher() const { return dispatcher_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    std::filesystem::path data_dir_;
    core::Runtime runtime_;
    platform::HeadlessShell shell_;
    Dispatcher dispatcher_;
};

}  // namespace app
