// Unicode lower case through ICU.
#include "core/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/text.h"

namespace core {

std::string unicode_lowercase(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string lossy_utf8(std::string_view text) {
    if (core::is_valid_utf8(text)) return std::string(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUTF8String(out);
    return out;
}

}  // namespace core
