// The shell's compiled-in configuration (see shell_config.h).
#include "main/shell_config.h"

#include <string>

#include "handlers/leonardo/leonardo.h"
#include "main/app_menu.h"

namespace app {

platform::WindowRoles window_roles() {
    return {
        .own_pages = {{"main", "main_*", "office-*", "splashscreen", "splashscreen_*", "taskbar", "velnor-signin", "velnor-signin-*"}},
        .signin = {{"velnor-signin", "velnor-signin-*"}},
        // Leonardo's sign-in window hands the session over, and may do nothing else.
        .outside = {handlers::leonardo::leonardo_bridge_role()},
    };
}

platform::LabelPatterns menu_bar_labels() { return {{"main", "main_*"}}; }

platform::WindowOptions main_window_options() {
    platform::WindowOptions options;
    options.url = "index.html";
    options.title = std::string(kProductName);
    options.width = 1280;
    options.height = 800;
    options.min_size = std::pair{800.0, 600.0};
    options.visible = false;
    options.focus = false;
    options.maximized = true;
    options.decorations = false;
    options.background_color = std::string(kMainBackground);
    options.file_drop = false;  // drops go to the page
    options.defer_page = true;  // made once the loading page has loaded
    return options;
}

platform::WindowOptions splash_window_options() {
    platform::WindowOptions options;
    options.url = "/loading";
    options.title = "Loading " + std::string(kProductName);
    options.width = 900;
    options.height = 700;
    options.center = true;
    options.resizable = false;
    options.decorations = false;
    options.background_color = std::string(kSplashBackground);
    // The loading page's gradient and logo from the first frame; its logo (96 px) sits 63.5 px
    // above the middle in the page's centred column.
    options.placeholder_logo = "logo.svg";
    options.placeholder_gradient_end = std::string(kSplashGradientEnd);
    options.placeholder_logo_size = 96;
    options.placeholder_logo_lift = 63.5;
    options.defer_page = true;
    options.always_on_top = true;
    options.skip_taskbar = true;
    return options;
}

void create_start_windows(platform::Shell& shell) {
    const std::string main(kMainLabel);
    const std::string splash(kSplashLabel);
    if (!shell.has_window(main)) (void)shell.create_window(main, main_window_options());
    if (!shell.has_window(splash)) (void)shell.create_window(splash, splash_window_options());
    shell.load_page(splash);
}

core::Result<void> create_splash_window(platform::Shell& shell) {
    return shell.create_window(std::string(kSplashLabel), splash_window_options());
}

}  // namespace app
