// The files memory rows name (page images, stored sources), resolved only inside "memory": a row
// that names anything else reads as a missing file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "codecs/codec_table.h"
#include "core/result.h"

namespace handlers::memory_pages {

// The file under the data directory that a stored path names, when it lies inside "memory" once
// links are followed; otherwise db's refusal text.
core::Result<std::filesystem::path> page_file(const std::filesystem::path& data_dir, std::string_view stored);

// A page image as a job takes it: the path it is reported by, and why it cannot be opened when
// its row names a place outside "memory".
struct PageRef {
    std::filesystem::path path;
    std::string refusal;
};
PageRef page_ref(const std::filesystem::path& data_dir, std::string_view stored);

// load_page_jpeg for the page; a refused one fails with "Open page image failed (<path>): <why>".
core::Result<::codecs::PageJpeg> load_page_ref(const PageRef& page, int limit, int quality);

}  // namespace handlers::memory_pages
