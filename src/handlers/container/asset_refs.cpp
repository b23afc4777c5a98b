// Normalising, collecting, placing and rewriting the asset references of a canvas document.
#include "handlers/container/asset_refs.h"

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/text.h"

namespace handlers::container {
namespace {

// Turns the different spellings of asset references in a canvas document into plain relative
// paths, and those into the references an exported container uses. Collecting and rewriting visit
// the same records through one shared walk, and image references pass through the same normalising
// step in both. The place below "assets/" is then decided by one function, used for copying and
// for URLs. Model URLs have rules of their own. Collect before rewriting: afterwards the document
// names container places instead of the source files.
constexpr std::string_view kLocalUrlPrefixes[] = {
    "asset://localhost/",
    "https://asset.localhost/",
    "http://asset.localhost/",
    "dozezaviv://localhost/",
};
constexpr std::string_view kDataFolderName = "app.duzive.Product/";
// The relative form is made by cutting this prefix off an exported URL, so each such URL has to
// begin with it.
constexpr std::string_view kContainerUrlPrefix = "asset://localhost/assets/";

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

std::string slashes_forward(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

std::string_view without_leading_slashes(std::string_view text) {
    while (text.starts_with('/')) text.remove_prefix(1);
    return text;
}

// The text between the first occurrence of `marker` and the next one (or the end).
std::optional<std::string_view> segment_after(std::string_view text, std::string_view marker) {
    const auto first = text.find(marker);
    if (first == std::string_view::npos) return std::nullopt;
    // A second marker ends the segment: "a/projects/b/projects/c" with "/projects/" gives "b". The
    // result is a view into `text`, which must outlive it.
    std::string_view rest = text.substr(first + marker.size());
    const auto second = rest.find(marker);
    return second == std::string_view::npos ? rest : rest.substr(0, second);
}

// "assets/assets/x.png" without "assets/" is "x.png". The prefix must not be empty, or the loop
// would never end.
std::string_view without_repeated_prefix(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" and two hexadecimal digits become that byte; everything else stays as it is.
std::string percent_decode_lenient(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist, so "100%" and "%2" at the end of a text stay as they are.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Skips the two digits, so a decoded byte is not examined again: "%2520" becomes
                // "%20", not a space.
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The first match in table order wins, so a longer prefix such as "user/images/project_assets/"
// counts only when it stands ahead of "user/images/".
std::optional<std::string_view> known_prefix_of(std::string_view path) {
    for (const std::string_view prefix : kKnownAssetPrefixes) {
        if (path.starts_with(prefix)) return prefix;
    }
    return std::nullopt;
}

// A null pointer covers both an absent member and one that is not text; callers rely on this when
// they take a string reference without another type check. The pointer leads into `object`.
const core::Json* text_member(const core::Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &*it;
}

bool has_type(const core::Json& record, std::initializer_list<std::string_view> types) {
    const core::Json* type = text_member(record, "type");
    if (type == nullptr) return false;
    const auto& text = type->get_ref<const std::string&>();
    for (const std::string_view t : types) {
        if (text == t) return true;
    }
    return false;
}

// This reads "typeName", while the shape checks read "type"; one record can satisfy both.
bool is_asset_record(const core::Json& record) {
    const core::Json* type_name = text_member(record, "typeName");
    return type_name != nullptr && type_name->get_ref<const std::string&>() == "asset";
}

core::Json* props_of(core::Json& record) {
    const auto it = record.find("props");
    return it != record.end() && it->is_object() ? &*it : nullptr;
}
const core::Json* props_of(const core::Json& record) {
    const auto it = record.find("props");
    return it != record.end() && it->is_object() ? &*it : nullptr;
}

// How a "modelUrl" names its file, first matching rule wins: either the text contains the marker
// (the path is the prefix followed by the segment after the marker) or it begins with it (the
// path is the text itself).
struct ModelRule {
    // With `begins` false this may stand anywhere in the text, and the path is rebuilt from what
    // follows it.
    std::string_view marker;
    bool begins;
    // Not used when `begins` is true, because the text is then kept whole.
    std::string_view prefix;
    // Appears only in the log line.
    std::string_view kind;
};
// Order matters: "/d/projects/p/user/models/m.glb" matches both the models rule and the projects
// rule, and has to be collected as "user/models/m.glb".
constexpr ModelRule kModelRules[] = {
    {"user/resources/imported_bundles/", false, "user/resources/imported_bundles/", "imported bundles"},
    {"/user/models/", false, "user/models/", "user models"},
    {"user/models/", true, "", "user models"},
    {"/user/resources/", false, "user/resources/", "user resources"},
    {"/projects/", false, "projects/", "projects"},
    {"/user/images/", false, "user/images/", "user images"},
    {"assets/", true, "", "assets"},
};

void collect_model_url(std::string_view model_url, std::set<std::string>& paths) {
    const std::string text = slashes_forward(model_url);
    for (const ModelRule& rule : kModelRules) {
        std::optional<std::string> path;
        if (rule.begins) {
            if (text.starts_with(rule.marker)) path = text;
        } else if (auto seg = segment_after(text, rule.marker)) {
            path = std::string(rule.prefix) + std::string(*seg);
        }
        if (path) {
            core::print_line("Added 3D model path from " + std::string(rule.kind) + ": " + *path);
            paths.insert(std::move(*path));
            return;
        }
    }
}

// The three cases are separate checks, not alternatives, since a record may be an asset and have a
// type as well. A field added here needs its counterpart in rewrite_record, or the file is
// collected while the document keeps its old reference.
void collect_record(const core::Json& record, std::set<std::string>& paths) {
    if (const core::Json* props = props_of(record); props != nullptr && is_asset_record(record)) {
        if (const core::Json* src = text_member(*props, "src")) {
            if (auto path = normalize_asset_ref(src->get_ref<const std::string&>())) paths.insert(std::move(*path));
        }
    }
    if (const core::Json* props = props_of(record); props != nullptr && has_type(record, {"VrqImage", "image"})) {
        // Each of the four members may name a different file; the set merges those that normalise
        // to the same path.
        for (const char* key : {"src", "baseUrl", "path", "url"}) {
            const core::Json* value = text_member(*props, key);
            if (value == nullptr) continue;
            const auto& text = value->get_ref<const std::string&>();
            if (auto path = normalize_asset_ref(text)) {
                paths.insert(std::move(*path));
            } else if (text.starts_with("imported_bundles/")) {
                paths.insert("user/resources/" + text);
            }
        }
    }
    if (const core::Json* props = props_of(record); props != nullptr && has_type(record, {"three-d"})) {
        if (const core::Json* model_url = text_member(*props, "modelUrl")) {
            collect_model_url(model_url->get_ref<const std::string&>(), paths);
        }
    }
}

// Visits the member values of `object` the way both walks do: an object member is examined as a
// record, then walked; the object elements of an array member are walked (not examined).
template <typename JsonRef, typename Examine>
void walk(JsonRef& object, const Examine& examine) {
    // The starting object itself is not examined, only its members. `JsonRef` is const for
    // collecting and mutable for rewriting, so one walk serves both and they cannot drift apart.
    for (auto it = object.begin(); it != object.end(); ++it) {
        auto& value = *it;
        if (value.is_array()) {
            for (auto& element : value) {
                // Arrays directly inside an array are not entered.
                if (element.is_object()) walk(element, examine);
            }
        } else if (value.is_object()) {
            // The iterator over `object` is live during this call, so `examine` may change values
            // inside the record but must not add or remove members of `object`.
            examine(value);
            walk(value, examine);
        }
    }
}

// Expects a text value, which the caller checks. The cases run from the models folder to the
// resources folder, each ending the work; a URL that matches none stays as it is.
void rewrite_model_url(core::Json& model_url) {
    // The views below point into this copy, so assigning to `model_url` leaves them valid.
    const std::string s = slashes_forward(model_url.get_ref<const std::string&>());
    const std::string_view text = s;
    std::optional<std::string_view> x = segment_after(text, "/user/models/");
    if (!x && text.starts_with("user/models/")) x = text.substr(std::string_view("user/models/").size());
    // An empty rest names no file, so the later cases are tried.
    if (x && !x->empty()) {
        model_url = "assets/models/" + std::string(*x);
        return;
    }
    if (auto g = segment_after(text, kDataFolderName)) {
        if (auto inner = segment_after(*g, "user/models/"); inner && !inner->empty()) {
            model_url = "assets/models/" + std::string(*inner);
            return;
        }
        // "/d/app.duzive.Product/user/resources/b/m.glb" becomes "assets/b/m.glb".
        if (g->starts_with("user/resources/")) {
            model_url = "assets/" + std::string(g->substr(std::string_view("user/resources/").size()));
            return;
        }
    }
    // Covers a resources folder that lies outside the named data folder.
    if (auto seg = segment_after(text, "/user/resources/")) model_url = "assets/" + std::string(*seg);
}

// Mirrors the cases of collect_record. For images, "src" and "url" become full container URLs,
// while "baseUrl" and "path" become relative "assets/" paths.
void rewrite_record(core::Json& record) {
    if (core::Json* props = props_of(record); props != nullptr && is_asset_record(record)) {
        if (auto it = props->find("src"); it != props->end()) rewrite_asset_src(*it);
    }
    if (core::Json* props = props_of(record); props != nullptr && has_type(record, {"VrqImage", "image"})) {
        if (auto it = props->find("src"); it != props->end()) rewrite_asset_src(*it);
        if (auto it = props->find("baseUrl"); it != props->end()) rewrite_asset_rel_path(*it);
        if (auto it = props->find("path"); it != props->end()) rewrite_asset_rel_path(*it);
        if (auto it = props->find("url"); it != props->end()) rewrite_asset_src(*it);
    }
    if (core::Json* props = props_of(record); props != nullptr && has_type(record, {"three-d"})) {
        if (auto it = props->find("modelUrl"); it != props->end() && it->is_string()) rewrite_model_url(*it);
    }
}

void collect_uris(const core::Json& value, std::vector<std::string>& uris) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const core::Json& member = *it;
            // Matches the key at any depth, not only under buffers or images.
            if (it.key() == "uri" && member.is_string()) {
                const auto& text = member.get_ref<const std::string&>();
                // A "data:" URI carries its content inside the document, so there is no file to
                // list.
                if (!text.empty() && !text.starts_with("data:")) uris.push_back(text);
            }
            collect_uris(member, uris);
        }
    } else if (value.is_array()) {
        for (const auto& element : value) collect_uris(element, uris);
    }
}

}  // namespace

std::optional<std::string> normalize_asset_ref(std::string_view reference) {
    if (reference.empty() || starts_with(reference, "data:") || starts_with(reference, "blob:")) return std::nullopt;
    std::string text = slashes_forward(reference);
    for (const std::string_view prefix : kLocalUrlPrefixes) {
        if (text.starts_with(prefix)) {
            text.erase(0, prefix.size());
            break;
        }
    }
    // A decoding that is not valid UTF-8, such as that of "%FF", is dropped and the undecoded text
    // kept, because the path may go back into JSON text.
    if (std::string decoded = percent_decode_lenient(text); core::is_valid_utf8(decoded)) text = std::move(decoded);
    const std::string_view path = without_leading_slashes(text);
    if (path.empty()) return std::nullopt;
    if (known_prefix_of(path)) return std::string(path);
    if (auto seg = segment_after(path, kDataFolderName)) {
        const std::string_view inner = without_leading_slashes(*seg);
        if (known_prefix_of(inner)) return std::string(inner);
    }
    // The table order decides, not the position in the path: an earlier entry wins even when a
    // later one occurs further left.
    for (const std::string_view prefix : kKnownAssetPrefixes) {
        if (const auto at = path.find(prefix); at != std::string_view::npos) return std::string(path.substr(at));
    }
    return std::nullopt;
}

// Adds to what `paths` already holds, so several documents can share one set; a value that is not
// an object adds nothing.
void collect_asset_refs(const core::Json& editor_state, std::set<std::string>& paths) {
    if (!editor_state.is_object()) return;
    walk(editor_state, [&](const core::Json& record) { collect_record(record, paths); });
}

// Empty and "." parts are skipped, so "a/b/./" gives "b". A path ending in ".." gives nothing,
// which keeps the parent folder from being used as a file name.
std::optional<std::string> last_path_component(std::string_view path) {
    std::string_view last;
    bool found = false;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") {
            last = part;
            found = true;
        }
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (!found || last == "..") return std::nullopt;
    return std::string(last);
}

