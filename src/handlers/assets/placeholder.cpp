// Making the placeholder image.
#include "handlers/assets/placeholder.h"

#include <span>
#include <system_error>

#include "core/atomic_file.h"
#include "core/logging.h"

namespace handlers::assets {
namespace fs = std::filesystem;

const std::array<std::uint8_t, 70> kBuiltinPlaceholderPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0x60, 0x60, 0x60, 0x60, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01,
    0x5e, 0xf3, 0x2a, 0x3a, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

namespace {

// The packaged picture the placeholder is copied from, if the resources folder holds one.
std::optional<fs::path> packaged_picture(const std::optional<fs::path>& resource_dir) {
    if (!resource_dir) return std::nullopt;
    for (const fs::path& candidate : {*resource_dir / "placeholders" / "pattern.png", *resource_dir / "placeholder.png"}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

core::Result<void> ensure_user_placeholder(const fs::path& data_dir, const std::optional<fs::path>& resource_dir) {
    const fs::path folder = data_dir / "user" / "assets";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return core::fail("Failed to create user assets directory: " + ec.message());
    const fs::path target = folder / "placeholder.png";
    if (fs::exists(target, ec)) return {};

    if (const std::optional<fs::path> source = packaged_picture(resource_dir)) {
        fs::copy_file(*source, target, fs::copy_options::skip_existing, ec);
        if (ec) return core::fail("Failed to copy placeholder: " + ec.message());
        core::print_line("Created placeholder.png in user assets directory");
        return {};
    }
    if (core::Result<void> written = core::write_file_atomic(target, std::span<const std::uint8_t>(kBuiltinPlaceholderPng));
        !written) {
        return core::fail("Failed to create placeholder: " + written.error());
    }
    core::print_line("Created basic placeholder.png in user assets directory");
    return {};
}

}  // namespace handlers::assets
