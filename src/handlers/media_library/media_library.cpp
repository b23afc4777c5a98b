// The media library's walks (scan, search, podcast search) and its path commands.
#include "handlers/media_library/media_library.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/logging.h"
#include "core/text.h"
#include "core/unicode_case.h"
#include "core/uuid.h"
#include "core/walk_guard.h"
#include "handlers/image_tree/folder_scan.h"
#include "handlers/media_library/audio_duration.h"

namespace handlers::media_library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "DozezaViv::media_library";
constexpr std::string_view kVideoExtensions[] = {"mp4", "webm", "mkv", "mov"};
constexpr std::string_view kAudioExtensions[] = {"mp3", "wav", "opus"};

// Ties the type name a caller sends to its folder below the resource root and to the extensions
// that count as that type. The extensions must be lowercase and without a dot, because
// has_extension_in compares them with the output of lower_extension.
struct MediaKind {
    std::string_view name;
    std::string_view folder;
    std::span<const std::string_view> extensions;
};
constexpr MediaKind kKinds[] = {{"video", "tutorials", kVideoExtensions}, {"audio", "fm", kAudioExtensions}};

// Null for an unknown name. The callers treat that differently: scan_tree then matches no file,
// while get_media_file_path refuses the request.
const MediaKind* find_kind(std::string_view name) {
    for (const MediaKind& kind : kKinds) {
        if (kind.name == name) return &kind;
    }
    return nullptr;
}

std::string lower_ascii(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 would be where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The extension without its dot, in lowercase; "" when there is none.
std::string lower_extension(const fs::path& path) {
    const std::string extension = path.extension().string();
    // The empty case is handled first because substr(1) throws on an empty string. "Clip.MP4"
    // gives "mp4".
    return extension.empty() ? std::string() : lower_ascii(extension.substr(1));
}

bool has_extension_in(const fs::path& path, std::span<const std::string_view> extensions) {
    const std::string extension = lower_extension(path);
    return std::ranges::find(extensions, extension) != extensions.end();
}

std::string underscores_to_spaces(std::string text) {
    std::ranges::replace(text, '_', ' ');
    return text;
}

std::string relative_text(const fs::path& item, const fs::path& base) {
    // Works on the text of the paths only, without following links, so an entry keeps the names it
    // was reached by: /r/fm/a/b.mp3 against /r/fm gives "a/b.mp3". When no relative form exists,
    // the full path is used.
    fs::path relative = item.lexically_relative(base);
    std::string text = core::lossy_utf8((relative.empty() ? item : relative).string());
    std::ranges::replace(text, '\\', '/');
    return text;
}

// An empty part is found in every text, so an empty query matches all names in the searches.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

core::Result<fs::path> resource_root(platform::AppHandle app) {
    const auto data_dir = app.data_dir();
    if (!data_dir) return core::fail("Failed to get app data directory");
    return *data_dir / "user" / "resources";
}

// `path` below the resource root: relative, no "..", and still inside once links are followed.
core::Result<fs::path> resolve_in_root(const fs::path& root, const std::string& path) {
    // Every refusal gives the same message with the path as the caller sent it.
    const auto refuse = [&path] { return core::fail("Path outside the resource folder: " + path); };
    const fs::path given(path);
    // An absolute path has to be refused before the join below, since operator/ would drop the
    // root and keep only the given path. A NUL byte would end the path early in system calls.
    if (path.find('\0') != std::string::npos || given.is_absolute()) return refuse();
    // Whole components are compared, so "a/../b" is refused even though it stays below the root,
    // while a name such as "a..b" passes.
    if (std::ranges::any_of(given, [](const fs::path& part) { return part == ".."; })) return refuse();
    const fs::path target = root / given;
    std::error_code ec;
    // weakly_canonical also accepts a path whose last parts do not exist yet, which
    // scan_media_directory needs for a folder it is about to make. The root is resolved in the
    // same way, so a data directory that is itself reached through a link still compares as a
    // prefix.
    const fs::path real_root = fs::weakly_canonical(root, ec);
    if (ec) return refuse();
    const fs::path real_target = fs::weakly_canonical(target, ec);
    if (ec) return refuse();
    const fs::path inside = real_target.lexically_relative(real_root);
    // The root itself gives "." and is accepted, so an empty path means the whole root. A first
    // component of ".." means that a link led outside.
    if (inside.empty() || *inside.begin() == "..") return refuse();
    // The joined path is returned, not the resolved one, so later paths and messages show the
    // names as asked for.
    return target;
}

// Walks the entries of `folder` in listing order; `visit` answers false to stop. A listing or an
// entry that cannot be read ends the walk with its error.
core::Result<void> for_each_item(const fs::path& folder, const std::function<core::Result<void>(const fs::directory_entry&)>& visit) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return core::fail(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return core::fail(ec.message());
        if (auto visited = visit(*it); !visited) return visited;
    }
    // A failed increment leaves the end iterator, which stops the loop, so its error has to be
    // picked up here after the loop.
    if (ec) return core::fail(ec.message());
    return {};
}

