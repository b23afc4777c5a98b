#include "main/app_main.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "core/debug_text.h"
#include "core/dotenv.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "db/store.h"
#include "handlers/api/sso_signin.h"
#include "main/app_menu.h"
#include "main/crash_report.h"
#include "main/dispatcher.h"
#include "main/mcp_bridge.h"
#include "main/setup_hook.h"
#include "main/shell_config.h"
#include "main/startup_log.h"
#include "main/vrq_open.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"

namespace app {
namespace {

std::optional<std::filesystem::path> current_exe() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> current_dir() {
    std::error_code ec;
    auto path = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return path;
}

std::string machine_arch() {
    utsname name{};
    if (uname(&name) != 0) return "unknown";
    return name.machine;
}

// The logging facility: the log file in the log folder, standard output, and (once the shell
// connects it) the pages.
void init_logging() {
    if (auto dir = core::paths::log_dir()) {
        core::log::init(*dir, std::string(core::paths::kPackageName) + ".log");
    }
}

// Project files a second launch hands to the running instance.
std::vector<std::string> documents_to_hand_over(const std::vector<std::string>& args) {
    std::vector<std::string> documents;
    for (size_t i = 1; i < args.size(); ++i) {
        if (!vrq_from_document(args[i])) continue;
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(args[i], ec);
        documents.push_back(ec ? args[i] : absolute.string());
    }
    return documents;
}

// Start-up in application mode: everything up to the shell's event loop, then the loop.
int async_main(core::Runtime& runtime, const std::vector<std::string>& args) {

    for (const auto& line : banner_lines(args)) append_startup_log(line);

    install_crash_hook();
    append_startup_log("stage: panic_hook installed");

    const auto dotenv = core::load_dotenv();
    if (dotenv.refused_unsafe && dotenv.file) {
        core::print_line(fmt::format("⚠️ Ignored {}: it must belong to you and not be writable by others",
                                     dotenv.file->string()));
    }
    append_startup_log("stage: .env loaded");

    append_startup_log("stage: runtime handed to shell");

    const platform::MenuBar menu = build_menu();

    append_startup_log("stage: resolving app_data_dir");
    const auto data_dir = core::paths::data_dir();
    if (!data_dir) panic("Failed to resolve app data directory: " + data_dir.error());
    auto startup_pool = db::open_startup_store(*data_dir, append_startup_log);
    if (!startup_pool) panic(startup_pool.error());

    append_startup_log("stage: constructing RoomState");  // the call rooms' state arrives with chat
    append_startup_log("stage: building shell");
    if (const auto toolkit = platform::GtkShell::init_toolkit(); !toolkit) {
        core::print_line("error while running duzive application: " + toolkit.error());
        append_startup_log("FATAL: shell run error: " + core::debug_quoted(toolkit.error()));
        append_startup_log("==================== SHUTDOWN ====================");
        return 0;
    }
    platform::GtkShell shell(runtime, platform::PathOptions{*data_dir, std::nullopt});
    if (!shell.register_instance(documents_to_hand_over(args))) return 0;  // the running instance has them

    manage_start_states(shell, std::move(*startup_pool));
    init_logging();
    shell.set_menu(menu, [&shell](const std::string& id, const std::string& label) {
        handle_menu_event(shell, id, label);
    });
    Dispatcher dispatcher(product_commands(), runtime);
    shell.set_command_handler([&dispatcher](platform::CommandMessage message, platform::Reply reply) {
        dispatcher.dispatch(std::move(message), std::move(reply));
    });
    handlers::api::listen_for_sso_completion(shell.app());
    create_start_windows(shell);
    setup(shell, args);

    const int code = shell.run();
    stop_local_servers();  // SIGTERM and the window manager end the loop without the menu's path
    core::log::shutdown();
    // Start-up tasks may still be sleeping (the 10-second fallback, a handshake wait); nothing of
    // theirs needs finishing, and every store write is committed. End now rather than waiting.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace

bool is_bridge_mode(const std::vector<std::string>& args) {
    return std::ranges::any_of(args, [](const std::string& arg) { return arg == kBridgeSwitch; });
}

std::string debug_optional_path(const std::optional<std::filesystem::path>& path) {
    if (!path) return "None";
    return "Some(" + core::debug_quoted(path->string()) + ")";
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += core::debug_quoted(items[i]);
    }
    return out + "]";
}

std::vector<std::string> banner_lines(const std::vector<std::string>& args) {
    return {
        "==================== STARTUP ====================",
        fmt::format("version={} pid={} os=linux arch={}", DOZEZAVIV_VERSION, ::getpid(), machine_arch()),
        "exe=" + debug_optional_path(current_exe()),
        "cwd=" + debug_optional_path(current_dir()),
        "args=" + debug_list(args),
    };
}

int run_async_main(const std::vector<std::string>& args) {
    std::optional<core::Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        return 101;
    }
    if (is_bridge_mode(args)) return run_mcp_stdio_bridge(*runtime);
    return async_main(*runtime, args);
}

}  // namespace app