namespace {

// The place of `path` below "assets/"; `projects_fallback` allows a "projects/" path without an
// "/assets/" segment to go under its last component (the copy does, the URL does not).
std::optional<std::string> place_of(std::string_view path, bool projects_fallback) {
    const auto prefix = known_prefix_of(path);
    if (!prefix) return std::nullopt;
    if (*prefix == "user/images/project_assets/" || *prefix == "user/resources/assets/") {
        // The rest keeps its subfolders: "user/resources/assets/x/a.png" goes to "x/a.png".
        return std::string(without_repeated_prefix(path, *prefix));
    }
    // Subfolders are dropped here: "user/images/x/a.png" goes to "a.png".
    if (*prefix == "user/images/") return last_path_component(path);
    if (*prefix == "user/models/") {
        auto name = last_path_component(path);
        if (!name) return std::nullopt;
        return "models/" + *name;
    }
    if (*prefix == "user/resources/imported_bundles/") {
        // Removes only "user/resources/", so the place still begins with "imported_bundles/".
        return std::string(without_repeated_prefix(path, "user/resources/"));
    }
    if (*prefix == "assets/") return std::string(without_repeated_prefix(path, "assets/"));
    if (*prefix == "projects/") {
        // "projects/p1/assets/a.png" goes to "a.png".
        if (auto seg = segment_after(path, "/assets/")) return std::string(*seg);
        // "projects/p1/a.png" is copied as "a.png", but gets no exported URL, so a reference to it
        // stays unchanged.
        if (projects_fallback) return last_path_component(path);
        return std::nullopt;
    }
    return std::string(path);  // "memory/"
}

}  // namespace

