// Unicode lower case and lossy UTF-8 text for the name searches of the file index and the media library: the full
// lowercase mapping of the root locale (so "İ" becomes "i̇" and "Σ" becomes "σ"), not byte-wise.
#pragma once

#include <string>
#include <string_view>

namespace core {

// `text` (UTF-8) in lowercase; invalid bytes come back as U+FFFD.
std::string unicode_lowercase(std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD, for paths shown as text.
std::string lossy_utf8(std::string_view text);

}  // namespace core
