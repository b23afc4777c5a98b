// Project names derived from the file an import reads.
#include "handlers/import/import_name.h"

#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/crypto.h"
#include "core/text.h"

namespace handlers::import {
namespace {

namespace fs = std::filesystem;

// Unicode's "alphanumeric": the Alphabetic property or a numeric general category.
bool is_alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const int8_t type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Six characters drawn uniformly from A-Z, a-z and 0-9 (bytes past the largest multiple of 62 are
// drawn again, so no character is more likely than another).
std::string random_suffix() {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    while (suffix.size() < 6) {
        for (const std::uint8_t byte : core::random_bytes(16)) {
            if (byte >= 248 || suffix.size() == 6) continue;
            suffix.push_back(kAlphabet[byte % kAlphabet.size()]);
        }
    }
    return suffix;
}

}  // namespace

core::Result<std::string> import_name_of(std::string_view file_path) {
    const std::string stem = fs::path(std::string(file_path)).stem().string();
    if (stem.empty() || !core::is_valid_utf8(stem)) return core::fail("Failed to extract file name");
    std::string name;
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(stem.size());
    while (offset < length) {
        const int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(stem.data(), offset, length, c);
        if (c == '-' || c == '_' || (c >= 0 && is_alphanumeric(c))) {
            name.append(stem, static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
        } else {
            name.push_back('_');
        }
    }
    return name;
}

core::Result<std::string> unique_import_name(std::string_view file_path, const fs::path& data_dir) {
    auto name = import_name_of(file_path);
    if (!name) return name;
    if (data_dir.empty()) return core::fail("Failed to get app data dir");
    std::error_code ec;
    if (fs::exists(data_dir / "projects" / *name, ec)) *name += "_" + random_suffix();
    return name;
}

}  // namespace handlers::import
