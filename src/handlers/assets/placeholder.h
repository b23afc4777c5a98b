// The placeholder image `user/assets/placeholder.png` of the data directory, shown in place of a
// picture whose file is missing: made once from the packaged picture, else from built-in bytes,
// and never replaced once it exists.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace handlers::assets {

// The reference a canvas document names the placeholder by, relative to the data directory.
inline constexpr std::string_view kPlaceholderReference = "user/assets/placeholder.png";

// A 70-byte PNG of one fully transparent RGBA pixel.
extern const std::array<std::uint8_t, 70> kBuiltinPlaceholderPng;

// Makes sure the placeholder exists. When it is missing: copies `placeholders/pattern.png`, else
// `placeholder.png`, from the resources folder when one of them is there; otherwise (also when the
// resources folder is unknown) writes the built-in picture. Logs "Created placeholder.png in user
// assets directory" or "Created basic placeholder.png in user assets directory". Fails with
// "Failed to create user assets directory: <cause>", "Failed to copy placeholder: <cause>" or
// "Failed to create placeholder: <cause>".
core::Result<void> ensure_user_placeholder(const std::filesystem::path& data_dir,
                                           const std::optional<std::filesystem::path>& resource_dir);

}  // namespace handlers::assets
