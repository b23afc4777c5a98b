// The two import procedures of a project container and the three commands that run them.
#include "handlers/import/project_import.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/text.h"
#include "core/unicode_case.h"
#include "core/uuid.h"
#include "handlers/assets/placeholder.h"
#include "handlers/import/asset_remap.h"
#include "handlers/import/container_unpack.h"
#include "handlers/import/import_name.h"
#include "handlers/import/model_placement.h"
#include "handlers/container/namespace_ids.h"
#include "handlers/import/shared_copies.h"

namespace handlers::import {
namespace {

namespace fs = std::filesystem;

// Ends in a slash, so a path below the model folder can be appended directly to form a key.
constexpr std::string_view kModelsKey = "user/models/";

// The comparison is exact: "a.glb" is a model, while "a.GLB" is treated like any other asset.
bool is_model_file(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".glb" || extension == ".gltf";
}

// Removes the prefix as often as it repeats: "models/models/a.glb" becomes "a.glb". The prefix
// must not be empty, since every text starts with an empty one and the loop would not end.
std::string strip_leading(std::string text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.erase(0, prefix.size());
    return text;
}

// The first candidate that exists, each logged when `log` is set.
std::optional<fs::path> first_existing(const std::vector<fs::path>& candidates, bool log) {
    // The order of the candidates is their priority. A candidate whose check fails with an error
    // counts as missing.
    for (const fs::path& candidate : candidates) {
        if (log) core::print_line("Checking for project file at: " + candidate.string());
        std::error_code ec;
        if (fs::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

// symlink_status looks at the entry itself, so a link to a folder is passed over and the next
// candidate is tried.
std::optional<fs::path> first_folder(const std::vector<fs::path>& candidates) {
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(candidate, ec))) return candidate;
    }
    return std::nullopt;
}

// Binary mode keeps the bytes as they are, without line-end translation. An empty file reads as an
// empty text, which is left to the parser to judge.
core::Result<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return core::fail(std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return core::fail(std::strerror(errno));
    return text.str();
}

// Parses the project document and gives it an "editor_state" member (null when absent). The
// document is outside input: it is parsed with the nesting limit and must be an object or null.
core::Result<core::Json> parse_document(const std::string& text) {
    auto document = core::parse_json(text);
    if (!document) return core::fail("Failed to parse project data: " + document.error());
    // A document that is just null becomes {"editor_state":null}, while an array such as [] fails
    // on the next line.
    if (document->is_null()) *document = core::Json::object();
    if (!document->is_object()) return core::fail("Failed to parse project data: the project document is not a JSON object");
    // Both imports call at("editor_state") without testing for it first; at() would throw if the
    // member were not guaranteed here.
    if (!document->contains("editor_state")) (*document)["editor_state"] = nullptr;
    return document;
}

// Replaces whatever id and name the container carried, so importing one container twice gives two
// projects with different ids.
void set_identity(core::Json& document, const std::string& project_id, const std::string& project_name) {
    document["project_id"] = project_id;
    document["project_name"] = project_name;
}

// The remapping target of an editor state: its "store" object, else the state itself.
core::Json& remap_target(core::Json& editor_state, bool log) {
    // The returned reference points into editor_state and holds only until that object's members
    // are added, moved or removed.
    if (editor_state.contains("store") && editor_state.at("store").is_object()) {
        if (log) core::print_line("Found store object, updating nested shapes...");
        return editor_state.at("store");
    }
    if (log) core::print_line("No store object found, updating at root level...");
    return editor_state;
}

// "<prefix><relative path>" for every regular file below `folder` (links not followed).
void collect_file_keys(const fs::path& folder, const std::string& prefix, std::string_view log_line,
                       std::vector<std::string>& keys) {
    // Keys are appended, so several folders can be collected into one list. A folder that can't be
    // opened adds nothing, and a walk that breaks off keeps the keys found so far.
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        // is_regular_file follows links and would accept a link to a file, hence the separate
        // is_symlink test.
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        // Keys end up in a JSON document, so bytes that are not UTF-8 are replaced here. With the
        // prefix "projects/p1/assets/", the file "icons/a.png" gives
        // "projects/p1/assets/icons/a.png".
        std::string relative = core::lossy_utf8(it->path().lexically_relative(folder).generic_string());
        for (char& c : relative) {
            if (c == '\\') c = '/';
        }
        keys.push_back(prefix + relative);
        core::print_line(std::string(log_line) + keys.back());
    }
}

// The imported project's own folder (named by its fresh id), removed again unless the import
// succeeds, so a failed import leaves no empty project behind.
class NewProjectFolder {
public:
    // Only remembers the path. The folder may not exist yet, as removing a missing folder is no
    // error.
    explicit NewProjectFolder(fs::path folder) : folder_(std::move(folder)) {}
    // A copy would have a destructor of its own and could remove the folder after the original was
    // told to keep it.
    NewProjectFolder(const NewProjectFolder&) = delete;
    NewProjectFolder& operator=(const NewProjectFolder&) = delete;
    ~NewProjectFolder() {
        if (kept_) return;
        // The error-code overload is used because an exception leaving a destructor would end the
        // program.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    // To be called once nothing can fail any more; every earlier return removes the folder.
    void keep() { kept_ = true; }

private:
    fs::path folder_;
    bool kept_ = false;
};

// A folder that already exists is no error, so this can be called again for each file. The failure
// text must bring its own ": ", as the cause is appended directly.
core::Result<void> create_folder(const fs::path& folder, std::string_view failure) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return core::fail(std::string(failure) + ec.message());
    return {};
}

// Copies the assets folder of a container the way import_container_to_value does.
core::Result<void> copy_value_assets(const fs::path& assets, const fs::path& tree, const fs::path& data_dir,
                                     const fs::path& project_assets, RenameMap& renames) {
    // The first asset that can't be placed fails the whole import, unlike copy_text_assets, which
    // counts failures and goes on. An assets folder that can't be opened counts as having nothing
    // to copy.
    std::error_code ec;
    fs::recursive_directory_iterator it(assets, fs::directory_options::skip_permission_denied, ec);
    if (ec) return {};
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path source = it->path();
        const fs::path relative = source.lexically_relative(assets);
        if (relative.empty()) return core::fail("Failed to get relative path: " + source.string());
        const std::string text = core::lossy_utf8(relative.generic_string());
        // Both tests search the whole relative path, not just its start, so "sub/models/a.glb" and
        // "old3D/a.glb" match too. A picture on such a path stays in the project folder and gets
        // no flat copy.
        const bool models_or_3d = text.find("models/") != std::string::npos || text.find("3D") != std::string::npos;
        const bool to_models = is_model_file(relative) && models_or_3d;
        std::string model_name;
        if (to_models) {
            // The order matters: "models/3D/a.glb" becomes "a.glb", but "3D/models/a.glb" becomes
            // "models/a.glb", because "models/" is stripped before "3D/".
            model_name = strip_leading(strip_leading(text, "models/"), "3D/");
            if (model_name.empty()) model_name = core::lossy_utf8(relative.filename().string());
        }
        const fs::path destination = to_models ? data_dir / "user" / "models" / model_name : project_assets / relative;

        std::error_code type_ec;
        // The entry itself is asked for, not what it links to, so a link is neither a folder nor a
        // regular file and is skipped below.
        const fs::file_status status = it->symlink_status(type_ec);
        // Folders are created as they are met, so empty folders of the container also appear in
        // the project.
        if (fs::is_directory(status)) {
            if (auto made = create_folder(destination, "Failed to create directory " + destination.string() + ": "); !made) {
                return made;
            }
            core::print_line("Created directory: " + destination.string());
            continue;
        }
        if (!fs::is_regular_file(status)) continue;

        // A model lives only in the shared model folder and gets no copy in the project.
        // place_model records where it went in `renames`, which the later remapping uses.
        if (to_models) {
            auto key = place_model(source, data_dir, model_name, renames);
            if (!key) return core::fail("Failed to copy asset " + source.string() + ": " + key.error());
            core::print_line("Copied asset: " + source.string() + " -> " + (data_dir / *key).string());
            continue;
        }

        // The flat copy in the user's image folder comes first: when it has to take another name,
        // the project's own copy takes that name too, so both stay one picture under one name.
        std::string final_name = relative.filename().string();
        // Measured from the unpacked tree rather than from the assets folder, so the test below
        // sees the folders above the assets too.
        const std::string below_tree = source.lexically_relative(tree).generic_string();
        const bool flat_copy = !models_or_3d && below_tree.find("imported_bundles") == std::string::npos && !final_name.empty();
        if (flat_copy) {
            const fs::path images = data_dir / "user" / "images";
            if (auto made = create_folder(images, "Failed to create user/images directory: "); !made) return made;
            auto placed = place_shared_copy(source, images, final_name);
            if (!placed) return core::fail("Failed to copy asset to user/images " + source.string() + ": " + placed.error());
            // try_emplace keeps the first entry. With different pictures "a/x.png" and "b/x.png"
            // and no earlier x.png, the first is placed as "x.png" and the second as "x_1.png";
            // the reference "user/images/x.png" goes on meaning the first one.
            renames.try_emplace("user/images/" + final_name, "user/images/" + placed->name);
            core::print_line("📁 Also copied to user/images: " + source.string() + " -> " + (images / placed->name).string());
            final_name = placed->name;
        }
        // Only the file name changes, never the folder: "b/x.png" placed as "x_1.png" goes to
        // "b/x_1.png" in the project.
        const fs::path placed_relative = relative.parent_path() / final_name;
        const fs::path destination_file = project_assets / placed_relative;
        // Recorded only when the name changed, so that references to the project's own copy follow
        // it. The project id is read back from the path, so `project_assets` must have the form
        // "projects/<id>/assets".
        if (placed_relative != relative) {
            const std::string prefix = "projects/" + project_assets.parent_path().filename().string() + "/assets/";
            renames.try_emplace(prefix + text, prefix + core::lossy_utf8(placed_relative.generic_string()));
        }
        if (auto made = create_folder(destination_file.parent_path(),
                                      "Failed to create parent directory " + destination_file.parent_path().string() + ": ");
            !made) {
            return made;
        }
        std::error_code copy_ec;
        // Overwriting covers a file that an earlier step of this walk already put under the same
        // name.
        fs::copy_file(source, destination_file, fs::copy_options::overwrite_existing, copy_ec);
        if (copy_ec) return core::fail("Failed to copy asset " + source.string() + ": " + copy_ec.message());
        core::print_line("Copied asset: " + source.string() + " -> " + destination_file.string());
    }
    return {};
}

