// The two constant documents the phone upload server serves: the upload page (one HTML file with
// its style and script inside, laid out for phones) and the product logo (an SVG of 146 x 50).
#pragma once

#include <string_view>

namespace handlers::upload_server {

std::string_view upload_page_html();
std::string_view upload_logo_svg();

}  // namespace handlers::upload_server
