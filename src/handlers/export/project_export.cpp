// The project export: staging, gathering the referenced files, the project document and packing.
#include "handlers/export/project_export.h"

#include <cctype>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/logging.h"
#include "core/uuid.h"
#include "core/whole_file.h"
#include "db/data_files.h"
#include "handlers/container/asset_refs.h"
#include "handlers/container/namespace_ids.h"
#include "handlers/container/vrq_container.h"
#include "platform/file_grants.h"

namespace handlers::exporter {
namespace {

namespace fs = std::filesystem;

// Builds a project container in a staging folder and packs it to the chosen output path. The asset
// references found in the editor state are each matched to a source rule, resolved inside that
// rule's folder and copied into the staged project. Problems with single files gather as warnings
// in one shared run record, and only a few failures end the export. References and namespace are
// rewritten after collection, the warnings go into the metadata, and the document is written
// before the folder is zipped. A guard removes the staging folder on every return.
constexpr std::string_view kInvalidPath = "Invalid asset path format";

// Where the file of a known prefix lives: the path below the data folder and the folder it must
// stay inside once links are followed.
struct SourceRule {
    std::string_view prefix;
    std::string_view base;    // put in front of the reference to name the file below the data folder
    std::string_view folder;  // the folder the file must resolve into
};
// The first matching prefix wins, so a longer prefix must stand before a shorter one that covers
// it. With "user/images/" first, a reference below "user/images/project_assets/" would be allowed
// to resolve anywhere in "user/images". The "assets/" rule adds a base: "assets/a.png" is looked
// up as "user/resources/assets/a.png".
constexpr SourceRule kSourceRules[] = {
    {"user/images/project_assets/", "", "user/images/project_assets"},
    {"user/images/", "", "user/images"},
    {"user/models/", "", "user/models"},
    {"user/resources/imported_bundles/", "", "user/resources/imported_bundles"},
    {"user/resources/assets/", "", "user/resources/assets"},
    {"assets/", "user/resources/", "user/resources/assets"},
    {"projects/", "", "projects"},
    {"memory/", "", "memory"},
};

struct Warning {
    std::string path;
    std::string reason;
};

// State shared by all the references of one export. `warnings` and `copied` are counted
// independently, so a single reference can add to both.
struct ExportRun {
    fs::path data_dir;
    fs::path assets_dir;  // the project folder's "assets"
    std::vector<Warning> warnings;
    int copied = 0;

