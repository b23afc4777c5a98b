// Placing a bundle's pictures into the user's image folder, and taking them out again when the
// import fails.
#include "handlers/import/bundle_pictures.h"

#include <algorithm>
#include <system_error>

#include "core/logging.h"
#include "core/unicode_case.h"
#include "core/uuid.h"
#include "handlers/import/shared_copies.h"

namespace handlers::import {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kUuidLength = 36;

// The regular files below `folder` other than `document`, in a stable order (sorted paths), so two
// pictures of one name are always placed in the same order.
core::Result<std::vector<fs::path>> pictures_below(const fs::path& folder, const fs::path& document) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return files;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec) return core::fail(ec.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return core::fail(ec.message());
        std::error_code type_ec;
        if (!fs::is_regular_file(it->symlink_status(type_ec)) || it->path() == document) continue;
        files.push_back(it->path());
    }
    if (ec) return core::fail(ec.message());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::string name_before_export(std::string_view file_name) {
    const fs::path name{std::string(file_name)};
    const std::string stem = name.stem().string();
    if (stem.size() <= kUuidLength + 1) return std::string(file_name);
    const std::string_view suffix = std::string_view(stem).substr(stem.size() - kUuidLength);
    if (stem[stem.size() - kUuidLength - 1] != '_' || !core::is_uuid(suffix)) return std::string(file_name);
    return stem.substr(0, stem.size() - kUuidLength - 1) + name.extension().string();
}

PlacedPictures::PlacedPictures(PlacedPictures&& other) noexcept
    : renames_(std::move(other.renames_)), added_(std::move(other.added_)) {
    other.added_.clear();
}

PlacedPictures::~PlacedPictures() {
    for (const fs::path& file : added_) {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

core::Result<void> PlacedPictures::place_from(const fs::path& data_dir, const fs::path& folder, const fs::path& document) {
    auto pictures = pictures_below(folder, document);
    if (!pictures) return core::fail(pictures.error());
    const fs::path images = data_dir / "user" / "images";
    for (const fs::path& picture : *pictures) {
        const std::string name = name_before_export(picture.filename().string());
        auto placed = place_shared_copy(picture, images, name);
        if (!placed) return core::fail(core::lossy_utf8(picture.filename().string()) + ": " + placed.error());
        if (placed->copied) added_.push_back(images / placed->name);
        core::print_line("Placed bundle picture: " + core::lossy_utf8(name) + " -> user/images/" +
                         core::lossy_utf8(placed->name));
        renames_.try_emplace("user/images/" + core::lossy_utf8(name), "user/images/" + core::lossy_utf8(placed->name));
    }
    return {};
}

}  // namespace handlers::import
