// Text fields as the writers store them: trimmed of surrounding white space (Unicode's White_Space
// set, as the web interface's own trimming sees it) and cut to a number of characters without
// splitting one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace db {

std::string_view trim_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// The trimmed text, or nothing when it is absent or blank.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text);

// The first `max_chars` code points of UTF-8 text (the whole text when it is shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

}  // namespace db