    void warn(std::string path, std::string reason) { warnings.push_back({std::move(path), std::move(reason)}); }
};

// Removes the staging folder when the export ends, however it ends.
struct StagingGuard {
    fs::path folder;
    ~StagingGuard() {
        // With an error code, file system errors are dropped instead of thrown; an exception
        // leaving a destructor would end the process.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

const SourceRule* rule_for(std::string_view path) {
    for (const SourceRule& rule : kSourceRules) {
        if (path.starts_with(rule.prefix)) return &rule;
    }
    return nullptr;
}

// The file a reference names, resolved (links followed) inside its folder of the data folder, or
// nothing when it must not be packed.
std::optional<fs::path> resolve_source(const fs::path& data_dir, std::string_view path) {
    const SourceRule* rule = rule_for(path);
    // An embedded NUL would cut the path short once it reaches a system call, so the file opened
    // would not be the one checked.
    if (rule == nullptr || path.find('\0') != std::string_view::npos) return std::nullopt;
    auto resolved = db::resolve_stored_path_in(data_dir, fs::path(rule->folder), std::string(rule->base) + std::string(path));
    if (!resolved) return std::nullopt;
    return *resolved;
}

bool has_gltf_extension(const fs::path& path) {
    std::string extension = path.extension().string();
    // The cast keeps tolower within its allowed range, as a negative char would be undefined
    // behaviour. "Model.GLTF" counts as a glTF file.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".gltf";
}

core::Result<void> create_parent(const fs::path& target) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return core::fail("Failed to create directory " + target.parent_path().string() + ": " + error.message());
    return {};
}

// Copies the files a glTF model names next to its copy. Failures that stop this are logged only.
core::Result<void> copy_gltf_companions(ExportRun& run, const fs::path& source, const fs::path& target,
                                        std::string_view folder) {
    auto text = core::read_text_file(source);
    if (!text) return core::fail("read gltf: " + text.error());
    auto gltf = core::parse_json(*text);
    if (!gltf) return core::fail("parse gltf: " + gltf.error());
    if (!source.has_parent_path()) return core::fail("gltf has no parent dir");
    if (!target.has_parent_path()) return core::fail("gltf dest has no parent dir");
    const fs::path source_folder = source.parent_path();
    const fs::path target_folder = target.parent_path();

    // Each URI is copied, because the separators are changed in place. The label, the checks and
    // the target path all use the changed form.
    for (std::string uri : container::collect_gltf_uris(*gltf)) {
        for (char& c : uri) {
            if (c == '\\') c = '/';
        }
        // These URIs are passed over without a warning, so they do not count as failed. The
        // backslashes are converted beforehand so that "\tex.png" is recognised as rooted here.
        if (uri.starts_with("http") || uri.find("..") != std::string::npos || uri.starts_with("/")) continue;
        const std::string label = "(gltf companion) " + uri;
        if (uri.find('\0') != std::string::npos) {
            run.warn(label, std::string(kInvalidPath));
            continue;
        }
        const fs::path candidate = source_folder / uri;
        std::error_code error;
        if (!fs::exists(candidate, error)) {
            run.warn(label, "not found alongside .gltf");
            continue;
        }
        // A companion is packed only from inside the model's own folder of the data folder.
        auto resolved = db::resolve_stored_path_in(run.data_dir, fs::path(folder), candidate.string());
        if (!resolved) {
            run.warn(label, std::string(kInvalidPath));
            continue;
        }
        const fs::path companion_target = target_folder / uri;
        fs::create_directories(companion_target.parent_path(), error);
        // Unlike the warnings around it, this ends the loop: the remaining companions are not
        // copied, while those already copied stay and remain counted.
        if (error) return core::fail("mkdir: " + error.message());
        // Overwriting lets two models name the same companion without an error, though each copy
        // adds to the count.
        fs::copy_file(*resolved, companion_target, fs::copy_options::overwrite_existing, error);
        if (error) {
            run.warn(label, error.message());
        } else {
            ++run.copied;
        }
    }
    return {};
}

// Copies one referenced file into the project folder. Only failures that end the export are
// answered; everything else is a warning.
core::Result<void> pack_reference(ExportRun& run, const std::string& path) {
    const SourceRule* rule = rule_for(path);
    // resolve_source finds nothing when no rule matches, so `rule` is not null past the return
    // below, and the companion step relies on that.
    const std::optional<fs::path> source = resolve_source(run.data_dir, path);
    if (!source) {
        run.warn(path, std::string(kInvalidPath));
        core::print_line("⚠️ Refused asset path during export: " + path);
        return {};
    }

    std::error_code error;
    if (fs::exists(*source, error)) {
        // Without a place in the container the whole export ends, as it does when the target's
        // folder cannot be created. A failed copy is only a warning.
        const auto place = container::container_place(path);
        if (!place) return core::fail("Invalid filename: " + path);
        const fs::path target = run.assets_dir / *place;
        if (auto made = create_parent(target); !made) return made;
        fs::copy_file(*source, target, fs::copy_options::overwrite_existing, error);
        if (error) {
            run.warn(path, error.message());
            core::print_line("Failed to copy asset " + path + ": " + error.message());
            return {};
        }
        ++run.copied;
        core::print_line("✅ Successfully copied asset: " + path + " -> " + *place);
        if (path.find("rm_bg_") != std::string::npos) {
            core::print_line("   📸 Background-removed image exported successfully");
        }
        // Companions are looked for next to the resolved source, not next to the path as
        // referenced, and must stay inside the folder of the model's own rule. An error from this
        // step is only logged, so the model itself still counts as copied.
        if (has_gltf_extension(target)) {
            if (auto companions = copy_gltf_companions(run, *source, target, rule->folder); !companions) {
                core::print_line("⚠️ gltf companion pack failed for " + path + ": " + companions.error());
            }
        }
        return {};
    }

    // The warning is recorded before the fallback is tried and is kept if the fallback works. Such
    // a reference then counts once as copied and once as failed.
    run.warn(path, "Source file does not exist");
    core::print_line("❌ Asset not found during export: " + path);
    core::print_line("   Attempted source path: " + source->string());
    const auto name = container::last_path_component(path);
    std::optional<fs::path> fallback;
    // The fallback goes through the same rules as any reference, so a link that leads out of
    // "user/images" is not followed into the container.
    if (name) fallback = resolve_source(run.data_dir, "user/images/" + *name);
    if (!fallback || !fs::exists(*fallback, error)) {
        core::print_line("No fallback found for asset: " + path);
        return {};
    }
    core::print_line("Found asset in user/images fallback: " + fallback->string());
    const fs::path target = run.assets_dir / *name;
    if (auto made = create_parent(target); !made) return made;
    fs::copy_file(*fallback, target, fs::copy_options::overwrite_existing, error);
    if (error) {
        run.warn(path, "Fallback copy failed: " + error.message());
        core::print_line("Failed to copy fallback asset " + path + ": " + error.message());
        return {};
    }
    ++run.copied;
    core::print_line("Successfully copied fallback asset: " + path + " -> " + *name);
    return {};
}

struct ExportInput {
    core::Json metadata;
    core::Json editor_state;
};

// Checks the shape of the input and moves its two parts out of the parsed document. An absent
// "metadata" leaves the field null, while an absent "editor_state" is an error. The value of
// "editor_state" may be of any type.
core::Result<ExportInput> parse_export_input(std::string_view data) {
    auto parsed = core::parse_json(data);
    if (!parsed) return core::fail(parsed.error());
    if (!parsed->is_object()) return core::fail("invalid type: expected struct ExportData");
    auto editor_state = parsed->find("editor_state");
    if (editor_state == parsed->end()) return core::fail("missing field `editor_state`");
    if (auto assets = parsed->find("assets"); assets != parsed->end() && !assets->is_null()) {
        // "assets" is checked for its type and then not used: the files to pack come from the
        // references in the editor state. An absent or null list passes.
        const bool texts = assets->is_array() &&
                           std::all_of(assets->begin(), assets->end(), [](const core::Json& a) { return a.is_string(); });
        if (!texts) return core::fail("invalid type for `assets`: expected a sequence of strings");
    }
    ExportInput input;
    if (auto metadata = parsed->find("metadata"); metadata != parsed->end()) input.metadata = std::move(*metadata);
    input.editor_state = std::move(*editor_state);
    return input;
}

}  // namespace

core::Result<std::string> export_vrq_project_in(const fs::path& data_dir, std::string_view data,
                                                const core::FullPath& output_path) {
    auto input = parse_export_input(data);
    if (!input) return core::fail("Failed to parse export data: " + input.error());
    auto target = platform::resolve_export_target(data_dir, output_path);
    if (!target) return core::fail(target.error());

    const fs::path staging = data_dir / "data" / core::uuid_v4();
    std::error_code error;
    fs::create_directories(staging, error);
    if (error) return core::fail("Failed to create data directory: " + error.message());
    // From here on every return removes the staging folder. The guard is declared before the
    // container writer, so the writer is destroyed first, while the staged files still exist.
    StagingGuard guard{staging};
    const fs::path project = staging / "project";
    for (const fs::path& folder : {staging / "assets", project / "assets"}) {
        fs::create_directories(folder, error);
        if (error) return core::fail("Failed to create assets directory: " + error.message());
    }

    core::Json document = core::Json::object();
    document["metadata"] = std::move(input->metadata);
    document["editor_state"] = std::move(input->editor_state);
    // Taken once both members exist, because adding a member to the document could move the stored
    // values and leave the reference dangling.
    core::Json& editor_state = document["editor_state"];

    // The set drops duplicates, so a file used by ten shapes is copied and counted once.
    // Collection must come before the rewrite below, since the source rules match the data
    // folder's prefixes and not the container's.
    std::set<std::string> references;
    container::collect_asset_refs(editor_state, references);

    ExportRun run{.data_dir = data_dir, .assets_dir = project / "assets", .warnings = {}, .copied = 0};
    for (const std::string& path : references) {
        if (auto packed = pack_reference(run, path); !packed) return core::fail(packed.error());
    }

    if (editor_state.is_object()) {
        container::rewrite_asset_refs(editor_state);
        container::rewrite_namespace_ids(editor_state);
    }
    // Without warnings the metadata stays as it came, null included. With warnings, metadata that
    // is not an object is replaced by a new one, and an "export_warnings" member sent by the
    // caller is overwritten.
    if (!run.warnings.empty()) {
        core::Json& metadata = document["metadata"];
        if (!metadata.is_object()) metadata = core::Json::object();
        core::Json list = core::Json::array();
        // Both inner lists are pairs that begin with a string, so the JSON library builds an
        // object with "path" and "reason" rather than an array of arrays.
        for (const Warning& w : run.warnings) list.push_back({{"path", w.path}, {"reason", w.reason}});
        metadata["export_warnings"] = std::move(list);
    }

    std::string text;
    // dump throws when a string is not valid UTF-8, which the error text in a warning could cause.
    // The exception is turned into an ordinary error result here.
    try {
        text = document.dump(2);
    } catch (const std::exception& e) {
        return core::fail(std::string("Failed to serialize project data: ") + e.what());
    }
    // The document must be in place before the packing below, which takes the project folder as it
    // then stands.
    if (auto written = core::write_file_atomic(project / "project.json", text); !written) {
        return core::fail("Failed to write project data: " + written.error());
    }

    auto writer = container::ContainerWriter::create(*target);
    if (!writer) return core::fail(writer.error());
    if (auto packed = writer->zip_sealed_tree(project, project, staging); !packed) {
        return core::fail("Failed to create zip archive: " + packed.error());
    }
    // The archive is complete only after this call, so success is not reported before it has
    // returned without an error.
    if (auto finished = writer->finish(); !finished) return core::fail("Failed to finish zip file: " + finished.error());

    // Both numbers include glTF companions, so they need not add up to the number of references.
    // One model with two companions, one of them missing, gives 2 copied and 1 failed.
    return "Export completed. Successfully copied " + std::to_string(run.copied) + " assets, " +
           std::to_string(run.warnings.size()) + " failed.";
}

core::Result<std::string> export_vrq_project(const std::string& data, const core::FullPath& output_path,
                                             const platform::DataFolder& folder) {
    return export_vrq_project_in(folder.path, data, output_path);
}

}  // namespace handlers::exporter
