// The folder walk and the recording of its JSON document.
#include "handlers/image_tree/folder_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/uuid.h"
#include "handlers/image_tree/image_tree.h"

namespace handlers::image_tree {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kLogTarget = "DozezaViv::folder_scan";

// The walk tests both files and folders against this list, so a match on a folder such as
// "lost+found" leaves out everything below it too.
constexpr std::string_view kSystemFiles[] = {
    "Thumbs.db",      "desktop.ini",     "ntuser.dat", "$RECYCLE.BIN", "System Volume Information", "pagefile.sys",
    "hiberfil.sys",   "swapfile.sys",    ".DS_Store",  ".Spotlight-V100", ".Trashes",              ".fseventsd",
    ".apdisk",        ".VolumeIcon.icns", "lost+found", ".Trash-1000",  "output.json"};
// Written in lower case without the dot, because scan_folder looks up what lower_extension
// returns; an entry spelled ".png" or "PNG" would match nothing.
constexpr std::string_view kPictureExtensions[] = {"jpg", "jpeg", "png", "gif", "webp", "avif"};


// Gives the text after the last dot in lower case: "Photo.JPG" gives "jpg". A name without an
// extension gives an empty string, and so does ".jpg", since std::filesystem takes a single
// leading dot as part of the stem. An empty result matches no picture extension, so scan_folder
// drops such files.
std::string lower_extension(const std::string& name) {
    const fs::path path(name);
    if (!path.has_extension()) return {};
    std::string ext = path.extension().string().substr(1);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which bytes above 127 become where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Works on the path text alone, without touching the disk: "/pics/a/b.png" under "/pics" gives
// "a/b.png". The root itself gives an empty string, where lexically_relative would give ".".
std::string relative_text(const fs::path& path, const fs::path& root) {
    if (path == root) return {};
    return path.lexically_relative(root).generic_string();
}

// Folders already visited, by device and inode: a symlink leading back into the scanned tree is
// listed but not walked again, so the walk always ends.
using Visited = std::set<std::pair<dev_t, ino_t>>;

// Lists one folder depth first, appending to `out` so that a parent stands before its children. A
// subfolder takes two linked entries: the loop adds one with is_folder false, then the recursive
// call adds another with is_folder true and a new id, whose parent is the first. The subfolder's
// own content hangs below the second. A scan of root R with folder S and picture P inside it thus
// gives R, S, S again, P.
core::Result<void> walk(const fs::path& dir, const std::string& parent, const fs::path& root,
                        std::vector<ScanEntry>& out, Visited& visited) {
    std::error_code ec;
    // Something that is not a directory counts as nothing to walk rather than as an error, so
    // scanning the path of a plain file succeeds with an empty entry list.
    if (!fs::is_directory(dir, ec)) return {};
    struct stat info {};
    // stat follows symlinks, so a link and the folder it points to share one device and inode
    // pair, and the second arrival stops here. That happens before the folder's own entry is
    // added; what remains is the entry its parent's loop made. A folder stat cannot read is passed
    // over in the same way.
    if (::stat(dir.c_str(), &info) != 0 || !visited.insert({info.st_dev, info.st_ino}).second) return {};

    const std::string id = core::uuid_v4();
    out.push_back({id, parent, relative_text(dir, root), dir.filename().string(), true, "folder"});
    fs::directory_iterator it(dir, ec);
    if (ec) return core::fail(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return core::fail(ec.message());
        const fs::path child = it->path();
        const std::string name = child.filename().string();
        if (is_system_file(name)) continue;
        // Follows symlinks, so a link to a folder is treated as a folder. Everything else, a
        // dangling link included, is listed as "file" and left to the extension filter in
        // scan_folder.
        const bool is_dir = fs::is_directory(child, ec);
        const std::string child_id = core::uuid_v4();
        out.push_back({child_id, id, relative_text(child, root), name, false, is_dir ? "folder" : "file"});
        if (is_dir) {
            // An error at any depth ends the whole scan; scan_folder then discards the entries
            // gathered so far.
            if (auto walked = walk(child, child_id, root, out, visited); !walked) return walked;
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop simply stops. This
    // check tells such a stop from a folder read to its end; without it a partial listing would
    // pass for a complete one.
    if (ec) return core::fail(ec.message());
    return {};
}

// Serves the log line in save_scan only; the document itself is written by scan_to_json.
json entry_json(const ScanEntry& e) {
    json j = json::object();
    j["id"] = e.id;
    j["parent_id"] = e.parent_id;
    j["path"] = e.path;
    j["name"] = e.name;
    j["is_folder"] = e.is_folder;
    j["type"] = e.type;
    return j;
}

// A record's fields by key, or (array form) by position.
template <class T>
T field(const core::Json& record, const char* key, std::size_t index) {
    // Failures leave as exceptions, which scan_from_json turns into one failed result. The bounds
    // check comes before the access so that the message names the missing key even in the array
    // form.
    if (record.is_array()) {
        if (index >= record.size()) throw std::runtime_error(std::string("missing field `") + key + "`");
        return record.at(index).get<T>();
    }
    if (!record.is_object()) throw std::runtime_error("invalid type: expected a record");
    if (!record.contains(key)) throw std::runtime_error(std::string("missing field `") + key + "`");
    return record.at(key).get<T>();
}

// Whether an entry path stays inside the scanned folder: relative, without "..".
bool stays_inside(const std::string& path) {
    // A NUL is refused because system calls would end the path there and act on a shorter one than
    // was checked. The ".." test goes part by part, so "a/../b.png" is refused while "a..b.png"
    // passes.
    const fs::path p(path);
    if (p.is_absolute() || path.find('\0') != std::string::npos) return false;
    return std::none_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

}  // namespace

bool is_system_file(std::string_view name) {
    return std::find(std::begin(kSystemFiles), std::end(kSystemFiles), name) != std::end(kSystemFiles);
}

std::string scan_to_json(const ScanOutput& output) {
    // nlohmann keeps object keys sorted; the text is built with the keys in their declared order.
    std::string text = "{\n  \"images\": ";
    if (output.images.empty()) {
        text += "[]";
    } else {
        text += "[\n";
        for (std::size_t i = 0; i < output.images.size(); ++i) {
            const ScanEntry& e = output.images[i];
            text += "    {\n";
            text += "      \"id\": " + json(e.id).dump() + ",\n";
            text += "      \"parent_id\": " + json(e.parent_id).dump() + ",\n";
            // Names from the disk may hold bytes that are not UTF-8, on which dump throws by
            // default. The replace handler writes the replacement character instead, so one odd
            // name does not end the scan; the text then differs from the name on disk.
            text += "      \"path\": " + json(e.path).dump(-1, ' ', false, json::error_handler_t::replace) + ",\n";
            text += "      \"name\": " + json(e.name).dump(-1, ' ', false, json::error_handler_t::replace) + ",\n";
            text += std::string("      \"is_folder\": ") + (e.is_folder ? "true" : "false") + ",\n";
            text += "      \"type\": " + json(e.type).dump() + "\n";
            text += i + 1 < output.images.size() ? "    },\n" : "    }\n";
        }
        text += "  ]";
    }
    text += ",\n  \"meta\": {\n    \"type\": " + json(output.meta_type).dump() + ",\n    \"path\": " +
            json(output.meta_path).dump(-1, ' ', false, json::error_handler_t::replace) + "\n  }\n}";
    return text;
}

core::Result<ScanOutput> scan_from_json(const std::string& text) {
    // The core reader refuses a document nested too deep to copy or write without overflowing the stack.
    core::Result<core::Json> parsed = core::parse_json(text);
    if (!parsed) return core::fail(parsed.error());
    try {
        const core::Json& doc = *parsed;
        ScanOutput out;
        const core::Json images = field<core::Json>(doc, "images", 0);
        if (!images.is_array()) return core::fail("invalid type: expected a sequence");
        for (const core::Json& e : images) {
            // ScanEntry is filled by position, so the order of its members, the keys here and the
            // array positions 0 to 5 have to change together. A braced list is evaluated left to
            // right, so the first missing field is the one reported. One bad entry fails the whole
            // document.
            out.images.push_back({field<std::string>(e, "id", 0), field<std::string>(e, "parent_id", 1),
                                  field<std::string>(e, "path", 2), field<std::string>(e, "name", 3),
                                  field<bool>(e, "is_folder", 4), field<std::string>(e, "type", 5)});
        }
        const core::Json meta = field<core::Json>(doc, "meta", 1);
        out.meta_type = field<std::string>(meta, "type", 0);
        out.meta_path = field<std::string>(meta, "path", 1);
        return out;
    } catch (const std::exception& error) {
        return core::fail(error.what());
    }
}

core::Result<ScanOutput> scan_folder(const std::string& folder) {
    std::error_code ec;
    // An empty path, a path with a NUL and a failed existence check all end in the same message.
    if (folder.empty() || folder.find('\0') != std::string::npos || !fs::exists(folder, ec)) {
        return core::fail("Selected folder does not exist");
    }
    std::vector<ScanEntry> all;
    Visited visited;
    const fs::path root(folder);
    // "0" is the parent id of the top level, the same one save_web_image gives its entries.
    if (auto walked = walk(root, "0", root, all, visited); !walked) {
        return core::fail("Error scanning directory: " + walked.error());
    }
    ScanOutput out;
    for (ScanEntry& entry : all) {
        // The filter runs after the walk and lets every folder entry through, so parent links stay
        // whole and a folder without pictures remains in the document.
        if (entry.type != "file" ||
            std::ranges::find(kPictureExtensions, lower_extension(entry.name)) != std::end(kPictureExtensions)) {
            out.images.push_back(std::move(entry));
        }
    }
    out.meta_type = "images";
    out.meta_path = folder;
    // Only the root path needs this, as entry paths are in generic form already: "C:\pics" becomes
    // "C:/pics", to which save_scan adds "/" and the entry's path.
    std::replace(out.meta_path.begin(), out.meta_path.end(), '\\', '/');
    return out;
}

core::Result<std::string> get_json_from_folder_main(const std::string& file_path) {
    core::log::info(kLogTarget, "Processing folder: " + file_path);
    auto scanned = scan_folder(file_path);
    if (!scanned) return core::fail(scanned.error());
    std::string text = scan_to_json(*scanned);
    core::log::info(kLogTarget, "Successfully created JSON for folder");
    return text;
}

// Records and copies entry by entry in document order. A document that does not parse ends the
// call before anything is recorded; after that, a problem with one entry is logged and the loop
// goes on to the next.
void save_scan(const fs::path& data_dir, const std::string& data) {
    auto output = scan_from_json(data);
    if (!output) {
        core::log::error(kLogTarget, "Error parsing JSON: " + output.error());
        return;
    }
    const fs::path destination = data_dir / "user/resources/images";
    for (const ScanEntry& entry : output->images) {
        // Names the stored copy only. The record keeps the id from the document, because the
        // parent_id of other entries refers to it.
        const std::string stored_id = core::uuid_v4();
        core::log::info(kLogTarget, "image: " + entry_json(entry).dump(-1, ' ', false, json::error_handler_t::replace));
        if (entry.type != "file") {
            (void)insert_image_entry({entry.id, entry.parent_id, entry.path, entry.name, entry.type});
            continue;
        }
        const fs::path rel(entry.path);
        const std::string extension = rel.has_extension() ? rel.extension().string().substr(1) : std::string();
        // A file entry needs a picture name to be stored under, and a path inside the scanned folder.
        if (extension.empty() || !stays_inside(entry.path)) {
            core::log::warn(kLogTarget, "Skipping file entry with an unusable path: " + entry.path);
            continue;
        }
        // Keeps the extension as written: "a/Cat.JPG" is stored as a new id followed by ".JPG".
        // The record gets this path relative to the data directory, while `target` below is the
        // same place as a full path.
        const std::string stored = stored_id + "." + extension;
        (void)insert_image_entry({entry.id, entry.parent_id, "user/resources/images/" + stored, entry.name, entry.type});
        const fs::path source = output->meta_path + "/" + entry.path;
        const fs::path target = destination / stored;
        core::log::info(kLogTarget, "source_path: " + source.string() + " destination_path: " + target.string());
        std::error_code ec;
        if (!fs::exists(source, ec)) {
            core::log::warn(kLogTarget, "Source file does not exist: " + source.string());
            continue;
        }
        if (!fs::exists(destination, ec)) {
            core::log::info(kLogTarget, "Destination directory does not exist, creating: " + destination.string());
            // The result is not looked at here: if the folder cannot be made, copy_file below
            // fails, resets `ec` and has its error logged.
            fs::create_directories(destination, ec);
        }
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            core::log::error(kLogTarget, "Error copying file: " + ec.message());
            continue;
        }
        core::log::info(kLogTarget, "Copied " + std::to_string(fs::file_size(target, ec)) + " bytes");
    }
}

std::string save_images_from_json_main(const std::string& data, const platform::DataFolder& folder) {
    save_scan(folder.path, data);
    return "sucess";
}

}  // namespace handlers::image_tree