// Gathers the results of both copy_text_assets passes; the same object is handed to each, so keys,
// renames and failures add up across the two folders.
struct CopiedAssets {
    std::vector<std::string> keys;
    RenameMap renames;
    std::size_t failures = 0;
};

// Copies one assets folder the way import_container_to_text does; `additional` is the second
// folder, whose files never replace what is already there.
core::Result<void> copy_text_assets(const fs::path& assets, const fs::path& data_dir, const std::string& project_id,
                                    bool additional, CopiedAssets& copied) {
    const fs::path project_assets = data_dir / "projects" / project_id / "assets";
    const std::string failed_line = additional ? "Failed to copy additional asset " : "Failed to copy asset ";
    const std::string copied_line = additional ? "Successfully copied additional asset: " : "Successfully copied asset: ";
    std::error_code ec;
    fs::recursive_directory_iterator it(assets, fs::directory_options::skip_permission_denied, ec);
    if (ec) return {};
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        // Links and folders are skipped. Folders appear only as parents of copied files, so an
        // empty one is not recreated, unlike in copy_value_assets.
        if (!fs::is_regular_file(it->symlink_status(type_ec))) continue;
        const fs::path source = it->path();
        const fs::path relative = source.lexically_relative(assets);
        if (relative.empty()) return core::fail("Failed to get relative path: " + source.string());
        const std::string text = core::lossy_utf8(relative.generic_string());

        // Only "models/" counts here. "3D/a.glb" goes to the project's own folder, whereas
        // copy_value_assets would send it to the shared models.
        const bool to_models = is_model_file(relative) && text.find("models/") != std::string::npos;
        std::string model_name;
        if (to_models) {
            // Just this prefix is removed, so "models/3D/a.glb" becomes "3D/a.glb".
            model_name = strip_leading(text, "models/");
            if (model_name.empty()) model_name = core::lossy_utf8(relative.filename().string());
        }
        const fs::path destination = to_models ? data_dir / "user" / "models" / model_name : project_assets / relative;
        std::error_code exists_ec;
        // A file passed over here adds neither a key nor a failure. symlink_status makes a link
        // count as present even when its target is missing.
        if (additional && fs::exists(fs::symlink_status(destination, exists_ec))) continue;

        if (auto made = create_folder(destination.parent_path(),
                                      "Failed to create directory " + destination.parent_path().string() + ": ");
            !made) {
            return made;
        }
        // Holds a failure until one of the two branches below assigns the real outcome.
        core::Result<std::string> key = core::fail("");
        if (to_models) {
            key = place_model(source, data_dir, model_name, copied.renames);
        } else {
            std::error_code copy_ec;
            fs::copy_file(source, destination, fs::copy_options::overwrite_existing, copy_ec);
            key = copy_ec ? core::Result<std::string>(core::fail(copy_ec.message()))
                          : core::Result<std::string>("projects/" + project_id + "/assets/" + text);
        }
        // A failed copy is logged and counted, but the import goes on; with no key added, the file
        // is not offered to the remapping.
        if (!key) {
            core::print_line(failed_line + source.string() + ": " + key.error());
            ++copied.failures;
            continue;
        }
        // Keys are paths relative to the data folder, so joining the two gives the file's real
        // place, even when place_model chose another name.
        const fs::path placed = data_dir / *key;
        std::error_code size_ec;
        // The size serves the log only. On an error file_size returns a huge value, which is why
        // the line below prints 0 instead.
        const auto size = fs::file_size(placed, size_ec);
        core::print_line(copied_line + source.string() + " -> " + *key + " (" + std::to_string(size_ec ? 0 : size) + " bytes)");
        if (!fs::exists(placed, size_ec)) core::print_line("WARNING: Copied asset does not exist at destination: " + placed.string());
        copied.keys.push_back(*key);
    }
    return {};
}

