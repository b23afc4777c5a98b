// The application menu, its handler and the About dialog, and the one way of quitting that stops
// the local servers first.
#pragma once

#include <string>

#include "main/owner_hooks.h"
#include "platform/shell.h"

namespace app {

// The product's name in window titles, menus and the About box; the package name (DozezaViv)
// names the executable, the log file and heads the About message.
inline constexpr std::string_view kProductName = "Duzive";

// App (About, Hide, Hide Others, Show All, Quit), Edit, View (full screen), Window.
platform::MenuBar build_menu();

// The About box's text: package name, version, and two closing lines.
std::string about_message();

// Custom menu items: prints the id; "quit" stops the servers (with the OwnerHooks setup
// registered) and exits with 0; "close" closes the window the event came from; "about" shows the
// About box from a task on the runtime, which waits there until the user closes it.
void handle_menu_event(platform::Shell& shell, const std::string& id, const std::string& window_label);

// Stops the local LLM server, the local image-generation server and the speech server, in this
// order. Stopping a server that is not running does nothing, so calling it twice is harmless.
void stop_local_servers(const OwnerHooks& hooks);

// stop_local_servers and then the video renderers (OwnerHooks::stop_video_renders), unless an
// earlier way of quitting already ran them for this shell: the menu's
// "quit" and quit_app stop the servers before the loop ends, and the end of the loop (SIGTERM, the
// window manager) stops them after; each quit stops them once.
void stop_local_servers_once(platform::Shell& shell, const OwnerHooks& hooks);

// stop_local_servers_once, then ends the application with `code`. The menu's "quit" and quit_app
// come here.
void shutdown_and_exit(platform::Shell& shell, const OwnerHooks& hooks, int code);

// The command quit_app: the same shutdown, exit code 0; it never answers.
void quit_app(platform::AppHandle app);

}  // namespace app
