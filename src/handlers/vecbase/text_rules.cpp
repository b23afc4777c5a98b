// Text rules (see text_rules.h).
#include "handlers/vecbase/text_rules.h"

#include <cstdint>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace handlers::vecbase {

namespace {

// Calls `visit(start, end, white)` for each character; ill-formed bytes count as not white.
template <class Visit>
void for_each_char(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t at = 0;
    while (at < length) {
        const std::int64_t here = at;
        UChar32 c = 0;
        // Moves at past one character or ill-formed sequence, so the loop advances; c is negative
        // for the latter and has to be tested before the property lookup.
        U8_NEXT(bytes, at, length, c);
        visit(static_cast<std::size_t>(here), static_cast<std::size_t>(at), c >= 0 && u_isUWhiteSpace(c));
    }
}

}  // namespace

// The words are views into text, which has to outlive them. A word is pushed when white space
// follows it, so one that reaches the end of the text is pushed after the walk.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    constexpr std::size_t none = std::string_view::npos;
    std::size_t word_start = none;
    for_each_char(text, [&](std::size_t start, std::size_t, bool white) {
        if (white) {
            if (word_start != none) words.push_back(text.substr(word_start, start - word_start));
            word_start = none;
        } else if (word_start == none) {
            word_start = start;
        }
    });
    if (word_start != none) words.push_back(text.substr(word_start));
    return words;
}

// Also a view into text; blank input gives an empty one.
std::string_view trim_white(std::string_view text) {
    std::optional<std::size_t> first;
    std::size_t last_end = 0;
    for_each_char(text, [&](std::size_t start, std::size_t end, bool white) {
        if (white) return;
        if (!first) first = start;
        last_end = end;
    });
    if (!first) return {};
    return text.substr(*first, last_end - *first);
}

// Counts the bytes that start a character and skips continuation bytes (10xxxxxx). For éa, three
// bytes, and a count of 1, the cut comes at byte 2, so é stays whole.
std::string cut_to_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen == count) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

}  // namespace handlers::vecbase
