// The two pages of the file-share server. The download page fetches its file's status itself
// (its id is the last segment of its own path); the player page carries its track in a script
// block, window.PLAYER_DATA = {fileId, title, streamUrl}, whose values are JSON string literals
// with "<", U+2028 and U+2029 escaped, so no name can end the script or run markup. Both pages put
// every value into the document as text, never as markup.
#pragma once

#include <string>
#include <string_view>

namespace handlers::file_share {

const std::string& download_page();

// `text` as a JSON string literal that is safe inside a <script> element.
std::string script_string_literal(std::string_view text);

// The player page for the shared entry `id` named `title`, playing "/files/" + id.
std::string player_page(std::string_view id, std::string_view title);

}  // namespace handlers::file_share
