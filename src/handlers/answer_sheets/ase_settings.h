// The limits of answer-sheet evaluation, read at each use (core/settings.h): how long one run of a
// PDF rasteriser may take, and how far one part of an office document may inflate.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace handlers::answer_sheets {

inline constexpr std::string_view kRasterTimeoutVariable = "DOZEZAVIV_ASE_RASTER_TIMEOUT_MS";
inline constexpr std::string_view kDocumentPartMaxBytesVariable = "DOZEZAVIV_ASE_DOCUMENT_PART_MAX_BYTES";

struct AseSettings {
    std::chrono::milliseconds raster_timeout{120'000};  // one pdftoppm or convert run
    std::uint64_t document_part_max_bytes = 64ULL * 1024 * 1024;  // one inflated office part

    static AseSettings from_environment();
};

}  // namespace handlers::answer_sheets
