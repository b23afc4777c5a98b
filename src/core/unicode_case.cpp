// Unicode lower case through ICU.
#include "core/unicode_case.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/utf8.h>
#include <unicode/unistr.h>

#include "core/text.h"

namespace core {

std::string unicode_lowercase(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the process's language settings; under
    // Turkish rules "I" would lower to a dotless "ı".
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string uppercase_first_character(std::string_view text) {
    if (text.empty()) return {};
    // The first character, or the first ill-formed sequence, as UTF-8 decoding reads it.
    int32_t index = 0;
    UChar32 code_point = 0;
    // Only the advanced index is used afterwards. Four bytes are enough to look at, as no UTF-8
    // character is longer.
    U8_NEXT(text.data(), index, static_cast<int32_t>(std::min<std::size_t>(text.size(), 4)), code_point);
    const auto length = static_cast<std::size_t>(index);
    std::string out = lossy_utf8(text.substr(0, length));
    icu::UnicodeString first = icu::UnicodeString::fromUTF8(icu::StringPiece(out.data(), static_cast<int32_t>(out.size())));
    first.toUpper(icu::Locale::getRoot());
    // toUTF8String appends, so the original character must go first. For "ßa" the index is 2, "ß"
    // becomes "SS", and the untouched "a" follows.
    out.clear();
    first.toUTF8String(out);
    out.append(text.substr(length));
    return out;
}

std::string lossy_utf8(std::string_view text) {
    // Valid text skips the round trip through UTF-16.
    if (core::is_valid_utf8(text)) return std::string(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUTF8String(out);
    return out;
}

}  // namespace core