// Copies the packaged placeholder picture into the project's folder when it is missing there.
core::Result<void> copy_project_placeholder(const ImportFolders& folders, const fs::path& project_assets) {
    const fs::path destination = project_assets / "placeholder.png";
    std::error_code ec;
    // A placeholder.png that came with the container is kept. Without a resource folder or
    // packaged picture this step does nothing and still succeeds.
    if (fs::exists(destination, ec) || !folders.resource_dir) return {};
    const fs::path source = *folders.resource_dir / "placeholders" / "pattern.png";
    if (!fs::exists(source, ec)) return {};
    if (auto made = create_folder(destination.parent_path(), "Failed to create assets directory: "); !made) return made;
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    if (ec) return core::fail("Failed to copy placeholder: " + ec.message());
    core::print_line("Copied placeholder.png to project assets directory");
    return {};
}

// A resource folder that can't be found is not an error here: it stays empty, and the steps that
// need it decide what to do.
ImportFolders folders_of(platform::AppHandle app, const fs::path& data_dir) {
    ImportFolders folders{data_dir, std::nullopt};
    if (auto resources = app.shell().resource_dir()) folders.resource_dir = *resources;
    return folders;
}

}  // namespace

// Unpacks into a staging folder, reads the document, gives it a new identity, copies the assets,
// and only then points the references at the places the files really took.
core::Result<core::Json> import_container_to_value(const ImportFolders& folders, const std::string& file_path) {
    core::print_line("Starting import from: " + file_path);
    // Runs before anything is created, so a bad file name leaves nothing on disk.
    auto project_name = unique_import_name(file_path, folders.data_dir);
    if (!project_name) return core::fail(project_name.error());
    const std::string project_id = core::uuid_v4();
    const fs::path& data_dir = folders.data_dir;
    // Declared before any step that can fail after this point. It covers only the project's own
    // folder; files already placed in the shared image and model folders stay after a failure.
    NewProjectFolder project_folder(data_dir / "projects" / project_id);

    auto staging = StagingFolder::create(data_dir);
    if (!staging) return core::fail("Failed to create temp directory: " + staging.error());
    if (auto unpacked = unpack_container(file_path, *staging, core::ArchiveLimits::from_environment(), true); !unpacked) return core::fail(unpacked.error());
    const fs::path tree = staging->tree();

    // The top-level document wins when the container holds both; import_container_to_text looks in
    // the opposite order.
    const auto document_path = first_existing({tree / "project.json", tree / "project" / "project.json"}, true);
    if (!document_path) return core::fail("Could not find project.json in the archive");
    auto text = read_text(*document_path);
    if (!text) return core::fail("Failed to read project data from " + document_path->string() + ": " + text.error());
    auto document = parse_document(*text);
    if (!document) return document;
    // The identifiers are restored before the remapping, because restoring can move members and
    // remap_target hands out a reference into this object.
    if (document->at("editor_state").is_object()) container::restore_namespace_ids(document->at("editor_state"));
    set_identity(*document, project_id, *project_name);  // may move members: look them up afresh below
    core::print_line("Successfully parsed project data");

    // Just the first assets folder found is copied, whereas import_container_to_text merges both.
    // Without one, the references are not remapped at all.
    if (const auto assets = first_folder({tree / "assets", tree / "project" / "assets"})) {
        const fs::path project_assets = data_dir / "projects" / project_id / "assets";
        if (auto made = create_folder(project_assets, "Failed to create project assets directory: "); !made) return core::fail(made.error());
        if (auto made = create_folder(data_dir / "user" / "models", "Failed to create user/models directory: "); !made) {
            return core::fail(made.error());
        }
        if (auto made = create_folder(data_dir / "user" / "resources" / "assets" / "3D", "Failed to create 3D models directory: ");
            !made) {
            return core::fail(made.error());
        }
        // Filled in two steps: the copying records the renames, and the keys are listed afterwards
        // from disk, so they carry the final names.
        RemapContext context;
        context.project_id = project_id;
        context.data_dir = data_dir;
        if (auto copied = copy_value_assets(*assets, tree, data_dir, project_assets, context.renames); !copied) {
            return core::fail(copied.error());
        }
        if (core::Json& editor_state = document->at("editor_state"); editor_state.is_object()) {
            collect_file_keys(project_assets, "projects/" + project_id + "/assets/", "✅ Available for mapping: ", context.keys);
            // Lists the whole shared model folder, so models from earlier imports can be matched
            // as well as those just placed.
            collect_file_keys(data_dir / "user" / "models", std::string(kModelsKey), "✅ Available for mapping (GLB): ",
                              context.keys);
            core::print_line("📦 Total assets available for mapping: " + std::to_string(context.keys.size()));
            remap_asset_urls(remap_target(editor_state, false), context);
        }
    }

    // Removed explicitly so that a failure is reported. The import then fails, and since keep()
    // was not reached, the project folder goes too.
    if (auto removed = staging->remove(); !removed) return core::fail("Failed to cleanup temp directory: " + removed.error());
    core::print_line("Import completed successfully");
    project_folder.keep();
    return document;
}

