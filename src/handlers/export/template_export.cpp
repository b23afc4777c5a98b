// The template-bundle twin of the project export.
#include "handlers/export/template_export.h"

#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "handlers/export/bundle_export.h"
#include "platform/file_grants.h"
#include "secure_store/large_file_cipher.h"

namespace handlers::exporter {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMetadataFields[] = {"author_name", "author_email", "created_at", "project_name", "version"};

struct TemplateInput {
    core::Json editor_state;
    std::vector<std::string> assets;
};

core::Result<TemplateInput> parse_template_input(std::string_view data) {
    auto parsed = core::parse_json(data);
    if (!parsed) return core::fail(parsed.error());
    if (!parsed->is_object()) return core::fail("invalid type: expected struct ExportData");
    for (const char* key : {"metadata", "editor_state", "assets"}) {
        if (!parsed->contains(key)) return core::fail(std::string("missing field `") + key + "`");
    }
    const core::Json& metadata = (*parsed)["metadata"];
    if (!metadata.is_object()) return core::fail("invalid type for `metadata`: expected struct Metadata");
    for (const char* field : kMetadataFields) {
        const auto it = metadata.find(field);
        if (it == metadata.end()) return core::fail(std::string("missing field `") + field + "`");
        if (!it->is_string()) return core::fail(std::string("invalid type for `") + field + "`: expected a string");
    }
    const core::Json& assets = (*parsed)["assets"];
    TemplateInput input;
    if (!assets.is_array()) return core::fail("invalid type for `assets`: expected a sequence of strings");
    for (const core::Json& asset : assets) {
        if (!asset.is_string()) return core::fail("invalid type for `assets`: expected a sequence of strings");
        input.assets.push_back(asset.get<std::string>());
    }
    input.editor_state = std::move((*parsed)["editor_state"]);
    return input;
}

// "<stem>.<ext>", or "<stem>_<n>.<ext>" for the first n = 1, 2, ... not taken in `folder`.
fs::path free_name(const fs::path& folder, const fs::path& file_name) {
    const std::string stem = file_name.stem().string();
    std::string extension = file_name.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    fs::path candidate = folder / (stem + "." + extension);
    std::error_code error;
    for (int n = 1; fs::exists(candidate, error); ++n) {
        candidate = folder / (stem + "_" + std::to_string(n) + "." + extension);
    }
    return candidate;
}

core::Result<void> copy_asset(const fs::path& data_dir, const fs::path& assets_dir, const std::string& asset) {
    const auto source = resolve_bundle_image(data_dir, asset);
    if (!source) return core::fail("Invalid asset path format");
    std::error_code error;
    if (!fs::exists(*source, error)) return core::fail("Asset not found: " + asset);
    const fs::path file_name = fs::path(asset).filename();
    if (file_name.empty()) return core::fail("Invalid asset filename");
    fs::copy_file(*source, free_name(assets_dir, file_name), error);
    if (error) return core::fail("Failed to copy asset: " + error.message());
    return {};
}

}  // namespace

core::Result<std::string> export_as_vrq_in(const fs::path& data_dir, std::string_view data, const core::FullPath& output_path) {
    auto input = parse_template_input(data);
    if (!input) return core::fail("Failed to parse export data: " + input.error());
    if (auto target = platform::resolve_export_target(data_dir, output_path); !target) return core::fail(target.error());

    std::lock_guard lock(bundle_staging_lock());
    const fs::path root = data_dir / "data";
    const fs::path assets_dir = root / "resources" / "assets";
    struct Cleanup {
        const fs::path& root;
        const fs::path& assets_dir;
        ~Cleanup() { cleanup_template_export(root, assets_dir); }
    } cleanup{root, assets_dir};

    if (auto made = create_resources_assets_dir(root); !made) return core::fail(made.error());
    std::string document;
    try {
        document = input->editor_state.dump();
    } catch (const std::exception& e) {
        return core::fail(std::string("Failed to serialize editor state: ") + e.what());
    }
    if (auto written = write_template_data_json(assets_dir, document); !written) return core::fail(written.error());

    for (const std::string& asset : input->assets) {
        if (auto copied = copy_asset(data_dir, assets_dir, asset); !copied) {
            core::print_line("Warning: Failed to copy asset " + asset + ": " + copied.error());
        }
    }

    auto key = secure_store::decode_large_file_key();
    if (!key) return core::fail(key.error());
    auto nonce = secure_store::decode_large_file_nonce();
    if (!nonce) return core::fail(nonce.error());
    return export_template_bundle(root, assets_dir, output_path, "VRQ", *key, *nonce);
}

core::Result<std::string> export_as_vrq(const std::string& data, const core::FullPath& output_path,
                                        const platform::DataFolder& folder) {
    return export_as_vrq_in(folder.path, data, output_path);
}

}  // namespace handlers::exporter
