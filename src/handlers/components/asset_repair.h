// The repair of a canvas document's image references when a project is loaded: a local-file URL
// of the webview becomes a reference into the user's image folder, and a reference to a file that
// is not there becomes the placeholder image. Only the answer changes, never the stored row.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace handlers::components {

struct RepairFolders {
    std::optional<std::filesystem::path> data_dir;      // where "user/..." references are looked up
    std::optional<std::filesystem::path> resource_dir;  // where the packaged placeholder lies
};

// The document with the `props.src` of every "VrqImage" shape (a "shape:" record of the top-level
// "store" object) repaired, written back as compact JSON; nothing when no reference changed, or
// when the text is not a JSON object with a "store" object (a text nested deeper than
// core::kMaxJsonDepth counts as not JSON, so such a sheet is answered as it is stored).
std::optional<std::string> repair_image_references(std::string_view sheet, const RepairFolders& folders);

}  // namespace handlers::components
