// The asset reference rules of an import or a move: images and files by relative path, then file
// name, then the user's image folder; 3D models by the model name inside their URL.
#include "handlers/import/asset_remap.h"

#include <array>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/text.h"
#include "handlers/container/asset_refs.h"
#include "platform/asset_protocol.h"

namespace handlers::import {
namespace {

namespace fs = std::filesystem;

// The project id, "/assets/" and a path or file name are appended to this, so a rewritten picture
// reference is a full URL.
constexpr std::string_view kProjectUrl = "https://asset.localhost/projects/";
constexpr std::string_view kImagesUrl = "https://asset.localhost/user/images/";
// Has no host, unlike the two above: a model reference is stored as the data-relative path itself,
// the same form as the keys and renames it is compared with.
constexpr std::string_view kModelsFolder = "user/models/";

// Answers 0 to 15, or -1 for a character that is no hex digit, which is how decode_escapes tells a
// malformed escape from a real one.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes "%XX" escapes, keeping a malformed escape as it is written; nothing when the decoded
// bytes are not UTF-8, so the caller goes on with the value as it was.
std::optional<std::string> decode_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the "%": in "a%20" it stands at 1 and 1 + 2 < 4 holds; in
        // "a%2" 1 + 2 < 3 fails, so the "%" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit(text[i + 1]);
            const int low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, which is "/". A decoded byte is not looked at
                // again, so "%2541" ends as "%41" and not as "A".
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    // Checked on the whole text because one character may take several escapes: neither byte of
    // "%C3%A9" is valid alone, but together they are one letter.
    if (!core::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// Decodes in place; the text stays untouched when it has no "%" or when decode_escapes answers
// nothing.
void decode_if_escaped(std::string& text) {
    if (text.find('%') == std::string::npos) return;
    if (auto decoded = decode_escapes(text)) text = std::move(*decoded);
}

// The prefix tests and last_component know only "/" as a separator, so a path written with "\" has
// to pass through here first.
void turn_backslashes(std::string& text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
}

// Removes `prefix` from the start of `text` as often as it repeats there.
void strip_repeated(std::string& text, std::string_view prefix) {
    while (!prefix.empty() && text.starts_with(prefix)) text.erase(0, prefix.size());
}

// The last "/"-separated component; empty when the text ends in "/" or is empty.
std::string last_component(std::string_view text) {
    // A text without "/" is its own last component. For "a/b/" the cut starts at the very end of
    // the text, which substr allows, and gives an empty string.
    const auto slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

// Built once, at the first call, and answered by reference: remap_asset_url holds a string_view of
// it, which would dangle over a temporary string.
const std::string& page_origin_prefix() {
    static const std::string prefix = std::string(platform::kAssetOrigin) + "/";
    return prefix;
}

bool file_in_user_images(const RemapContext& context, const std::string& name) {
    // "." and ".." would name folders that exist, so without this test they would pass as
    // pictures.
    if (!context.data_dir || name == "." || name == "..") return false;
    // With an error code, exists answers false for a look-up that fails instead of throwing.
    std::error_code ec;
    return fs::exists(*context.data_dir / "user" / "images" / name, ec);
}

// The model name a "modelUrl" names, or nothing.
std::optional<std::string> model_name_of(const std::string& s) {
    constexpr std::string_view kInner = "/assets/models/";
    if (const auto at = s.find(kInner); at != std::string::npos) {
        // In "x/assets/models/a.glb/assets/models/a.glb" the marker is found at 1, start is 1 + 15
        // = 16 and the next marker is at 21, so the 5 characters between them, "a.glb", are the
        // name.
        const std::size_t start = at + kInner.size();
        const auto next = s.find(kInner, start);
        return s.substr(start, next == std::string::npos ? std::string::npos : next - start);
    }
    // These catch values that begin without the "/" the search above needs.
    for (const std::string_view prefix : {std::string_view("assets/models/"), std::string_view("models/")}) {
        if (s.starts_with(prefix)) return s.substr(prefix.size());
    }
    // A model file at some other path keeps just its file name: "user/models/old/chair.glb" gives
    // "chair.glb". The endings are compared with case, so "chair.GLB" names nothing here.
    if (s.ends_with(".glb") || s.ends_with(".gltf")) return last_component(s);
    return std::nullopt;
}

// True when the value already names a model that was placed (an available key, or where a rename
// sent one), so a second remapping keeps it.
bool names_placed_model(const std::string& s, const RemapContext& context) {
    if (!s.starts_with(kModelsFolder)) return false;
    for (const std::string& key : context.keys) {
        if (key == s) return true;
    }
    // The map is keyed by the old path, so finding an entry by its new path takes a walk over the
    // values.
    for (const auto& [from, to] : context.renames) {
        if (to == s) return true;
    }
    return false;
}

// The member `name` of an object when it is an object itself, else nothing.
core::Json* object_member(core::Json& object, const char* name) {
    // The test with contains comes first because at throws for a missing member. The pointer leads
    // into the document itself, so what a caller writes through it lands there.
    if (!object.is_object() || !object.contains(name)) return nullptr;
    core::Json& member = object.at(name);
    return member.is_object() ? &member : nullptr;
}

// The text of member `name` of an object (which may be missing), else nothing.
std::string* text_member(core::Json* object, const char* name) {
    // Takes the null that object_member may answer, so the two calls can be nested without a check
    // between them.
    if (object == nullptr || !object->is_object() || !object->contains(name)) return nullptr;
    core::Json& member = object->at(name);
    return member.is_string() ? &member.get_ref<std::string&>() : nullptr;
}

}  // namespace

AssetMaps build_asset_maps(const RemapContext& context) {
    AssetMaps maps;
    const std::string project_prefix = "projects/" + context.project_id + "/assets/";
    for (const std::string& key : context.keys) {
        const std::string filename = last_component(key);
        core::print_line("Asset mapping (filename): " + filename + " -> " + key);
        maps.by_filename.insert_or_assign(filename, key);
        if (key.starts_with(project_prefix)) {
            const std::string relative = key.substr(project_prefix.size());
            core::print_line("Asset mapping (relative): " + relative + " -> " + key);
            maps.by_relative_path.insert_or_assign(relative, key);
        }
    }
    for (const auto& [from, to] : context.renames) {
        // Both ends must lie in this project's folder; renames of user images and models are
        // looked up in context.renames directly.
        if (from.starts_with(project_prefix) && to.starts_with(project_prefix)) {
            // The first entry in the map's path order wins when two renamed files share a name,
            // the opposite of the later-wins rule for by_filename.
            maps.renamed_filenames.try_emplace(last_component(from), last_component(to));
        }
    }
    core::print_line("Created asset mapping with " + std::to_string(maps.by_filename.size()) + " filename entries and " +
                     std::to_string(maps.by_relative_path.size()) + " relative path entries");
    return maps;
}

void remap_asset_url(std::string& value, const AssetMaps& maps, const RemapContext& context) {
    const std::string incoming = value;
    // This also ends a second run early: the URLs written below begin with "https", so a rewritten
    // value is not taken apart again.
    if (value.starts_with("http") || value.starts_with("data:") || value.starts_with("blob:")) return;

    std::string clean = value;
    decode_if_escaped(clean);
    turn_backslashes(clean);
    for (const std::string_view prefix : {std::string_view("asset://localhost/"), std::string_view("https://asset.localhost/"),
                                          std::string_view("http://asset.localhost/"),
                                          std::string_view(page_origin_prefix())}) {
        strip_repeated(clean, prefix);
    }
    strip_repeated(clean, "/");

    // A separate copy, since only the look-up by path wants the folder prefixes gone:
    // "assets/photos/cat.png" becomes "photos/cat.png".
    std::string relative = clean;
    for (const std::string_view prefix : {"assets/", "user/resources/assets/", "user/images/"}) {
        strip_repeated(relative, prefix);
    }

    const std::string project_prefix = "projects/" + context.project_id + "/assets/";
    // Asked before the known paths, because the old name may by now belong to a different picture.
    // With "photos/cat.png" renamed to "photos/cat_1.png", relative becomes "photos/cat_1.png" and
    // is then looked up under that name.
    if (const auto renamed = context.renames.find(project_prefix + relative);
        renamed != context.renames.end() && renamed->second.starts_with(project_prefix)) {
        relative = renamed->second.substr(project_prefix.size());
    }
    const std::string project_url = std::string(kProjectUrl) + context.project_id + "/assets/";
    // The full path is tried before the bare file name, which keeps two files called cat.png in
    // different folders apart.
    if (maps.by_relative_path.contains(relative)) {
        value = project_url + relative;
        core::print_line("✅ Updated nested src: " + incoming + " -> " + value);
        return;
    }
    std::string filename = last_component(clean);
    // The value was empty or ended in "/". An empty one is left without a log line.
    if (filename.empty()) {
        if (!clean.empty()) core::print_line("⚠️ Asset not found in mappings: " + incoming);
        return;
    }
    // A placed file of exactly this name comes first; the renamed one is used only when no key
    // ends in the name.
    if (const auto renamed = maps.renamed_filenames.find(filename);
        !maps.by_filename.contains(filename) && renamed != maps.renamed_filenames.end()) {
        filename = renamed->second;
    }
    if (maps.by_filename.contains(filename)) {
        value = project_url + filename;
        core::print_line("✅ Updated src by filename: " + incoming + " -> " + value);
        return;
    }
    // A file this import had to put into the user's image folder under another name.
    if (const auto renamed = context.renames.find("user/images/" + filename); renamed != context.renames.end()) {
        // The rename's target is already data-relative ("user/images/cat_1.png"), so only the host
        // goes in front.
        value = "https://asset.localhost/" + renamed->second;
        core::print_line("✅ Rewrote to user/images fallback: " + incoming + " -> " + value);
        return;
    }
    // The disk is asked last, so a picture of the same name in the user's folder cannot displace
    // one found through the keys or renames.
    if (file_in_user_images(context, filename)) {
        value = std::string(kImagesUrl) + filename;
        core::print_line("✅ Rewrote to user/images fallback: " + incoming + " -> " + value);
        return;
    }
    core::print_line("⚠️ Asset not found in mappings: " + incoming);
}

void remap_model_url(std::string& value, const AssetMaps& maps, const RemapContext& context) {
    core::print_line("Current modelUrl: " + value);
    std::string s = value;
    turn_backslashes(s);
    decode_if_escaped(s);
    // Without this stop, a value already rewritten to chair_1.glb could be moved again by a rename
    // entry for another model that was called chair_1.glb in the container.
    if (names_placed_model(s, context)) return;

    const std::optional<std::string> model_name = model_name_of(s);
    if (!model_name || model_name->empty()) {
        core::print_line("⚠️ Three-d modelUrl not found in mappings: " + value);
        return;
    }
    std::string filename = last_component(*model_name);
    // A model name ending in "/" has no last component; the whole name then serves for the
    // look-up.
    if (filename.empty()) filename = *model_name;
    std::string target = std::string(kModelsFolder) + *model_name;
    const auto renamed = context.renames.find(target);
    // One match is enough: a project-relative path, the file name of some key, or a rename entry.
    // If all three fail, the value stays as it was.
    if (!maps.by_relative_path.contains(*model_name) && !maps.by_filename.contains(filename) &&
        renamed == context.renames.end()) {
        core::print_line("⚠️ Three-d modelUrl not found in mappings: " + value);
        return;
    }
    // A rename overrides the plain target: "assets/models/chair.glb" gives
    // "user/models/chair.glb", which the entry may turn into "user/models/chair_1.glb".
    if (renamed != context.renames.end()) target = renamed->second;
    core::print_line("✅ Updated three-d modelUrl: " + value + " -> " + target);
    value = std::move(target);
}

void remap_asset_urls(core::Json& records, const RemapContext& context) {
    if (!records.is_object()) return;
    // Built once for both passes; they read the maps and the context but change only the records,
    // so no record's result depends on another's.
    const AssetMaps maps = build_asset_maps(context);

    for (auto& [id, record] : records.items()) {
        // A record without "typeName" yields a null value here, which differs from "asset" and is
        // skipped.
        if (!record.is_object() || record.value("typeName", core::Json()) != "asset") continue;
        if (std::string* src = text_member(object_member(record, "props"), "src")) remap_asset_url(*src, maps, context);
    }

    for (auto& [id, record] : records.items()) {
        if (!record.is_object()) continue;
        const std::string* type = text_member(&record, "type");
        if (type == nullptr) continue;
        core::Json* props = object_member(record, "props");
        if (*type == "VrqImage" || *type == "image") {
            core::print_line("Processing " + *type + ": " + id);
            // Each field is judged by itself, so one that matches nothing does not hold back the
            // others.
            for (const char* name : {"src", "url", "baseUrl", "path"}) {
                if (std::string* field = text_member(props, name)) remap_asset_url(*field, maps, context);
            }
        } else if (*type == "three-d") {
            core::print_line("Processing three-d shape: " + id);
            if (std::string* model_url = text_member(props, "modelUrl")) remap_model_url(*model_url, maps, context);
        }
    }
}

namespace {

using PictureNames = std::unordered_map<std::string, std::string>;

constexpr std::string_view kUserImages = "user/images/";

constexpr std::string_view kAssetHost = "https://asset.localhost/";

// The placed path of the picture a reference names by its file name, or nothing.
std::optional<std::string> placed_picture_of(const std::string& reference, const PictureNames& by_name) {
    // A web image stays even when its file name happens to equal that of a placed picture.
    if (reference.starts_with("http") && reference.find("asset.localhost") == std::string::npos) return std::nullopt;
    const std::optional<std::string> normal = container::normalize_asset_ref(reference);
    if (!normal) return std::nullopt;
    const std::optional<std::string> name = container::last_path_component(*normal);
    if (!name) return std::nullopt;
    const auto placed = by_name.find(*name);
    if (placed == by_name.end()) return std::nullopt;
    return placed->second;
}

bool point_members_at_pictures(core::Json& node, const PictureNames& by_name) {
    bool changed = false;
    if (node.is_array()) {
        // The call stands left of the "||" on purpose: the other way round, the first change would
        // short-circuit the rest and leave later elements unvisited.
        for (core::Json& element : node) changed = point_members_at_pictures(element, by_name) || changed;
        return changed;
    }
    if (!node.is_object()) return false;
    for (auto& [key, member] : node.items()) {
        // A member with one of these names that holds an object or array falls to the else branch
        // and is searched deeper.
        const bool carries_picture = key == "src" || key == "url" || key == "baseUrl" || key == "path";
        if (carries_picture && member.is_string()) {
            std::string& value = member.get_ref<std::string&>();
            const std::optional<std::string> placed = placed_picture_of(value, by_name);
            // A reference in one of the forms this machine resolves to the placed file stays.
            if (!placed || value == *placed || value == std::string(kAssetHost) + *placed) continue;
            // The form of the reference is kept: "user/images/cat.png" becomes
            // "user/images/cat_1.png", while a reference not beginning with "user/" gets the full
            // URL.
            const std::string pointed = value.starts_with("user/") ? *placed : std::string(kAssetHost) + *placed;
            core::print_line("Pointed picture at its place: " + value + " -> " + pointed);
            value = pointed;
            changed = true;
        } else {
            changed = point_members_at_pictures(member, by_name) || changed;
        }
    }
    return changed;
}

}  // namespace

bool point_at_placed_pictures(core::Json& document, const RenameMap& renames) {
    PictureNames by_name;
    for (const auto& [known, placed] : renames) {
        // Cuts the folder off the known path, so "user/images/cat.png" is found under "cat.png";
        // entries for models or project files are passed over.
        if (known.starts_with(kUserImages)) by_name.try_emplace(known.substr(kUserImages.size()), placed);
    }
    // With no placed pictures nothing can match, so the document is not walked at all.
    if (by_name.empty()) return false;
    return point_members_at_pictures(document, by_name);
}

}  // namespace handlers::import
