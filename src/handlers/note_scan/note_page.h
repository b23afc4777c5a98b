// What the notes server hands the phone besides JSON: the phone page (one self-contained HTML app,
// inline style and script only, so the page's Content-Security-Policy holds), the "This link has
// ended" page, the web-app manifest and the icon. Texts from the teacher and the task are put on
// the page with textContent only.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace handlers::note_scan {

std::string_view phone_page_html();
std::string_view ended_page_html();
std::string_view icon_svg();

// {name "Show me your notes", short_name "My notes", display "standalone", start_url "/n/<token>",
// background_color and theme_color "#0b0b0e", icons [{src "/icon.svg", sizes "any", type
// "image/svg+xml", purpose "any maskable"}]}.
core::Json manifest_json(const std::string& token);

}  // namespace handlers::note_scan
