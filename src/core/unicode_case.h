// Unicode lower case for the name searches of the file index and the media library: the full
// lowercase mapping of the root locale (so "İ" becomes "i̇" and "Σ" becomes "σ"), not byte-wise;
// and an upper-case first character for names shown as titles.
// And the one lossy UTF-8 conversion for paths and names shown as text (zip entry names, imports,
// exports, the file index, the media library).
#pragma once

#include <string>
#include <string_view>

namespace core {

// `text` (UTF-8) in lowercase; invalid bytes come back as U+FFFD.
std::string unicode_lowercase(std::string_view text);

// `text` (UTF-8) with its first character in upper case by the full mapping of the root locale
// ("ßa" becomes "SSa"), the rest unchanged; invalid bytes in the first character come back as U+FFFD.
std::string uppercase_first_character(std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD, one U+FFFD per maximal ill-formed
// subpart (Unicode's recommended practice: a truncated sequence is one, each byte of an overlong
// form, a surrogate or a code point above U+10FFFF is one, as is each lone continuation byte and
// each byte 0xC0, 0xC1, 0xF5 to 0xFF); valid text, noncharacters included, comes back byte for byte.
std::string lossy_utf8(std::string_view text);

}  // namespace core