// Differs from import_container_to_value in tolerating single failed copies, merging both assets
// folders, and answering the document as compact JSON text.
core::Result<std::string> import_container_to_text(const ImportFolders& folders, const std::string& file_path) {
    core::print_line("Starting VRQ import process for file: " + file_path);
    auto project_name = unique_import_name(file_path, folders.data_dir);
    if (!project_name) return core::fail(project_name.error());
    const std::string project_id = core::uuid_v4();
    const fs::path& data_dir = folders.data_dir;
    NewProjectFolder project_folder(data_dir / "projects" / project_id);
    const fs::path project_assets = data_dir / "projects" / project_id / "assets";
    // Made up front, so the project has its folder even when the container brings no assets.
    if (auto made = create_folder(project_assets, "Failed to create project assets directory: "); !made) return core::fail(made.error());
    if (auto made = create_folder(data_dir / "user" / "models", "Failed to create user/models directory: "); !made) {
        return core::fail(made.error());
    }

    auto staging = StagingFolder::create(data_dir);
    if (!staging) return core::fail("Failed to create temp directory: " + staging.error());
    if (auto unpacked = unpack_container(file_path, *staging, core::ArchiveLimits::from_environment(), false); !unpacked) return core::fail(unpacked.error());
    const fs::path tree = staging->tree();

    const auto document_path = first_existing({tree / "project" / "project.json", tree / "project.json"}, false);
    if (!document_path) return core::fail("Could not find project.json in the archive");
    auto text = read_text(*document_path);
    if (!text) return core::fail("Failed to read project data: " + text.error());
    auto document = parse_document(*text);
    if (!document) return core::fail(document.error());

    CopiedAssets copied;
    std::error_code ec;
    // This folder is copied first and with replacement, so its files win over those of the same
    // path in the second folder.
    if (fs::is_directory(fs::symlink_status(tree / "project" / "assets", ec))) {
        core::print_line("Found assets directory in imported VRQ, copying assets...");
        if (auto done = copy_text_assets(tree / "project" / "assets", data_dir, project_id, false, copied); !done) {
            return core::fail(done.error());
        }
    } else {
        core::print_line("No assets directory found in imported VRQ file");
    }
    // Passed as additional: when both folders hold "a.png", the one already copied stays and this
    // one is skipped.
    if (fs::is_directory(fs::symlink_status(tree / "assets", ec))) {
        core::print_line("Found alternative assets directory, copying additional assets...");
        if (auto done = copy_text_assets(tree / "assets", data_dir, project_id, true, copied); !done) {
            return core::fail(done.error());
        }
    }

    // This reference is used up to the end of the block and no further, because set_identity below
    // may move the document's members.
    core::Json& editor_state = document->at("editor_state");
    if (editor_state.is_object()) {
        core::print_line("Updating asset paths for " + std::to_string(copied.keys.size()) + " copied assets");
        for (const std::string& key : copied.keys) core::print_line("Copied asset available: " + key);
        // The values are given by position and must follow the field order of RemapContext. The
        // keys are those of this import alone, not the whole model folder.
        RemapContext context{project_id, copied.keys, data_dir, copied.renames};
        // The reference from remap_target is finished with before restore_namespace_ids runs,
        // which may move members of the editor state.
        remap_asset_urls(remap_target(editor_state, true), context);
        container::restore_namespace_ids(editor_state);
        // Comes after the remapping, so the placeholder is not among the keys offered to it. It is
        // copied only when there is an editor state.
        if (auto placeholder = copy_project_placeholder(folders, project_assets); !placeholder) {
            return core::fail(placeholder.error());
        }
    }
    set_identity(*document, project_id, *project_name);

    if (auto removed = staging->remove(); !removed) return core::fail("Failed to cleanup temp directory: " + removed.error());
    core::print_line("Import completed. Successfully copied " + std::to_string(copied.keys.size()) + " assets, " +
                     std::to_string(copied.failures) + " failures");
    // dump() throws on strings that are not valid UTF-8. keep() follows it, so a document that
    // can't be written out also takes its project folder away.
    try {
        std::string reply = document->dump();
        project_folder.keep();
        return reply;
    } catch (const std::exception& error) {
        return core::fail("Failed to serialize project data: " + std::string(error.what()));
    }
}

core::Result<core::Json> import_vrq_project(platform::AppHandle app, const std::string& file_path,
                                            const platform::DataFolder& data) {
    return import_container_to_value(folders_of(app, data.path), file_path);
}

// Does the same import as import_vrq_project and then makes sure of the user's placeholder
// picture; a failed import returns before that step.
core::Result<core::Json> handle_vrq_file_open(platform::AppHandle app, const std::string& file_path,
                                              const platform::DataFolder& data) {
    core::print_line("Handling VRQ file open: " + file_path);
    const ImportFolders folders = folders_of(app, data.path);
    auto imported = import_container_to_value(folders, file_path);
    if (!imported) return imported;
    if (auto placeholder = assets::ensure_user_placeholder(folders.data_dir, folders.resource_dir); !placeholder) {
        return core::fail(placeholder.error());
    }
    return imported;
}

// The one command of the three that answers JSON text instead of a JSON value.
core::Result<std::string> import_vrq_file(platform::AppHandle app, const std::string& file_path,
                                          const platform::DataFolder& data) {
    return import_container_to_text(folders_of(app, data.path), file_path);
}

}  // namespace handlers::import
