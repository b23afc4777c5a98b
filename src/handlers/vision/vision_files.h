// What the vision tasks share: the address prefix of local files, picture decoding chosen by the
// file name's extension, and model downloads with a size cap and connect and stall limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "codecs/codec_table.h"
#include "core/result.h"
#include "net/http_types.h"

namespace handlers::vision {

struct VisionModelSettings;

// "dozezaviv://localhost/": our scheme's origin and "/"; a percent-encoded local path follows.
std::string local_asset_prefix();

// The picture at `file`, its format chosen by the extension in any letter case (png, jpg, jpeg,
// gif, webp, bmp, tif, tiff); see CodecTable::file_pixels. Errors: the decoder's cause, or
// "unsupported image format: <file>".
core::Result<::codecs::Pixels> open_pixels(const std::filesystem::path& file, ::codecs::PictureSize size, int bands);
core::Result<void> save_png(const std::filesystem::path& file, const ::codecs::Pixels& pixels);

// GET `url` into `destination` through "<destination>.download" (removed on failure), at most
// the settings' size, with their connect and stall limits.
net::HttpResult<std::uint64_t> download_model(const std::string& url, const std::filesystem::path& destination,
                                              const VisionModelSettings& settings,
                                              std::function<bool(std::uint64_t, std::uint64_t)> on_progress,
                                              const net::Headers& headers = {});

}  // namespace handlers::vision