// The answer can be an empty text, for instance for "assets/" alone, so a caller has to expect
// that as well as no value.
std::optional<std::string> container_place(std::string_view path) { return place_of(path, true); }

std::optional<std::string> exported_asset_url(std::string_view path) {
    auto place = place_of(path, false);
    // An empty place would make a URL of the assets folder itself, not of a file.
    if (!place || place->empty()) return std::nullopt;
    return std::string(kContainerUrlPrefix) + *place;
}

void rewrite_asset_src(core::Json& value) {
    if (!value.is_string()) return;
    const std::string old = value.get<std::string>();
    const auto path = normalize_asset_ref(old);
    if (!path) return;
    const auto url = exported_asset_url(*path);
    // Makes a second pass harmless: a rewritten URL normalises to "assets/a.png", whose place
    // "a.png" gives the same URL, so nothing is assigned or logged.
    if (!url || *url == old) return;
    value = *url;
    core::print_line("Rewrote asset src: " + old + " -> " + *url);
}

void rewrite_asset_rel_path(core::Json& value) {
    if (!value.is_string()) return;
    const std::string old = value.get<std::string>();
    const auto path = normalize_asset_ref(old);
    if (!path) return;
    const auto url = exported_asset_url(*path);
    if (!url) return;
    // Reuses the URL's place, so both forms name the same file: "user/images/x/a.png" becomes
    // "assets/a.png".
    const std::string relative = "assets/" + url->substr(kContainerUrlPrefix.size());
    if (relative == old) return;
    value = relative;
    core::print_line("Rewrote asset rel path: " + old + " -> " + relative);
}

// Changes the document in place; references that cannot be placed keep their old text.
void rewrite_asset_refs(core::Json& editor_state) {
    if (!editor_state.is_object()) return;
    walk(editor_state, [](core::Json& record) { rewrite_record(record); });
}

// Keeps duplicates, so a URI used twice is listed twice.
std::vector<std::string> collect_gltf_uris(const core::Json& gltf) {
    std::vector<std::string> uris;
    collect_uris(gltf, uris);
    return uris;
}

}  // namespace handlers::container
