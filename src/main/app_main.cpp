#include "main/app_main.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "core/debug_text.h"
#include "core/dotenv.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "db/pool.h"
#include "db/store.h"
#include "handlers/api/service_settings.h"
#include "handlers/gateway/gateway_settings.h"
#include "handlers/notifications/notification_ports.h"
#include "handlers/notifications/notifications.h"
#include "main/app_menu.h"
#include "main/crash_report.h"
#include "main/dispatcher.h"
#include "main/feature_wiring.h"
#include "main/instance_lock.h"
#include "main/mcp_bridge.h"
#include "main/owner_hooks.h"
#include "main/product_hooks.h"
#include "main/setup_hook.h"
#include "main/shell_config.h"
#include "main/startup_log.h"
#include "main/vrq_open.h"
#include "platform/command_message.h"
#include "platform/file_reveal.h"
#include "platform/gtk/gtk_save_dialog.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/notifications.h"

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

// A warning line for a .env file that was refused, and one for each name it gave that is not ours.
void report_dotenv(const core::DotenvOutcome& dotenv) {
    if (!dotenv.file) return;
    if (dotenv.refused_unsafe) {
        core::print_line(fmt::format("⚠️ Ignored {}: it must be a file of yours (not a link) that others cannot write",
                                     dotenv.file->string()));
    }
    for (const std::string& name : dotenv.skipped) {
        core::print_line(fmt::format("⚠️ Ignored {} in {}: not a setting DozezaViv reads from .env", name,
                                     dotenv.file->string()));
    }
}

// The desktop's own services: the native save dialog and the reveal of a written file in the
// file manager for saved exports; notifications through the notification service and sounds
// through the sound player for reminders and backend notices.
FeatureServices desktop_services(platform::GtkShell& shell) {
    namespace notifications = handlers::notifications;
    FeatureServices services;
    services.save_dialog = std::make_shared<platform::GtkSaveDialog>(shell);
    services.file_revealer = std::make_shared<platform::DesktopFileRevealer>();
    services.notification_ports.show = [](const notifications::SystemNotification& note) {
        return platform::post_notification({note.app_id, note.title, note.body});
    };
    services.notification_ports.play_alert_sound = [](platform::AppHandle app, const std::string& sound_file) {
        return notifications::play_alert_sound(app, sound_file);
    };
    services.notification_ports.play_resource_sound = [](platform::AppHandle app, const std::string& name) {
        notifications::play_resource_sound(app, name);
    };
    return services;
}

