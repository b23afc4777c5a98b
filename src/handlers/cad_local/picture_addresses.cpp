/*
 * Walks the list once: strips the data prefix, decodes, then builds an address from the base, the
 * clock and the picture's index. Progress goes to standard output, flushed after each message, and
 * the first picture that fails to decode ends the walk with no addresses returned.
 */
#include "handlers/cad_local/picture_addresses.h"

#include <chrono>
#include <cstdio>

#include "core/base64.h"
#include "core/settings.h"

namespace handlers::cad_local {
namespace {

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Cuts out repeated prefixes as well as a leading one, resuming at the spot of the last cut; bare
// base64 comes back unchanged.
std::string without_prefix(std::string text) {
    constexpr std::string_view kPrefix = "data:image/png;base64,";
    for (std::size_t at = text.find(kPrefix); at != std::string::npos; at = text.find(kPrefix, at)) {
        text.erase(at, kPrefix.size());
    }
    return text;
}

}  // namespace

std::string image_public_base_url() {
    return core::settings::address("DOZEZAVIV_IMAGE_PUBLIC_BASE_URL", "https://images.duzive.app");
}

core::Result<std::vector<std::string>> upload_images_to_r2(std::vector<std::string> images) {
    say("📤 Uploading " + std::to_string(images.size()) + " images to R2...\n");
    const std::string base = image_public_base_url();
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto bytes = core::base64_decode(without_prefix(std::move(images[i])));
        if (!bytes) return std::unexpected("Failed to decode image " + std::to_string(i) + ": " + bytes.error());
        say("Image " + std::to_string(i) + ": " + std::to_string(bytes->size()) + " bytes\n");
        // The clock is read anew for each picture, so times may differ within one call; the index
        // keeps names distinct even in the same millisecond.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        std::string address =
            base + "/3d-generation/" + std::to_string(now) + "_view_" + std::to_string(i) + ".png";
        say("✅ Image " + std::to_string(i) + " will be uploaded as: " + address + "\n");
        addresses.push_back(std::move(address));
    }
    return addresses;
}

}  // namespace handlers::cad_local
