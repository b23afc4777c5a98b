// import_element: the three bundle kinds, each from its unpacked assets/ folder.
#include "handlers/import/element_import.h"

#include <optional>
#include <system_error>
#include <vector>

#include "core/json.h"
#include "core/json_depth.h"
#include "core/logging.h"
#include "core/text.h"
#include "core/unicode_case.h"
#include "db/sqlite.h"
#include "db/store.h"
#include "db/tables_projects.h"
#include "handlers/import/asset_remap.h"
#include "handlers/import/bundle_pictures.h"
#include "handlers/import/bundle_staging.h"
#include "platform/data_folder.h"
#include "core/whole_file.h"

namespace handlers::import {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLocalAssetPrefix = "https://asset.localhost/";

// One document of a bundle, ready for its row: the text to store, and the pictures placed for it.
struct BundleDocument {
    std::string data;
    PlacedPictures pictures;
};

// Places the pictures beside `document` and points the text at them: a document stored as it came
// in is written again only when a reference had to change.
core::Result<void> place_pictures_of(const fs::path& data_dir, const fs::path& document, BundleDocument& out) {
    if (auto placed = out.pictures.place_from(data_dir, document.parent_path(), document); !placed) {
        return core::fail("Failed to copy images folder: " + placed.error());
    }
    core::Result<core::Json> parsed = core::parse_json(out.data);
    if (parsed && point_at_placed_pictures(*parsed, out.pictures.renames())) {
        out.data = parsed->dump(-1, ' ', false, core::Json::error_handler_t::replace);
    }
    return {};
}

// One new row of the package table, with that table's failure text.
core::Result<db::TemplateModel> insert_package(db::Connection& conn, db::PackageTable table, const std::string& data) {
    switch (table) {
        case db::PackageTable::element:
            return db::insert_element_package(conn, data);
        case db::PackageTable::template_model:
            return db::insert_template_model_package(conn, data);
        case db::PackageTable::template_bundles:
            break;
    }
    auto rows = db::insert_template_bundle_packages(conn, {data});
    if (!rows) return core::fail(rows.error());
    return std::move(rows->front());
}

// Adds one package row per document, skipping a document a row of the table already holds, all
// in one immediate transaction: a failure adds none. Answers the id of each document's row (the
// earlier row's for a skipped one); `failed` prefixes the failures of the transaction itself.
core::Result<std::vector<std::string>> store_packages_once(db::PackageTable table, const std::vector<std::string>& documents,
                                                           const std::string& failed) {
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail(failed + conn.error());
    auto transaction = db::Transaction::begin_immediate(conn->get());
    if (!transaction) return core::fail(failed + transaction.error());
    std::vector<std::string> ids;
    for (const std::string& data : documents) {
        auto existing = db::find_package_row(conn->get(), table, data);
        if (!existing) return core::fail(failed + existing.error());
        if (*existing) {
            core::print_line("Already imported: " + **existing);
            ids.push_back(**existing);
            continue;
        }
        core::Result<db::TemplateModel> row = insert_package(conn->get(), table, data);
        if (!row) return core::fail(row.error());
        ids.push_back(row->id.value_or(""));
    }
    if (auto committed = transaction->commit(); !committed) return core::fail(failed + committed.error());
    return ids;
}

std::string import_element_row(const fs::path& data_dir, const fs::path& assets) {
    BundleDocument document;
    core::Result<std::string> text = core::read_whole_file(assets / "data.json");
    if (!text) return "Failed to read data file";
    if (core::json_text_too_deep(*text)) return "Failed to parse data file: " + std::string(core::kJsonTextTooDeepError);
    document.data = std::move(*text);
    if (auto placed = place_pictures_of(data_dir, assets / "data.json", document); !placed) return placed.error();
    auto stored = store_packages_once(db::PackageTable::element, {document.data}, "Error saving new element: ");
    if (!stored) return stored.error();
    document.pictures.keep();
    return "SUCCESS";
}

std::string import_template_row(const fs::path& data_dir, const fs::path& assets) {
    core::Result<std::string> text = core::read_whole_file(assets / "data.json");
    if (!text) return "Failed to read data file";
    core::Result<core::Json> parsed = core::parse_json(*text);
    if (!parsed) return "Failed to parse data file: " + parsed.error();
    point_sources_at_user_images(*parsed);
    BundleDocument document;
    document.data = parsed->dump(-1, ' ', false, core::Json::error_handler_t::replace);
    if (auto placed = place_pictures_of(data_dir, assets / "data.json", document); !placed) return placed.error();
    auto stored = store_packages_once(db::PackageTable::template_model, {document.data}, "Failed to insert template: ");
    if (!stored) return stored.error();
    document.pictures.keep();
    core::print_line("Template added successfully");
    return stored->front();
}

std::string import_bundle_rows(const fs::path& data_dir, const fs::path& assets) {
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(assets, ec);
    if (ec) {
        core::print_line("Failed to read assets directory");
    } else {
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
        }
    }
    // Every template's pictures are placed before any row is added, so a failure adds nothing.
    std::vector<BundleDocument> documents;
    for (const fs::path& folder : folders) {
        core::Result<std::string> text = core::read_whole_file(folder / "data.json");
        if (!text) {
            core::print_line("Failed to read JSON file: " + text.error());
            continue;
        }
        if (core::json_text_too_deep(*text)) return "Failed to parse data file: " + std::string(core::kJsonTextTooDeepError);
        BundleDocument& document = documents.emplace_back();
        document.data = std::move(*text);
        if (auto placed = place_pictures_of(data_dir, folder / "data.json", document); !placed) return placed.error();
    }
    std::vector<std::string> texts;
    for (const BundleDocument& document : documents) texts.push_back(document.data);
    auto stored = store_packages_once(db::PackageTable::template_bundles, texts, "Error saving new element: ");
    if (!stored) return stored.error();
    for (BundleDocument& document : documents) document.pictures.keep();
    for (const std::string& id : *stored) core::print_line("Images processed successfully for template ID: " + id);
    return "Processed .vrqb file successfully";
}

