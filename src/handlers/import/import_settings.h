// The setting every unpacker of outside archives shares: DOZEZAVIV_IMPORT_MAX_BYTES, how many bytes
// one project container or zip archive may unpack to (a positive whole number, read at each call;
// see core/settings.h), else 1 GiB.
#pragma once

#include <cstdint>
#include <string_view>

namespace handlers::import {

inline constexpr std::string_view kImportMaxBytesVariable = "DOZEZAVIV_IMPORT_MAX_BYTES";
inline constexpr std::uint64_t kDefaultImportMaxBytes = std::uint64_t{1} << 30;

struct ImportSettings {
    std::uint64_t max_bytes = kDefaultImportMaxBytes;

    static ImportSettings from_environment();
};

}  // namespace handlers::import
