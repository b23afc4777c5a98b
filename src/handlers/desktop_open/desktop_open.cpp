// Links, documents and sibling applications (see desktop_open.h).
#include "handlers/desktop_open/desktop_open.h"

#include "platform/launcher.h"

namespace handlers::desktop_open {

// Hands links and sibling-application launches to the platform layer; open_url passes on the
// reason for a failure, while the two launchers answer a bare bool and read the XDG data
// directories from the environment on each call.
core::Result<void> open_url(std::string url) {
    core::Result<void> opened = platform::open_with_default_handler(url);
    if (!opened) return core::fail("Failed to open URL: " + opened.error());
    return {};
}

bool open_duzivecode_app() {
    return platform::launch_desktop_app(kDuziveCodeDesktopId, platform::XdgDataDirs::from_environment());
}

bool open_duzivefilm_app() {
    return platform::launch_desktop_app(kDuziveFilmDesktopId, platform::XdgDataDirs::from_environment());
}

}  // namespace handlers::desktop_open