// The answer of everything after the bundle was placed in its staging folder.
std::string import_from_staging(const fs::path& data_dir, const BundleStaging& staging, const std::string& file_path,
                                const std::string& file_name) {
    core::Result<fs::path> copy = copy_bundle_into(staging.path() / "bundle", file_path, file_name);
    if (!copy) return "Failed to move file: " + copy.error();
    const fs::path decrypted = fs::path(*copy).replace_extension("dec");
    if (auto opened = decrypt_bundle(*copy, decrypted); !opened) return "Failed to decrypt file: " + opened.error();
    const fs::path extracted = staging.path() / "extracted";
    if (auto unpacked = unpack_bundle_archive(decrypted, extracted); !unpacked) {
        core::print_line("Failed to unzip file: " + unpacked.error());
        return "Failed to unzip: " + unpacked.error();
    }

    std::string extension = fs::path(file_name).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    const fs::path assets = extracted / "assets";
    std::string answer;
    if (extension == "glm") {
        answer = import_element_row(data_dir, assets);
    } else if (extension == "vrq") {
        answer = import_template_row(data_dir, assets);
    } else if (extension == "vrqb") {
        answer = import_bundle_rows(data_dir, assets);
    } else {
        answer = "Unsupported file type: " + core::lossy_utf8(extension);
    }

    std::error_code ec;
    if (!fs::remove(*copy, ec) || ec) core::print_line("Failed to delete encrypted file");
    if (!fs::remove(decrypted, ec) || ec) core::print_line("Failed to delete decrypted file");
    return answer;
}

}  // namespace

void point_sources_at_user_images(core::Json& document) {
    if (!document.is_object()) return;
    for (auto& [key, member] : document.items()) {
        if (!member.is_object()) continue;
        const auto src = member.find("src");
        if (src == member.end() || !src->is_string()) continue;
        const std::string& value = src->get_ref<const std::string&>();
        if (!value.starts_with(kLocalAssetPrefix)) continue;
        const std::string_view rest = std::string_view(value).substr(kLocalAssetPrefix.size());
        std::string decoded = core::percent_decode(rest).value_or(std::string(rest));
        const std::size_t slash = decoded.find_last_of("/\\");
        const std::string segment = slash == std::string::npos ? decoded : decoded.substr(slash + 1);
        if (segment.empty() || segment == "." || segment == "..") continue;
        std::string pointed = "user/images/" + core::lossy_utf8(segment);
        member["src"] = std::move(pointed);
    }
}

std::string import_element_bundle(const fs::path& data_dir, const std::string& file_path) {
    const std::optional<std::string> file_name = bundle_file_name(file_path);
    if (!file_name) return "Invalid file path";
    core::Result<BundleStaging> staging = BundleStaging::create(data_dir, "data");
    if (!staging) return "Failed to move file: " + staging.error();
    std::string answer = import_from_staging(data_dir, *staging, file_path, *file_name);
    core::print_line("result " + answer);
    return answer;
}

std::string import_element(platform::AppHandle app, const std::string& file_path) {
    const core::Result<platform::DataFolder> data = platform::data_folder(app);
    if (!data) return data.error();
    return import_element_bundle(data->path, file_path);
}

}  // namespace handlers::import
