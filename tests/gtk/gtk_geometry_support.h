// What the window-geometry tests of the GTK shell share, with or without a window manager: running
// a command body off the UI thread while the loop turns, and reading a window's real geometry and
// state from the X server with xwininfo and xprop.
#pragma once

#include <future>
#include <optional>
#include <regex>
#include <string>

#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include "kit/child.h"
#include "platform/gtk/gtk_shell.h"
#include "gtk_test_support.h"

namespace gtktest {

// Runs `body` on a thread of its own, as the runtime runs a command, turning the loop meanwhile.
template <class F>
auto off_ui(F body) {
    auto result = std::async(std::launch::async, std::move(body));
    EXPECT_TRUE(pump_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
}

// A window as the X server has it: its place and size, and its _NET_WM_STATE atoms.
struct XGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    std::string net_wm_state;
    bool has(const std::string& atom) const { return net_wm_state.find(atom) != std::string::npos; }
};

inline std::optional<XGeometry> x_geometry(platform::GtkShell& shell, const std::string& label) {
    auto* window = static_cast<GtkWidget*>(shell.native_window(label));
    if (window == nullptr || gtk_widget_get_window(window) == nullptr) return std::nullopt;
    const std::string id = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
    const auto info = testkit::run_with_deadline({"xwininfo", "-id", id});
    const auto prop = testkit::run_with_deadline({"xprop", "-id", id, "_NET_WM_STATE"});
    if (!info || info->exit_code != 0 || !prop || prop->exit_code != 0) return std::nullopt;
    const auto field = [&](const std::string& name) {
        std::smatch match;
        const std::regex pattern(name + R"(:\s+(-?\d+))");
        return std::regex_search(info->out, match, pattern) ? std::stoi(match[1]) : -99999;
    };
    XGeometry out{field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"),
                  prop->out};
    return out;
}

// Turns the loop until the X server has the window at `x`, `y` with `width` × `height`, and the
// shell reports the same; adds a failure naming both when that does not come about.
inline bool x_and_shell_agree_on(platform::GtkShell& shell, const std::string& label, int x, int y, int width,
                                 int height) {
    std::optional<XGeometry> seen;
    std::optional<platform::WindowState> state;
    const bool agree = pump_until([&] {
        seen = x_geometry(shell, label);
        state = shell.window_state(label);
        return seen && state && seen->x == x && seen->y == y && seen->width == width && seen->height == height &&
               state->position == platform::PhysicalPosition{x, y} &&
               state->size == platform::PhysicalSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    });
    if (!agree) {
        ADD_FAILURE() << "expected " << width << "x" << height << "+" << x << "+" << y << "; the X server has "
                      << (seen ? std::to_string(seen->width) + "x" + std::to_string(seen->height) + "+" +
                                     std::to_string(seen->x) + "+" + std::to_string(seen->y)
                               : "nothing")
                      << ", the shell "
                      << (state ? std::to_string(state->size.width) + "x" + std::to_string(state->size.height) + "+" +
                                      std::to_string(state->position.x) + "+" + std::to_string(state->position.y)
                                : "nothing");
    }
    return agree;
}

// The options of the application's main window that matter to its geometry: no title bar, a
// minimum size.
inline platform::WindowOptions main_like_window() {
    platform::WindowOptions options = page_window("index.html");
    options.defer_page = true;  // geometry needs no page
    options.decorations = false;
    options.width = 1280;
    options.height = 800;
    options.min_size = {{800, 600}};
    return options;
}

}  // namespace gtktest
