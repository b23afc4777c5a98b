/*
 * Builds the menu bar and handles its custom items, and gives the quitting paths one shared
 * shutdown. The menu's "quit" and the quit_app command look up the OwnerHooks kept in the shell's
 * states, stop the servers through them and then ask the shell to exit. A marker in those same
 * states records that the stop has begun, so the call async_main makes after the event loop finds
 * it and returns.
 */
#include "main/app_menu.h"

#include "core/logging.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "handlers/phone_scan/scan_server.h"
#include "main/shell_config.h"

namespace app {

platform::MenuBar build_menu() {
    using platform::MenuItem;
    using platform::StandardItem;
    const std::string name(kProductName);
    // "about" must match the id tested in handle_menu_event; with another id, a click would only
    // be printed.
    return {{
        {"App",
         {MenuItem::custom("about", "About " + name + " v" + std::string(kVersion)), MenuItem::separator(),
          MenuItem::standard_item(StandardItem::Hide, "Hide " + name),
          MenuItem::standard_item(StandardItem::HideOthers, "Hide Others"),
          MenuItem::standard_item(StandardItem::ShowAll, "Show All"), MenuItem::separator(),
          MenuItem::standard_item(StandardItem::Quit, "Quit " + name)}},
        {"Edit",
         {MenuItem::standard_item(StandardItem::Undo, "Undo"), MenuItem::standard_item(StandardItem::Redo, "Redo"),
          MenuItem::separator(), MenuItem::standard_item(StandardItem::Cut, "Cut"),
          MenuItem::standard_item(StandardItem::Copy, "Copy"), MenuItem::standard_item(StandardItem::Paste, "Paste"),
          MenuItem::standard_item(StandardItem::SelectAll, "Select All")}},
        {"View", {MenuItem::standard_item(StandardItem::ToggleFullScreen, "Toggle Full Screen")}},
        {"Window",
         {MenuItem::standard_item(StandardItem::Minimize, "Minimize"),
          MenuItem::standard_item(StandardItem::Zoom, "Zoom")}},
    }};
}

std::string about_message() {
    return std::string(core::paths::kPackageName) + "\nVersion: " + std::string(kVersion) +
           "\n\nA workspace for teachers, students and schools.\nMade by Duzive.";
}

namespace {

// The hooks setup registered; none (nothing to stop) before setup has run.
OwnerHooks registered_hooks(platform::Shell& shell) {
    const auto hooks = shell.states().get<OwnerHooks>();
    // The empty OwnerHooks is enough for a quit before setup, because the stop functions test each
    // hook before calling it.
    return hooks ? *hooks : OwnerHooks{};
}

}  // namespace

void stop_local_servers(const OwnerHooks& hooks) {
    // Walks pointers to the hooks, so none is copied; the list order is the stop order.
    for (const auto* stop : {&hooks.stop_llama_server, &hooks.stop_sd_server, &hooks.stop_tts_server}) {
        if (*stop) (*stop)();
    }
}

namespace {

// Registered by the first stop of the local servers.
struct LocalServersStopped {};

}  // namespace

void stop_local_servers_once(platform::Shell& shell, const OwnerHooks& hooks) {
    // The marker goes in before any hook runs, so a later call returns here even if the first is
    // still stopping things.
    if (!shell.states().emplace<LocalServersStopped>()) return;
    stop_local_servers(hooks);
    if (hooks.stop_video_renders) hooks.stop_video_renders(shell.app());
    if (hooks.stop_transcriptions) hooks.stop_transcriptions();
    if (hooks.stop_recorders) hooks.stop_recorders();
    // The scan server is held in the shell's states rather than in the hooks, and is skipped if it
    // was never registered.
    if (auto phone_scan = shell.states().get<handlers::phone_scan::AseScanState>()) phone_scan->stop();
}

void shutdown_and_exit(platform::Shell& shell, const OwnerHooks& hooks, int code) {
    stop_local_servers_once(shell, hooks);
    shell.exit(code);
}

void quit_app(platform::AppHandle app) { shutdown_and_exit(app.shell(), registered_hooks(app.shell()), 0); }

void handle_menu_event(platform::Shell& shell, const std::string& id, const std::string& window_label) {
    core::print_line(id);
    if (id == "quit") {
        shutdown_and_exit(shell, registered_hooks(shell), 0);
    } else if (id == "close") {
        shell.close(window_label);
    } else if (id == "about") {
        // The box waits for the user on a runtime task (the runtime grows a thread for a task that
        // blocks); the event loop keeps running, and the loop's end dismisses the box.
        platform::AppHandle app = shell.app();
        // Captures by value, since the task can outlive this call and its window_label reference.
        app.runtime().spawn_detached([app, window_label] {
            app.shell().show_message_dialog({"About " + std::string(kProductName), about_message(), window_label});
        });
    }
}

}  // namespace app
