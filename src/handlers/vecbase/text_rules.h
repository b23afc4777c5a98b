// The text rules of the memory features: Unicode white space (ICU's White_Space property) for
// splitting words and trimming, and cutting by characters (Unicode scalar values), never bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace handlers::vecbase {

// The words of `text`, split at runs of Unicode white space (no empty words).
std::vector<std::string_view> split_words(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim_white(std::string_view text);

// The first `count` characters of UTF-8 text, or all of it.
std::string cut_to_chars(std::string_view text, std::size_t count);

}  // namespace handlers::vecbase
