// The image-keeping commands: base64 pictures through store_generated_image, and downloads.
#include "handlers/generated_images/image_commands.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "core/atomic_file.h"
#include "core/settings.h"
#include "core/uuid.h"
#include "db/tables_ai_usage.h"
#include "db/tables_assets.h"
#include "handlers/generated_images/image_settings.h"
#include "handlers/generated_images/store_generated_image.h"
#include "handlers/image_tree/image_tree.h"
#include "net/address_check.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"
#include "platform/data_folder.h"

namespace handlers::generated_images {

namespace fs = std::filesystem;

DownloadImageSettings DownloadImageSettings::from_environment() {
    DownloadImageSettings settings;
    settings.timeout = core::settings::duration("DOZEZAVIV_DOWNLOAD_IMAGE_TIMEOUT_MS", settings.timeout);
    settings.max_bytes = static_cast<std::size_t>(
        core::settings::whole_number("DOZEZAVIV_DOWNLOAD_IMAGE_MAX_BYTES", settings.max_bytes, 1));
    return settings;
}

core::Result<std::string> save_base64_image(platform::AppHandle app, const std::string& filename,
                                            const std::string& base64_data, const std::string& prompt,
                                            const std::string& type_field) {
    const std::string prefix = type_field + "_image_";
    return store_generated_image(app, {.base64 = base64_data,
                                       .prompt = prompt,
                                       .file_name = filename,
                                       .name_prefix = prefix,
                                       .length_line = "Decoded base64 image bytes length: ",
                                       .success_line = "✅ Successfully saved base64 image to database: "});
}

core::Result<std::string> save_openrouter_image(platform::AppHandle app, const std::string& base64_data,
                                                const std::string& prompt, const std::string&, std::uint32_t,
                                                std::uint32_t, const std::string&, const std::string&) {
    return store_generated_image(app, {.base64 = base64_data,
                                       .prompt = prompt,
                                       .file_name = {},
                                       .name_prefix = "openrouter_image_",
                                       .length_line = "Decoded OpenRouter image bytes length: ",
                                       .success_line = "✅ Successfully saved OpenRouter image to database: "});
}

std::string url_extension(std::string_view url) {
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    const auto scheme = path.find("://");
    if (scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        const auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    const std::string_view segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    const auto dot = segment.rfind('.');
    if (dot == std::string_view::npos) return "jpg";
    const std::string_view extension = segment.substr(dot + 1);
    const bool plain = !extension.empty() && extension.size() <= 5 &&
                       std::all_of(extension.begin(), extension.end(),
                                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    return plain ? std::string(extension) : "jpg";
}

core::Result<std::string> download_image(platform::AppHandle app, const std::string& image_url) {
    if (!image_url.starts_with("http://") && !image_url.starts_with("https://")) {
        return core::fail("Failed to create client: only http and https addresses can be downloaded");
    }
    const DownloadImageSettings settings = DownloadImageSettings::from_environment();
    const core::Result<platform::DataFolder> folder = platform::data_folder(app);
    if (!folder) return core::fail("Failed to get app data directory");
    const fs::path images = folder->path / db::kGeneratedImagesFolder;
    std::error_code ec;
    fs::create_directories(images, ec);
    if (ec) return core::fail("Failed to create images directory: " + ec.message());

    const std::string file_name = "image_" + core::uuid_v4() + "." + url_extension(image_url);

    net::Request request;
    request.url = image_url;
    request.timeouts.total = settings.timeout;
    request.follow_redirects = true;
    request.max_redirects = 10;
    request.max_body_bytes = settings.max_bytes;
    request.address_check = net::outside_address_check();
    auto response = net::send(request);
    if (!response) {
        const bool body = response.error().kind == net::FailureKind::body;
        return core::fail((body ? "Failed to get image bytes: " : "Failed to download image: ") +
                          response.error().cause);
    }
    // An error page is not the picture that was asked for: nothing is kept.
    if (!response->success()) return core::fail("Failed to download image: HTTP " + net::status_text(response->status()));

    const fs::path target = images / file_name;
    if (auto written = core::write_file_atomic(target, response->body); !written) {
        return core::fail("Failed to save image: " + written.error());
    }
    const std::string relative = std::string(db::kGeneratedImagesFolder) + file_name;
    const db::ImageEntry entry{core::uuid_v4(), "0", relative, file_name, "file"};
    if (image_tree::insert_image_entry(entry) != "SUCCESS") {
        fs::remove(target, ec);
        return core::fail("Failed to create database entry");
    }
    return relative;
}

}  // namespace handlers::generated_images
