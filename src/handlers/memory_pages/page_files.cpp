// Page files of memory rows, confined to "memory".
#include "handlers/memory_pages/page_files.h"

#include "db/data_files.h"
#include "handlers/memory/memory_folders.h"
#include "handlers/memory_pages/page_pdf.h"

namespace handlers::memory_pages {

namespace fs = std::filesystem;

// Resolves the paths stored in rows to files and refuses those outside the memory folder. page_ref
// keeps a refusal beside the path instead of failing, so a whole page list can be gathered first
// and load_page_ref reports the refusal when that page's turn comes.
core::Result<fs::path> page_file(const fs::path& data_dir, std::string_view stored) {
    return db::resolve_stored_path_in(data_dir, fs::path(memory::kMemoryFolder), stored);
}

PageRef page_ref(const fs::path& data_dir, std::string_view stored) {
    auto resolved = page_file(data_dir, stored);
    if (resolved) return PageRef{*resolved, {}};
    // The unresolved path is kept purely for messages; a non-empty refusal stops load_page_ref
    // from opening it.
    return PageRef{data_dir / fs::path(stored), resolved.error()};
}

core::Result<::codecs::PageJpeg> load_page_ref(const PageRef& page, int limit, int quality) {
    if (!page.refusal.empty()) {
        return core::fail("Open page image failed (" + page.path.string() + "): " + page.refusal);
    }
    return load_page_jpeg(page.path, limit, quality);
}

}  // namespace handlers::memory_pages