// Builds the tree depth first: each folder collects its own children in a fresh vector and is
// added to its parent's list only once they are known. base stays the starting folder through the
// whole recursion, so paths at every depth are relative to it. The relative path also serves as
// the id, which therefore stays the same from scan to scan.
core::Result<void> scan_tree(const fs::path& folder, const fs::path& base, const std::string& kind,
                             std::vector<MediaEntry>& out, core::WalkGuard& guard) {
    const MediaKind* media = find_kind(kind);
    return for_each_item(folder, [&](const fs::directory_entry& item) -> core::Result<void> {
        const std::string name = item.path().filename().string();
        // Applies to folders as well as files, so nothing below a skipped folder is listed.
        if (name.starts_with('.') || contains(name, "output_") || name.ends_with(".json")) return {};
        const std::string rel = relative_text(item.path(), base);
        std::error_code ec;
        if (item.is_directory(ec)) {
            core::print_line("Processing directory: " + item.path().string());
            // A folder the guard refuses is passed over without an error. For one it accepts,
            // leave runs before the result is looked at, so that enter and leave stay paired when
            // the scan below fails.
            if (!guard.enter(item.path())) return {};
            std::vector<MediaEntry> children;
            auto scanned = scan_tree(item.path(), base, kind, children, guard);
            guard.leave(item.path());
            if (!scanned) return scanned;
            // A folder with nothing of this kind below it is dropped, and that works upwards: if a
            // holds only b and b holds no match, neither appears.
            if (!children.empty()) {
                out.push_back({rel, underscores_to_spaces(core::lossy_utf8(name)), rel, true, kind, std::nullopt, std::move(children)});
            }
            return {};
        }
        if (media != nullptr && has_extension_in(item.path(), media->extensions)) {
            // Underscores become spaces only in the shown name; id and path keep the real one.
            // "my_clip.mp4" is shown as "my clip" and has the path "my_clip.mp4". The missing
            // children value sets a file apart from a folder.
            out.push_back({rel, underscores_to_spaces(core::lossy_utf8(item.path().stem().string())), rel, false, kind,
                           std::nullopt, std::nullopt});
        }
        return {};
    });
}

// Unlike scan_tree, all levels append to the same vector, so the result is flat and a matching
// folder comes before the matches inside it. query must already be in lowercase, since only the
// names are lowered here.
core::Result<void> search_tree(const fs::path& folder, const fs::path& base, const std::string& query,
                               std::vector<MediaEntry>& out, core::WalkGuard& guard) {
    return for_each_item(folder, [&](const fs::directory_entry& item) -> core::Result<void> {
        const std::string raw = item.path().filename().string();
        // A name that is not valid UTF-8 is treated as empty, so no query with text in it matches.
        const std::string name = core::is_valid_utf8(raw) ? raw : std::string();
        if (image_tree::is_system_file(name)) return {};
        const std::string lowered = core::unicode_lowercase(name);
        const bool matches = contains(lowered, query);
        std::error_code ec;
        if (item.is_directory(ec)) {
            if (matches) {
                out.push_back({core::uuid_v4(), lowered, relative_text(item.path(), base), true, "folder", std::nullopt,
                               std::nullopt});
            }
            // The walk goes down whether or not the folder itself matched, since files below it
            // can still match.
            if (!guard.enter(item.path())) return {};
            auto searched = search_tree(item.path(), base, query, out, guard);
            guard.leave(item.path());
            return searched;
        }
        if (!matches) return {};
        // The test uses the lowered name, so "CLIP.MP4" counts too. Other files are left out even
        // when their name matches.
        if (lowered.ends_with(".mp4")) {
            out.push_back({core::uuid_v4(), lowered, relative_text(item.path(), base), false, "video", std::nullopt,
                           std::nullopt});
        } else if (lowered.ends_with(".mp3")) {
            out.push_back({core::uuid_v4(), lowered, relative_text(item.path(), base), false, "audio",
                           audio_duration(item.path()), std::nullopt});
        }
        return {};
    });
}