// The GTK shell as this application uses it: its windows' roles and the menu bar's windows.
platform::GtkShellOptions gtk_shell_options() {
    platform::GtkShellOptions options;
    options.roles = window_roles();
    options.menu_bar_labels = menu_bar_labels();
    options.icon = "logo.svg";
    options.backend_url = handlers::api::ServiceSettings::from_environment().backend_url;
    options.cloud_chat_url = handlers::gateway::GatewaySettings::from_environment().openrouter_url;
    return options;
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

// The data folder's instance lock; nothing when the folder is unknown or cannot be locked (start-up
// then goes on as one of many, and reports an unknown folder where it opens the store).
std::optional<DataFolderLock> hold_data_folder() {
    const auto data_dir = core::paths::data_dir();
    if (!data_dir) return std::nullopt;
    auto lock = lock_data_folder(*data_dir);
    if (!lock) {
        core::log::warn(core::paths::kPackageName, "The data folder could not be locked, running as one of many: " +
                                                       lock.error());
        return std::nullopt;
    }
    return std::move(*lock);
}

// Start-up in application mode: everything up to the shell's event loop, then the loop.
int async_main(core::Runtime& runtime, const std::vector<std::string>& args) {

    // The .env file may move the log folder (XDG_STATE_HOME), so the start-up log's first lines
    // are written once it has loaded, and the crash hook is armed again to capture the folder the
    // rest of the start writes to: one start, one "startup.log".
    const std::vector<std::string> banner = banner_lines(args);
    install_crash_hook();
    const auto dotenv = core::load_dotenv();
    install_crash_hook();
    for (const auto& line : banner) append_startup_log(line);
    append_startup_log("stage: panic_hook installed");

    report_dotenv(dotenv);
    append_startup_log("stage: .env loaded");

    append_startup_log("stage: runtime handed to shell");

    // One instance per user, decided before any work: a second launch hands over its documents
    // (or asks the running one to come forward) and ends before it touches the store. Without a
    // display there is no shell; start-up then goes on to report that below.
    const auto toolkit = platform::GtkShell::init_toolkit();
    std::optional<platform::GtkShell> shell;
    const auto documents = documents_to_hand_over(args);
    if (toolkit) {
        shell.emplace(runtime, platform::PathOptions{}, gtk_shell_options());
        if (!shell->register_instance(documents)) {
            append_startup_log(fmt::format("stage: handed {} document(s) to the running instance; exiting",
                                           documents.size()));
            return 0;
        }
    }
    // The instance also holds its data folder, for as long as it runs: where there is no session
    // bus, that lock alone keeps a second launch away from the store.
    const std::optional<DataFolderLock> folder_lock = hold_data_folder();
    if (folder_lock && !folder_lock->held()) {
        core::log::info(core::paths::kPackageName,
                        fmt::format("Another instance is running on this data folder; could not hand it {} document(s)",
                                    documents.size()));
        append_startup_log(fmt::format("stage: another instance holds the data folder; {} document(s) not handed over; "
                                       "exiting",
                                       documents.size()));
        return 0;
    }

    const platform::MenuBar menu = build_menu();

    // The loading window shows now, in its page's colours; once that first frame is drawn its page
    // starts loading (the web engine starts) while the store is opened and migrated on a worker.
    if (shell) {
        if (const auto splash = create_splash_window(*shell); !splash) {
            core::log::warn(core::paths::kPackageName, "The loading window could not be shown early: " + splash.error());
        } else {
            prepare_early_loading_page(*shell);
            shell->after_first_frame(std::string(kSplashLabel), [&shell] { shell->load_page(std::string(kSplashLabel)); });
        }
    }
    std::optional<std::shared_ptr<db::Pool>> startup_pool;
    const auto open_store = [&startup_pool] {
        append_startup_log("stage: resolving app_data_dir");
        const auto data_dir = core::paths::data_dir();
        if (!data_dir) panic("Failed to resolve app data directory: " + data_dir.error());
        auto pool = db::open_startup_store(*data_dir, append_startup_log);
        if (!pool) panic(pool.error());
        startup_pool = std::move(*pool);
    };
    if (shell) {
        shell->run_beside_windows([&open_store] {
            // Named for the crash report, should the store fail behind the loading window.
            ::pthread_setname_np(::pthread_self(), "startup-store");
            open_store();
        });
    } else {
        open_store();
    }

    append_startup_log("stage: constructing RoomState");  // the call rooms' state arrives with chat
    append_startup_log("stage: building shell");
    if (!toolkit) {
        core::print_line("error while running duzive application: " + toolkit.error());
        append_startup_log("FATAL: shell run error: " + core::debug_quoted(toolkit.error()));
        append_startup_log("==================== SHUTDOWN ====================");
        return 0;
    }

    wire_start_features(*shell, std::move(*startup_pool), desktop_services(*shell));
    init_logging();
    shell->set_menu(menu, [&shell](const std::string& id, const std::string& label) {
        handle_menu_event(*shell, id, label);
    });
    Dispatcher dispatcher(product_commands(), runtime);
    shell->set_command_handler([&dispatcher](platform::CommandMessage message, platform::Reply reply) {
        dispatcher.dispatch(std::move(message), std::move(reply));
    });
    create_start_windows(*shell);
    // The owners of the other hooks (model runtimes, speech, MCP, updater) fill them in as they
    // arrive.
    const OwnerHooks hooks = product_owner_hooks();
    SetupTimings timings;
    timings.background_sync_delay = product_background_sync_delay();
    setup(*shell, args, timings, hooks);

    const int code = shell->run();
    // SIGTERM and the window manager end the loop without the menu's path; after it, this is a no-op.
    stop_local_servers_once(*shell, hooks);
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
