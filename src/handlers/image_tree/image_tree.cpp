// Command bodies of the image tree.
#include "handlers/image_tree/image_tree.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/logging.h"
#include "core/uuid.h"
#include "db/data_files.h"
#include "db/data_folders.h"
#include "db/rows_ai_usage.h"
#include "db/store.h"
#include "db/tables_ai_usage.h"
#include "db/tables_assets.h"
#include "handlers/image_tree/image_codec.h"

namespace handlers::image_tree {

namespace fs = std::filesystem;

namespace {

// Runs the image tree's commands against the store and the data folder, where an entry is a row
// and may have a file behind it. An import validates the source, copies it under a fresh id and
// then records that copy through insert_image_entry, which the model download uses as well.
// Deletion works from the row: it is read first, because its type and name decide whether a
// document folder has to go too. Several functions answer plain text instead of a Result, so
// callers must compare with "SUCCESS" and treat other text as the message to show.
constexpr std::string_view kLogTarget = "DozezaViv::image_tree";

// Extensions that name a picture format at all; of these only kStoredExtensions are accepted.
constexpr std::string_view kKnownExtensions[] = {"jpg", "jpeg", "png", "gif", "webp", "bmp", "tif", "tiff", "ico",
                                                 "avif", "pnm", "pbm", "pgm", "ppm", "tga", "dds", "hdr", "exr",
                                                 "ff", "qoi", "jfif"};
// A subset of the known list, tested after it, so "scan.bmp" is answered as unsupported while
// "notes.txt" is answered as no image format.
constexpr std::string_view kStoredExtensions[] = {"jpg", "jpeg", "png", "gif", "webp"};

std::string lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes of non-ASCII names can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view value) {
    // The match is exact, so callers lower-case the extension first.
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// One normal path level: not empty, not "." or "..", without a separator or NUL.
bool is_single_component(std::string_view name) {
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string insert_image_entry(const db::ImageEntry& entry) {
    auto conn = db::get_connection();
    if (!conn) return "Database insertion error: " + conn.error();
    // A store error is passed on as its bare text, without the prefix used for a failed
    // connection.
    auto answer = db::insert_image_entry(conn->get(), entry, db::utc_now());
    return answer ? *answer : answer.error();
}

core::Result<std::vector<db::Image>> list_images(db::PooledConnection conn) {
    auto rows = db::list_images(*conn);
    if (!rows) return core::fail("Error listing Entry: " + rows.error());
    core::log::info(kLogTarget, "Imported data: " + std::to_string(rows->size()) + " entries");
    return rows;
}

std::string insert_image(platform::AppHandle app, const std::string& file_path) {
    std::error_code ec;
    const fs::path source(file_path);
    // The NUL test comes before the file system is asked, since system calls would cut the path
    // there and look at a different file.
    if (file_path.empty() || file_path.find('\0') != std::string::npos || !fs::is_regular_file(source, ec)) {
        return "File does not exist or is not a file.";
    }
    // A path containing this text counts as already recorded, so neither a copy nor a second row
    // is made. The test follows the existence check, so a missing file still gets the message
    // above.
    if (file_path.find("user/images/image_") != std::string::npos) {
        core::log::info(kLogTarget, "Skipping duplicate insert for WiFi-uploaded image: " + file_path);
        return "SUCCESS";
    }
    // The extension includes its dot, which substr(1) drops: "Photo.JPG" gives "jpg". Without the
    // has_extension guard, substr(1) on an empty string would throw. "photo." and ".png" both end
    // up with an empty extension and are refused below.
    const std::string extension = lower(source.has_extension() ? source.extension().string().substr(1) : "");
    if (!contains(kKnownExtensions, extension)) return "Invalid image format";
    if (!contains(kStoredExtensions, extension)) return "Unsupported image format: " + extension;
    // Decoding is tried before anything is created, so an unreadable picture leaves no file
    // behind.
    if (auto decoded = check_decodes(source); !decoded) return "Failed to read image: " + decoded.error();

    // The same id becomes the row's key and the stem of the file name, which ties the two
    // together.
    const std::string id = core::uuid_v4();
    const std::string stored_name = id + "." + extension;
    const std::string folder =
        file_path.find("exam_attachment_image") != std::string::npos ? "user/images/exam_attachments/" : "user/images/";
    const core::Result<platform::DataFolder> data = platform::data_folder(app);
    if (!data) return data.error();
    const fs::path target_dir = data->path / folder;
    fs::create_directories(target_dir, ec);
    if (ec) return "Failed to create directory: " + ec.message();
    const fs::path target = target_dir / stored_name;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return "Failed to copy file: " + ec.message();
    if (!fs::exists(target, ec)) return "Failed to verify copied file";

    // The path is recorded relative to the data folder, for example "user/images/<id>.png". The
    // row comes after the copy, so a recorded entry has had its file in place.
    const std::string answer = insert_image_entry({id, "0", folder + stored_name, stored_name, "file"});
    if (answer == "SUCCESS") return answer;
    // Takes the copy back so that no file stays without a row. The result of the removal is
    // ignored, as the answer reports the database error.
    fs::remove(target, ec);
    return "Database error: " + answer;
}

std::string delete_image(const std::string& image_id, const platform::DataFolder& data, db::PooledConnection conn) {
    auto entry = db::load_image(*conn, image_id);
    // A failed lookup and an unknown id are handled alike: both answer "FAILURE" and nothing is
    // deleted.
    if (!entry || !*entry) {
        core::log::info(kLogTarget, "Image not found in database");
        return std::string("FAILURE");
    }
    const db::Image row = **entry;
    const std::string answer = db::delete_image(*conn, data.path, image_id);
    // A document folder goes with its folder entry; its name is used only as one path level.
    if (row.entry_type == "folder" && row.name && is_single_component(*row.name)) {
        // A failed folder removal is only logged; the answer stays the one the store gave for the
        // row.
        if (auto removed =
                db::remove_stored_tree_in(data.path, "user/images/documents", "user/images/documents/" + *row.name);
            !removed) {
            core::log::warn(kLogTarget, "Warning: Could not delete folder directory: " + removed.error());
        }
    }
    return answer;
}

core::Result<std::string> images_copy_to_asset_folder(const std::vector<std::string>& images,
                                                      const platform::DataFolder& data) {
    core::log::info(kLogTarget, "images  " + std::to_string(images.size()) + " paths");
    for (const std::string& image : images) {
        const fs::path path(image);
        const std::string name = path.filename().string();
        // A path ending in a separator, such as "a/b/", has an empty file name and ends the whole
        // call, although earlier paths have been logged by then.
        if (name.empty() || name == "." || name == "..") return core::fail("Failed to extract file name from path");
        core::log::info(kLogTarget, "img_name " + name);
        // relative_path() drops the root, because appending an absolute path with "/" would
        // replace data.path: "/x/a.png" becomes "<data>/x/a.png".
        core::log::info(kLogTarget, "source " + (data.path / "data/components/images" / name).string() +
                                        " destination " + (data.path / path.relative_path()).string());
    }
    return std::string("images added");
}

bool is_invalid_generated_file_name(std::string_view name) {
    const auto has = [name](std::string_view part) { return name.find(part) != std::string_view::npos; };
    // The length is counted in bytes: a name of 100 still passes, one of 101 does not.
    return has("Use this image as reference") || has("change the background to Dubai") || name.size() > 100 ||
           (has(" ") && has("Use this image"));
}

core::Result<std::string> cleanup_invalid_filenames(db::PooledConnection conn) {
    auto rows = db::load_generated_image_urls(*conn);
    if (!rows) return core::fail(rows.error());
    core::log::info(kLogTarget, "🔍 Found " + std::to_string(rows->size()) + " images in database");
    std::int64_t kept = 0;
    std::int64_t removed = 0;
    for (const auto& row : *rows) {
        // Rows lacking an id or a url are left alone and appear in neither count.
        if (!row.id || !row.url) continue;
        const std::string_view url = *row.url;
        const auto slash = url.rfind('/');
        // Takes what follows the last slash: "a/b.png" gives "b.png", and a url without a slash is
        // used whole. A url ending in a slash gives an empty name, which counts as valid.
        const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
        if (!is_invalid_generated_file_name(name)) {
            ++kept;
            continue;
        }
        core::log::info(kLogTarget, "🗑️ Cleaning up invalid filename: " + std::string(name));
        auto deleted = db::delete_generated_image(*conn, *row.id);
        // The first failed deletion ends the run; rows deleted before it are not restored here.
        if (!deleted) return core::fail(deleted.error());
        ++removed;
    }
    core::log::info(kLogTarget, "✅ Cleanup complete: " + std::to_string(kept) + " valid images kept, " +
                                    std::to_string(removed) + " invalid entries removed");
    return "Cleaned up " + std::to_string(removed) + " invalid filenames";
}

}  // namespace handlers::image_tree