// Walks the podcasts like search_tree, with query again in lowercase, but compares it with the
// shown name, in which underscores are spaces: "my show" finds "My_Show.mp3". Ids are relative
// paths here, not fresh ones.
core::Result<void> search_podcasts(const fs::path& folder, const fs::path& base, const std::string& query,
                                   std::vector<MediaEntry>& out, core::WalkGuard& guard) {
    return for_each_item(folder, [&](const fs::directory_entry& item) -> core::Result<void> {
        const std::string display = underscores_to_spaces(core::lossy_utf8(item.path().filename().string()));
        const std::string rel = relative_text(item.path(), base);
        const bool matches = contains(core::unicode_lowercase(display), query);
        std::error_code ec;
        if (item.is_directory(ec)) {
            if (matches) {
                std::vector<MediaEntry> children;
                // Lists one level only and takes every audio file there, whether or not its own
                // name matches, so that a hit on a show brings its episodes along.
                auto listed = for_each_item(item.path(), [&](const fs::directory_entry& child) -> core::Result<void> {
                    std::error_code child_ec;
                    if (!child.is_regular_file(child_ec) || !has_extension_in(child.path(), kAudioExtensions)) return {};
                    const std::string child_rel = relative_text(child.path(), base);
                    children.push_back({child_rel, underscores_to_spaces(core::lossy_utf8(child.path().stem().string())),
                                        child_rel, false, "audio", audio_duration(child.path()), std::nullopt});
                    return {};
                });
                if (!listed) return listed;
                // A matching folder is added even when it holds no audio, then with an empty list
                // of children.
                out.push_back({rel, display, rel, true, "audio", std::nullopt, std::move(children)});
            }
            if (!guard.enter(item.path())) return {};
            // The folder is searched as well, so a file whose own name matches appears both among
            // the children of a matching folder and as an entry of its own.
            auto searched = search_podcasts(item.path(), base, query, out, guard);
            guard.leave(item.path());
            return searched;
        }
        if (matches && has_extension_in(item.path(), kAudioExtensions)) {
            out.push_back({rel, display, rel, false, "audio", audio_duration(item.path()), std::nullopt});
        }
        return {};
    });
}

}  // namespace

// A folder's entries are written as its children, each by this table.
constexpr auto json_fields(core::RecordTag<MediaEntry>) {
    using E = MediaEntry;
    return core::json_table("MediaEntry", core::json_field("id", &E::id), core::json_field("name", &E::name),
                            core::json_field("path", &E::path), core::json_field("isFolder", &E::is_folder),
                            core::json_field("type", &E::type), core::json_field("duration", &E::duration),
                            core::json_field("children", &E::children));
}

core::Json to_json(const MediaEntry& entry) { return core::write_record(entry); }

core::Json to_json(const std::vector<MediaEntry>& entries) {
    // Starts as an array because a default Json value is null; no entries must give [].
    core::Json out = core::Json::array();
    for (const MediaEntry& entry : entries) out.push_back(core::write_record(entry));
    return out;
}

core::Result<core::Json> scan_media_directory(platform::AppHandle app, const std::string& path, const std::string& file_type) {
    const auto root = resource_root(app);
    if (!root) return core::fail(root.error());
    const auto folder = resolve_in_root(*root, path);
    if (!folder) return core::fail(folder.error());
    core::print_line("Scanning directory: " + folder->string());
    std::error_code ec;
    // exists answers false on an error too; create_directories then sets ec anew and supplies the
    // cause for the message.
    if (!fs::exists(*folder, ec)) {
        fs::create_directories(*folder, ec);
        if (ec) return core::fail("Failed to create directory: " + ec.message());
    }
    std::vector<MediaEntry> entries;
    core::WalkGuard guard;
    // The starting folder is entered here because scan_tree enters only the folders it finds below
    // it.
    guard.enter(*folder);
    // The scanned folder is also the base, so paths in the answer are relative to it and not to
    // the resource root. Scanning "tutorials" gives "a/b.mp4", a form get_media_file_path accepts
    // for "video"; scanning "tutorials/a" gives just "b.mp4".
    if (auto scanned = scan_tree(*folder, *folder, file_type, entries, guard); !scanned) {
        core::print_line("Scan failed with error: " + scanned.error());
        return core::fail("Failed to scan directory: " + scanned.error());
    }
    core::print_line("Scan completed successfully");
    return to_json(entries);
}

