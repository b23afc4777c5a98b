#include "handlers/vision/vision_files.h"

#include <array>
#include <fstream>

#include "core/text.h"
#include "handlers/codecs/codec_loader.h"
#include "handlers/vision/text_detection.h"
#include "net/http_client.h"
#include "platform/asset_protocol.h"

namespace fs = std::filesystem;

namespace handlers::vision {

std::string local_asset_prefix() { return std::string(platform::kAssetOrigin) + "/"; }

core::Result<::codecs::Pixels> open_pixels(const fs::path& file, ::codecs::PictureSize size, int bands) {
    static constexpr std::array<std::string_view, 8> kExtensions{".png", ".jpg", ".jpeg", ".gif",
                                                                 ".webp", ".bmp", ".tif", ".tiff"};
    std::string extension = file.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool known = false;
    for (std::string_view candidate : kExtensions) known = known || extension == candidate;
    if (!known) return std::unexpected("unsupported image format: " + file.string());
    auto table = handlers::codecs::codec_table();
    if (!table) return std::unexpected(table.error());
    return (*table)->file_pixels(file, size, bands);
}

core::Result<void> save_png(const fs::path& file, const ::codecs::Pixels& pixels) {
    auto table = handlers::codecs::codec_table();
    if (!table) return std::unexpected(table.error());
    auto png = (*table)->pixels_to_png(pixels);
    if (!png) return std::unexpected(png.error());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(png->data(), static_cast<std::streamsize>(png->size()));
    out.close();
    if (!out) return std::unexpected("cannot write " + file.string());
    return {};
}

net::HttpResult<std::uint64_t> download_model(const std::string& url, const fs::path& destination,
                                              const VisionModelSettings& settings,
                                              std::function<bool(std::uint64_t, std::uint64_t)> on_progress,
                                              const net::Headers& headers) {
    net::Request request{.url = url, .headers = headers};
    request.follow_redirects = true;
    request.timeouts.connect = settings.connect_timeout;
    request.timeouts.low_speed_time = settings.stall_limit;
    request.timeouts.total = settings.total_timeout;
    auto fetched = net::download(request, {.destination = destination,
                                           .part_path = fs::path(destination.string() + ".download"),
                                           .on_progress = std::move(on_progress),
                                           .remove_part_on_failure = true,
                                           .max_bytes = settings.max_model_bytes});
    if (!fetched) return std::unexpected(fetched.error());
    return fetched->bytes;
}

}  // namespace handlers::vision
