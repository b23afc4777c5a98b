// Opening things outside the application: links and documents go to the desktop's default
// handler, and the two sibling applications of the same maker are started when installed. Nothing
// is downloaded and no web page stands in for a missing application: the answer is false and the
// web interface decides what to show.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace handlers::desktop_open {

// The sibling applications' desktop ids.
inline constexpr std::string_view kDuziveCodeDesktopId = "app.duzive.Code.desktop";
inline constexpr std::string_view kDuziveFilmDesktopId = "app.duzive.Film.desktop";

// open_url: hands `url` to the default handler and answers at once, without waiting for the
// handler or looking at how it ends. Only web addresses, mail and telephone links and paths of
// existing documents are handed on (platform::check_open_target). Errors: "Failed to open URL: "
// followed by "not allowed" or the reason the handler could not be started.
core::Result<void> open_url(std::string url);

// open_duzivecode_app, open_duzivefilm_app: start the sibling application from its desktop file,
// system-wide first, then the user's own; true when one was started, false otherwise.
bool open_duzivecode_app();
bool open_duzivefilm_app();

}  // namespace handlers::desktop_open
