// The file index: the folder walk, the one index per application and its search.
#include "handlers/file_index/file_index.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/text.h"
#include "core/unicode_case.h"
#include "core/walk_guard.h"

namespace handlers::file_index {

namespace fs = std::filesystem;

namespace {

// Builds the index by a recursive walk of the two library folders and answers searches from
// memory. A build collects entries in a local list and hands it to the shared index only once both
// libraries are walked; a search then filters that list without touching the disk. Both take the
// index's lock for their whole run, so a search during a build waits for its result.
std::string lower_ascii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::uint64_t non_negative(std::int64_t seconds) { return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds); }

// Modification and birth times, following links; 0 for what the file system does not give.
std::pair<std::uint64_t, std::uint64_t> item_times(const fs::path& path) {
    struct statx info {};
    // A failed call gives 0 for both times instead of failing the scan; after success the mask
    // tells which fields the file system really filled in.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &info) != 0) return {0, 0};
    const std::uint64_t modified = (info.stx_mask & STATX_MTIME) ? non_negative(info.stx_mtime.tv_sec) : 0;
    const std::uint64_t created = (info.stx_mask & STATX_BTIME) ? non_negative(info.stx_btime.tv_sec) : 0;
    return {modified, created};
}

// Depth-first walk behind scan_index_folder. The same guard and list pass through every level, and
// the first error ends the whole walk, leaving the entries appended so far in the list.
core::Result<void> scan(const fs::path& folder, std::vector<FileIndexEntry>& entries, core::WalkGuard& guard) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return {};
    if (!guard.enter(folder)) return {};  // reached again through a link: walked already

    fs::directory_iterator it(folder, ec);
    if (ec) return core::fail(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return core::fail(ec.message());
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        // Skipping comes before the status call and the descent, so a skipped folder hides its
        // whole subtree.
        if (name.empty() || !core::is_valid_utf8(name) || lower_ascii(name) == ".ds_store") continue;
        const fs::file_status status = fs::status(path, ec);
        if (ec) return core::fail(ec.message());
        FileIndexEntry entry;
        entry.path = core::lossy_utf8(path.string());
        entry.name = name;
        entry.is_folder = fs::is_directory(status);
        if (entry.is_folder) {
            entry.thumbnail_path = folder_thumbnail(path);
            // The contents are appended before the folder's own entry is pushed below: a folder
            // "a" holding "b.txt" gives "b.txt", then "a".
            if (auto walked = scan(path, entries, guard); !walked) return walked;
        }
        std::tie(entry.modified_at, entry.created_at) = item_times(path);
        entries.push_back(std::move(entry));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished; this check tells an error from a complete listing.
    if (ec) return core::fail(ec.message());
    // Left again so that the guard blocks just the folders on the current branch, not one met
    // later on another branch.
    guard.leave(folder);
    return {};
}

}  // namespace

constexpr auto json_fields(core::RecordTag<FileIndexEntry>) {
    using E = FileIndexEntry;
    return core::json_table(
        "FileIndexEntry", core::json_field("path", &E::path), core::json_field("name", &E::name),
        core::json_field("is_folder", &E::is_folder), core::json_field("thumbnail_path", &E::thumbnail_path),
        core::json_field("modified_at", &E::modified_at), core::json_field("created_at", &E::created_at));
}

core::Json to_json(const FileIndexEntry& entry) { return core::write_record(entry); }

std::shared_ptr<FileIndex> file_index_state(platform::AppHandle app) {
    return app.states().get_or_emplace<FileIndex>();
}

// Errors count as having no thumbnail, so an unreadable folder does not fail the scan here. The
// fallback takes the first match in listing order, which the file system decides and which need
// not be alphabetical.
std::optional<std::string> folder_thumbnail(const fs::path& folder) {
    std::error_code ec;
    const fs::path named = folder / "THUMBNAIL.AVIF";
    if (fs::exists(named, ec)) return core::lossy_utf8(named.string());
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const fs::path extension = it->path().extension();
        if (lower_ascii(extension.string()) == ".avif") return core::lossy_utf8(it->path().string());
    }
    return std::nullopt;
}

core::Result<void> scan_index_folder(const fs::path& folder, std::vector<FileIndexEntry>& entries) {
    core::WalkGuard guard;
    return scan(folder, entries, guard);
}

core::Result<void> initialize_file_index(platform::AppHandle app) {
    const auto index = file_index_state(app);
    const std::lock_guard held(index->lock);
    if (index->initialized) return {};
    const auto data_dir = app.data_dir();
    if (!data_dir) return core::fail("Failed to get app data directory");
    const fs::path libraries[] = {*data_dir / "user/resources/assets", *data_dir / "user/resources/imported_bundles"};
    // Both folders are created up front, so a first run indexes empty libraries.
    for (const fs::path& folder : libraries) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return core::fail(ec.message());
    }
    std::vector<FileIndexEntry> entries;
    for (const fs::path& folder : libraries) {
        if (auto scanned = scan_index_folder(folder, entries); !scanned) return scanned;
    }
    // Reached only when both scans succeeded; after a failure the flag stays false and the next
    // call builds again.
    index->entries = std::move(entries);
    index->initialized = true;
    return {};
}

core::Json search_files(platform::AppHandle app, const std::string& query, const std::optional<std::string>& current_path) {
    const auto index = file_index_state(app);
    const std::lock_guard held(index->lock);
    // Lowercased once for all entries; an empty query matches every name.
    const std::string wanted = core::unicode_lowercase(query);
    core::Json found = core::Json::array();
    for (const FileIndexEntry& entry : index->entries) {
        if (core::unicode_lowercase(entry.name).find(wanted) == std::string::npos) continue;
        // A case-sensitive substring test on the whole path, not a prefix test: "assets/a" also
        // keeps entries under "assets/ab".
        if (current_path && entry.path.find(*current_path) == std::string::npos) continue;
        found.push_back(to_json(entry));
    }
    return found;
}

}  // namespace handlers::file_index