core::Result<std::string> get_media_file_path(platform::AppHandle app, const std::string& media_type, const std::string& file_path) {
    const auto data_dir = app.data_dir();
    if (!data_dir) return core::fail("Failed to get app data directory");
    const MediaKind* kind = find_kind(media_type);
    if (kind == nullptr) return core::fail("Invalid media type");
    const fs::path folder = *data_dir / "user" / "resources" / kind->folder;
    // Leading slashes are removed because resolve_in_root refuses absolute paths: "/a/b.mp4"
    // becomes "a/b.mp4". For a path of slashes only, or an empty one, the position is npos, and
    // min turns it into the size, so substr gives "" and does not throw.
    const std::string trimmed = file_path.substr(std::min(file_path.find_first_not_of('/'), file_path.size()));
    // The file must stay inside its kind's folder: no "..", and no link that leads out of it.
    const auto inside = resolve_in_root(folder, trimmed);
    // The kind's folder serves as the root here, which is narrower than the resource root: a video
    // path cannot reach into "fm".
    if (!inside) return core::fail("Invalid file path: " + file_path);
    const fs::path joined = folder / trimmed;
    std::error_code ec;
    // A path without an extension is answered as a directory without asking the disk, so this also
    // covers an empty path and a missing "intro". is_directory catches folders with a dot in their
    // name, such as "v1.0".
    if (!fs::path(trimmed).has_extension() || fs::is_directory(joined, ec)) return core::fail("Path is a directory");
    if (!fs::exists(joined, ec)) return core::fail("File not found: " + joined.string());
    const std::string extension = lower_extension(joined);
    // Checked after existence, so a missing "a.txt" is reported as not found and only an existing
    // one as the wrong type.
    if (!has_extension_in(joined, kind->extensions)) {
        return core::fail("Invalid " + media_type + " file type: " + extension);
    }
    return core::lossy_utf8(joined.string());
}

core::Result<core::Json> search_media_files(platform::AppHandle app, const std::string& path, const std::string& query) {
    const std::string wanted = core::unicode_lowercase(query);
    const auto root = resource_root(app);
    if (!root) return core::fail(root.error());
    const auto folder = resolve_in_root(*root, path);
    if (!folder) return core::fail(folder.error());
    std::error_code ec;
    // A search makes nothing on disk, so a missing folder is simply a search without hits.
    if (!fs::exists(*folder, ec)) return core::Json::array();
    std::vector<MediaEntry> entries;
    core::WalkGuard guard;
    guard.enter(*folder);
    if (auto searched = search_tree(*folder, *folder, wanted, entries, guard); !searched) {
        return core::fail("Failed to search directory: " + searched.error());
    }
    return to_json(entries);
}

core::Result<core::Json> search_podcast_files(platform::AppHandle app, const std::string& query) {
    const auto root = resource_root(app);
    if (!root) return core::fail(root.error());
    // Built from fixed names with no caller's text in it, so resolve_in_root is not needed. The
    // folder is not made here; initialize_podcast_directories has to have done that, or the walk
    // fails.
    const fs::path folder = *root / "podcasts";
    std::vector<MediaEntry> entries;
    core::WalkGuard guard;
    guard.enter(folder);
    if (auto searched = search_podcasts(folder, folder, core::unicode_lowercase(query), entries, guard); !searched) {
        return core::fail("Failed to search directory: " + searched.error());
    }
    return to_json(entries);
}

core::Result<void> initialize_podcast_directories(platform::AppHandle app) {
    const auto root = resource_root(app);
    if (!root) return core::fail(root.error());
    const fs::path folder = *root / "podcasts";
    std::error_code ec;
    // Makes repeated calls harmless: an existing folder is left as it is and counts as success.
    if (fs::exists(folder, ec)) return {};
    fs::create_directories(folder, ec);
    if (ec) return core::fail("Failed to create directory user/resources/podcasts: " + ec.message());
    return {};
}

}  // namespace handlers::media_library
