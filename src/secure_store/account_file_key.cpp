// The file-name form of an account key (see account_file_key.h).
#include "secure_store/account_file_key.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace secure_store {

namespace {

// Unicode's "alphanumeric": the Alphabetic property or a numeric general category.
bool is_alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const int8_t type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string account_file_key(std::string_view key, std::size_t max_chars) {
    std::string out;
    std::size_t kept = 0;
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(key.size());
    while (offset < length && kept < max_chars) {
        const int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(key.data(), offset, length, c);
        if (c < 0 || !is_alphanumeric(c)) continue;
        out.append(key.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
        ++kept;
    }
    return out;
}

}  // namespace secure_store
