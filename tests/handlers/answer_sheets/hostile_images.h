// Pictures that claim more than they hold, for the checks every page writer keeps.
#pragma once

#include <cstdint>
#include <string>

namespace answer_sheets_test {

// A PNG header of any size over a one-byte body: decoders read the size before any pixel.
inline std::string png_header(std::uint32_t width, std::uint32_t height) {
    const auto crc32 = [](const std::string& data) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char c : data) {
            crc ^= c;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xFFFFFFFFu;
    };
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const std::string ihdr = "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    const std::string idat = std::string("IDAT") + "x";
    return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + ihdr + be32(crc32(ihdr)) + be32(1) + idat +
           be32(crc32(idat));
}

}  // namespace answer_sheets_test
