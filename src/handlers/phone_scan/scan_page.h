// The page a phone gets under a scan link: it photographs one student's pages, straightens each
// with the document scanner when the computer-vision script has loaded (else sends the photos as
// taken), and sends them to the link's routes (scan_routes.h). Built into the program; every text
// it shows is set as text, never as markup.
#pragma once

#include <string_view>

namespace handlers::phone_scan {

std::string_view scan_page_html();

}  // namespace handlers::phone_scan
