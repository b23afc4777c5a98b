// Limits of the image downloads (DOZEZAVIV_DOWNLOAD_IMAGE_*), read at each use.
#pragma once

#include <chrono>
#include <cstddef>

namespace handlers::generated_images {

struct DownloadImageSettings {
    std::chrono::milliseconds timeout{30000};        // the whole exchange
    std::size_t max_bytes = std::size_t{100} << 20;  // the reply body, refused as it arrives

    static DownloadImageSettings from_environment();
};

}  // namespace handlers::generated_images
