// The pictures of an imported bundle: every file beside the bundle's document (its `images/`
// folder and any other file of the document's folder) is placed into `user/images/` under the
// rule of the folders every project shares (shared_copies.h): a picture identical to one there is
// reused, a different one of the same name goes under a free name "<stem>_<n><ext>". The rename
// map says where each went, and point_at_placed_pictures (asset_remap.h) points the document there.
//
// A picture is placed under the name the document knows it by: the template export stores each
// picture as "<stem>_<uuid><ext>", and that suffix is dropped again here, so "photo_<uuid>.png"
// is placed as "photo.png" (or "photo_1.png" when a different photo.png is there already).
//
// Files an import placed are removed again when the import does not finish (PlacedPictures
// without keep()), so a failed import leaves no picture of its own behind. Files that were there
// already are never touched.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "handlers/import/asset_remap.h"

namespace handlers::import {

// The file name before the template export appended "_<uuid>" to its stem; other names unchanged.
std::string name_before_export(std::string_view file_name);

class PlacedPictures {
public:
    PlacedPictures() = default;
    PlacedPictures(PlacedPictures&& other) noexcept;
    PlacedPictures& operator=(PlacedPictures&&) = delete;
    PlacedPictures(const PlacedPictures&) = delete;
    PlacedPictures& operator=(const PlacedPictures&) = delete;
    ~PlacedPictures();

    // Places every regular file below `folder` (links and other kinds skipped, sub-folders
    // included, names flattened) except `document`, into `data_dir`/user/images. Fails with the
    // cause of the first picture that could not be placed; the pictures placed before it stay
    // listed, to be removed with the rest.
    core::Result<void> place_from(const std::filesystem::path& data_dir, const std::filesystem::path& folder,
                                  const std::filesystem::path& document);

    // "user/images/<name the document knows>" -> "user/images/<name it now has>", for every
    // picture placed (the first picture of a name wins).
    const RenameMap& renames() const { return renames_; }

    // The import finished: the placed pictures stay.
    void keep() { added_.clear(); }

private:
    RenameMap renames_;
    std::vector<std::filesystem::path> added_;  // files this import created, removed unless kept
};

}  // namespace handlers::import
