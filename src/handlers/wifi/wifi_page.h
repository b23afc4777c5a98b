// The upload page the Wi-Fi server serves for GET /upload: one HTML document with inline style
// and script, no outside resources. It takes photos or picks images and PDFs on the phone, stages
// photos as ordered pages, and posts each file as a multipart form to /upload, one after another.
// "?accept=images" turns it into the images mode.
#pragma once

#include <string_view>

namespace handlers::wifi {

std::string_view wifi_upload_page();

}  // namespace handlers::wifi
