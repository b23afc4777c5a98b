// The commands that keep pictures the page received from image services:
//
// save_base64_image (filename, base64Data, prompt, typeField): stores the picture through
//   store_generated_image under `filename`, or when that is empty under
//   "<typeField>_image_<slug>-<uuid>.png"; answers "user/images/<name>". Errors: those of
//   store_generated_image.
// save_openrouter_image (base64Data, prompt, model, width, height, style, quality): the same under
//   "openrouter_image_<slug>-<uuid>.png"; model, size, style and quality are taken and not kept.
// download_image (imageUrl): fetches the address (which must be a public one: outside content
//   names it) and stores the reply's bytes unchanged as "image_<uuid>.<extension of the URL, else
//   jpg>" in user/images/ with an image-tree entry; no generated-image record. Errors:
//   "Failed to create client: <cause>" (an address that is not http or https),
//   "Failed to get app data directory", "Failed to create images directory: <cause>",
//   "Failed to download image: <cause>" (no reply; a refused address),
//   "Failed to download image: HTTP <status>" (a status outside 200-299: nothing is written),
//   "Failed to get image bytes: <cause>" (the body broke off or passed the size limit),
//   "Failed to save image: <cause>", "Failed to create database entry" (the file is removed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::generated_images {

core::Result<std::string> save_base64_image(platform::AppHandle app, const std::string& filename,
                                            const std::string& base64_data, const std::string& prompt,
                                            const std::string& type_field);

core::Result<std::string> save_openrouter_image(platform::AppHandle app, const std::string& base64_data,
                                                const std::string& prompt, const std::string& model,
                                                std::uint32_t width, std::uint32_t height, const std::string& style,
                                                const std::string& quality);

core::Result<std::string> download_image(platform::AppHandle app, const std::string& image_url);

// The extension a downloaded file gets: that of the URL's last path segment (query and fragment
// left out) when it is 1 to 5 ASCII letters or digits, else "jpg".
std::string url_extension(std::string_view url);

}  // namespace handlers::generated_images
