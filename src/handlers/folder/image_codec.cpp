#include "handlers/folder/image_codec.h"

#include <algorithm>
#include <cmath>

#include "core/settings.h"
#include "core/text.h"
#include "handlers/codecs/codec_loader.h"

namespace handlers::folder {

namespace {

constexpr std::string_view kDecodeFailed = "Decode page image failed: ";
constexpr std::string_view kEncodeFailed = "JPEG encode failed: ";

bool starts(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// The box of a received photo: 3000 on the longer side, the other side scaled in single precision
// (divide first) and cut toward zero; the picture is then fitted into it keeping its proportions.
codecs::PictureSize received_fit(codecs::PictureSize source, int limit) {
    if (source.width <= limit && source.height <= limit) return source;
    float box_w = 0;
    float box_h = 0;
    if (source.width > source.height) {
        box_w = static_cast<float>(limit);
        box_h = std::trunc(static_cast<float>(limit) / static_cast<float>(source.width) * static_cast<float>(source.height));
    } else {
        box_h = static_cast<float>(limit);
        box_w = std::trunc(static_cast<float>(limit) / static_cast<float>(source.height) * static_cast<float>(source.width));
    }
    const double factor = std::min(static_cast<double>(box_w) / source.width, static_cast<double>(box_h) / source.height);
    const auto side = [&](int pixels) { return std::max(1, static_cast<int>(std::lround(pixels * factor))); };
    return {side(source.width), side(source.height)};
}

// The cause of a codec failure without the codec's own prefix.
std::string cause_of(const std::string& error, std::string_view prefix) {
    return starts(error, prefix) ? error.substr(prefix.size()) : error;
}

}  // namespace

ImageLimits ImageLimits::from_environment() {
    ImageLimits out;
    out.max_pixels = core::settings::whole_number(kImageMaxPixelsVariable, out.max_pixels, 1);
    return out;
}

bool is_pdf_upload(std::string_view bytes, std::string_view file_name) {
    if (starts(bytes, "%PDF")) return true;
    std::string name(file_name);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return name.size() >= 4 && name.ends_with(".pdf");
}

std::string_view raster_format(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (starts(bytes, "\xFF\xD8\xFF"sv)) return "jpeg";
    if (starts(bytes, "\x89PNG\r\n\x1A\n"sv)) return "png";
    if (starts(bytes, "GIF87a") || starts(bytes, "GIF89a")) return "gif";
    if (bytes.size() >= 12 && starts(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return "webp";
    if (starts(bytes, "BM")) return "bmp";
    if (starts(bytes, "II*\0"sv) || starts(bytes, "MM\0*"sv)) return "tiff";
    if (bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
        (bytes[2] == '\n' || bytes[2] == '\r' || bytes[2] == ' ' || bytes[2] == '\t')) {
        return "pnm";
    }
    if (starts(bytes, "\0\0\1\0"sv)) return "ico";
    if (starts(bytes, "#?RADIANCE") || starts(bytes, "#?RGBE")) return "hdr";
    if (starts(bytes, "\x76\x2F\x31\x01"sv)) return "exr";
    if (starts(bytes, "DDS ")) return "dds";
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") {
        const std::string_view brand = bytes.substr(8, 4);
        if (brand == "avif" || brand == "avis") return "avif";
    }
    return {};
}

core::Result<void> check_raster(std::string_view bytes, const ImageLimits& limits) {
    if (raster_format(bytes).empty()) return core::fail("unsupported image format");
    auto table = codecs::codec_table();
    if (!table) return core::fail(table.error());
    auto size = (*table)->picture_size(bytes);
    if (!size) return core::fail(size.error());
    const auto pixels = static_cast<std::uint64_t>(std::max(size->width, 0)) * static_cast<std::uint64_t>(std::max(size->height, 0));
    if (pixels > limits.max_pixels) return core::fail("too large");
    return {};
}

core::Result<std::string> image_bytes_to_jpeg(std::string_view bytes) {
    if (auto ok = check_raster(bytes, ImageLimits::from_environment()); !ok) {
        return core::fail("Failed to load image: " + ok.error());
    }
    auto table = codecs::codec_table();
    if (!table) return core::fail("Failed to load image: " + table.error());
    auto jpeg = (*table)->page_jpeg(bytes, kReceivedMaxSide, 90, &received_fit);
    if (!jpeg) {
        if (starts(jpeg.error(), kEncodeFailed)) return core::fail("Failed to encode as JPEG: " + cause_of(jpeg.error(), kEncodeFailed));
        return core::fail("Failed to load image: " + cause_of(jpeg.error(), kDecodeFailed));
    }
    return std::move(jpeg->jpeg);
}

}  // namespace handlers::folder
