// Page images as data and page thumbnails.
#include "handlers/memory_pages/chapter_images.h"

#include <system_error>

#include "core/base64.h"
#include "core/whole_file.h"
#include "db/tables_memory.h"
#include "handlers/memory/memory_folders.h"
#include "handlers/memory_pages/page_files.h"
#include "handlers/memory_pages/page_pdf.h"
#include "platform/shell.h"

namespace handlers::memory_pages {

namespace fs = std::filesystem;

// Returns a chapter's page images as base64 text and creates the thumbnails its pages lack. Both
// functions load the chapter, check that its subject belongs to the account, and then walk the
// page rows, whose image paths page_file resolves against the data folder. Reading images is all
// or nothing: the first page that cannot be read fails the call, so a caller never gets a list
// with gaps. Making thumbnails is tolerant of missing images, and it writes each file before the
// row that names it.
core::Result<core::Json> get_chapter_images(const std::string& chapter_id, platform::AppHandle app,
                                            db::PooledConnection conn) {
    const std::string key = memory::memory_account_key(app);
    auto chapter = db::load_memory_chapter(*conn, chapter_id);
    if (!chapter) return core::fail("Chapter not found");
    auto subject = db::load_owned_memory_subject(*conn, chapter->subject_id, key);
    if (!subject || !*subject) return core::fail("Chapter not owned by current user");
    auto pages = db::list_memory_chapter_pages(*conn, chapter->id);
    if (!pages) return core::fail("List chapter pages failed: " + pages.error());
    auto data = app.data_dir();
    if (!data) return core::fail("App data dir missing");

    core::Json images = core::Json::array();
    for (const db::MemoryChapterPage& page : *pages) {
        auto file = page_file(*data, page.image_path);
        if (!file) return core::fail("Read page image failed: " + file.error());
        auto bytes = core::read_whole_file(*file);
        if (!bytes) return core::fail("Read page image failed: " + file->string() + ": " + bytes.error());
        core::Json image = core::Json::object();
        image["page_number"] = page.page_number;
        image["image_base64"] = core::base64_encode(std::string_view(*bytes));
        image["mime_type"] = "image/png";
        images.push_back(std::move(image));
    }
    return images;
}

// Can be repeated: pages whose thumbnail is in place are skipped, so a call after a failure goes
// on with the pages still lacking one. An error part way keeps the thumbnails already written and
// recorded.
core::Result<std::vector<db::MemoryChapterPage>> ensure_chapter_thumbs(const std::string& chapter_id,
                                                                       platform::AppHandle app,
                                                                       db::PooledConnection conn) {
    const std::string key = memory::memory_account_key(app);
    auto data = app.data_dir();
    if (!data) return core::fail("App data dir missing");
    auto chapter = db::load_memory_chapter(*conn, chapter_id);
    if (!chapter) return core::fail("Chapter not found");
    auto subject = db::load_owned_memory_subject(*conn, chapter->subject_id, key);
    if (!subject || !*subject) return core::fail("Subject not found for current user");
    auto pages = db::list_memory_chapter_pages(*conn, chapter->id);
    if (!pages) return core::fail("List chapter pages failed: " + pages.error());
    // This is relative to the data folder, so the paths stored in the rows stay relative too.
    auto folder = memory::subject_rel_dir(*data, key, chapter->subject_id);
    if (!folder) return core::fail(folder.error());

    for (const db::MemoryChapterPage& page : *pages) {
        // Page 3 of chapter "c1" gives "<folder>/chapters/c1/thumb_3.jpg". The name depends only
        // on the subject folder, chapter and page number, so making a thumbnail again replaces the
        // same file.
        const std::string stored =
            *folder + "/chapters/" + chapter->id + "/thumb_" + std::to_string(page.page_number) + ".jpg";
        const fs::path absolute = *data / stored;
        std::error_code ec;
        // Both conditions are needed: a row can name a file that is gone, and a file can exist
        // that the row does not name. A thumbnail recorded under another path is made anew at this
        // one.
        if (page.thumb_path == stored && fs::is_regular_file(absolute, ec)) continue;
        auto image = page_file(*data, page.image_path);
        // A page whose image is missing is passed over and keeps its recorded thumb_path; it does
        // not fail the call as it does in get_chapter_images.
        if (!image || !fs::is_regular_file(*image, ec)) continue;
        auto jpeg = load_page_jpeg(*image, kThumbLimit, kThumbQuality);
        // An image that exists but yields no JPEG does end the call, and the pages after it are
        // not tried.
        if (!jpeg) return core::fail(jpeg.error());
        // Runs only when a thumbnail is really to be written, so a chapter with nothing to do gets
        // no folder. The call sets ec afresh, so what the file tests left in it does not matter.
        fs::create_directories(absolute.parent_path(), ec);
        if (ec) return core::fail("Create thumb dir failed: " + ec.message());
        if (auto written = write_beside(absolute, jpeg->jpeg, "Write thumbnail failed: ", "Write thumbnail failed: ");
            !written) {
            return core::fail(written.error());
        }
        // The row is changed only after the file is written. If this fails, the row still lacks
        // the path, so the next call makes the thumbnail again.
        if (auto recorded = db::set_memory_chapter_page_thumb_path(*conn, page.id, stored); !recorded) {
            return core::fail("Record thumbnail failed: " + recorded.error());
        }
    }
    // The rows read before the loop still hold the old thumb_path values, so the pages are read
    // again for the answer.
    auto after = db::list_memory_chapter_pages(*conn, chapter->id);
    if (!after) return core::fail("List chapter pages failed: " + after.error());
    return std::move(*after);
}

}  // namespace handlers::memory_pages
